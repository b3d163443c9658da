/*
 * Pairs an OpenGL context with an offscreen surface and turns pending OpenGL errors into log
 * lines. Both constructors go through build, which creates the context, joins it to the partner's
 * share group and then makes a surface in the format the context reports. The user hands the
 * context to its thread with moveToThread, then calls makeCurrent there and doneCurrent when
 * finished. reportGlError works on whichever context is current, not on a particular object of
 * this class.
 */
#include "gpu/GLSharedContext.h"

#include "ZLog.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QtDebug>

#ifndef GL_STACK_OVERFLOW
#define GL_STACK_OVERFLOW 0x0503
#endif
#ifndef GL_STACK_UNDERFLOW
#define GL_STACK_UNDERFLOW 0x0504
#endif
#ifndef GL_INVALID_FRAMEBUFFER_OPERATION
#define GL_INVALID_FRAMEBUFFER_OPERATION 0x0506
#endif

GLSharedContext::GLSharedContext(GLSharedContext* partner, QObject* parent) : QObject(parent)
{
    build(partner ? partner->m_context : nullptr);
}

GLSharedContext::GLSharedContext(QOpenGLContext* partner)
{
    build(partner);
}

void GLSharedContext::build(QOpenGLContext* partner)
{
    m_context = new QOpenGLContext;
    QSurfaceFormat format;
    if (partner) {
        // Sharing and format take effect in create, so both have to be set before it.
        m_context->setShareContext(partner);
        format = partner->format();
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setVersion(2, 0);
    } else {
        format.setDepthBufferSize(8);
        format.setRedBufferSize(8);
        format.setGreenBufferSize(8);
        format.setBlueBufferSize(8);
        format.setAlphaBufferSize(8);
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setVersion(2, 0);
    }
    m_context->setFormat(format);
    // A context that cannot be created now is created again by makeCurrent.
    m_context->create();

    m_surface = new QOffscreenSurface(nullptr);
    // The surface takes the context's format after create, not the requested one, because
    // makeCurrent needs the two to be compatible.
    m_surface->setFormat(m_context->format());
    m_surface->create();
}

GLSharedContext::~GLSharedContext()
{
    // The context goes first, while the surface it may be current on still exists.
    delete m_context;
    m_surface->deleteLater();
}

bool GLSharedContext::makeCurrent()
{
    if (!m_context->isValid())
        m_context->create();
    return m_context->makeCurrent(m_surface);
}

void GLSharedContext::doneCurrent()
{
    m_context->doneCurrent();
}

void GLSharedContext::moveToThread(QThread* thread)
{
    // Qt moves an object only from the thread it lives in, so the current owner calls this before
    // the other thread's makeCurrent.
    m_context->moveToThread(thread);
}

namespace {

QString glErrorName(GLenum code)
{
    switch (code) {
    case GL_INVALID_ENUM: return QStringLiteral("INVALID ENUM");
    case GL_INVALID_VALUE: return QStringLiteral("INVALID VALUE");
    case GL_INVALID_OPERATION: return QStringLiteral("INVALID OPERATION");
    case GL_STACK_OVERFLOW: return QStringLiteral("STACK OVERFLOW");
    case GL_STACK_UNDERFLOW: return QStringLiteral("STACK UNDERFLOW");
    case GL_OUT_OF_MEMORY: return QStringLiteral("OUT OF MEMORY");
    case GL_INVALID_FRAMEBUFFER_OPERATION: return QStringLiteral("INVALID FRAMEBUFFER OPERATION");
    default: return QStringLiteral("GL ERROR UNDIFINED");
    }
}

} // namespace

QString glErrorText(unsigned int code, const char* file, int line)
{
    return QStringLiteral("ERROR -- %1 %2:%3")
        .arg(glErrorName(GLenum(code)), QString::fromLocal8Bit(file), QString::number(line));
}

QString reportGlError(const char* file, int line)
{
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        return QString();
    // glGetError hands out one recorded error and resets it; a further pending one waits for the
    // next call.
    const GLenum code = current->functions()->glGetError();
    if (code == GL_NO_ERROR)
        return QString();
    const QString text = glErrorText(code, file, line);
    if (ZLog* log = ZLog::instance())
        log->write(text);
    else
        qWarning().noquote() << text;
    return text;
}
