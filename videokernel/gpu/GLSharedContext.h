#pragma once
// An OpenGL context bundled with the offscreen surface it is made current on, so that its owner
// can issue GL work on any thread without a window. The contexts of one renderer (its own, the
// decoder threads', the encoder's) share with one another, so textures, pixel buffers and frame
// buffers made in one are seen by the others.

#include <QObject>
#include <QString>

class QOffscreenSurface;
class QOpenGLContext;
class QThread;

class GLSharedContext : public QObject
{
    Q_OBJECT
public:
    // A context sharing with the partner's context (none when the partner is null), the object
    // parented to parent.
    GLSharedContext(GLSharedContext* partner, QObject* parent);
    // A context sharing with the partner context (none when null), without a parent.
    explicit GLSharedContext(QOpenGLContext* partner = nullptr);
    // Deletes the context at once and releases the surface through its thread's event loop.
    ~GLSharedContext() override;

    GLSharedContext(const GLSharedContext&) = delete;
    GLSharedContext& operator=(const GLSharedContext&) = delete;

    // Creates the context again when it is not valid, then makes it current on the surface;
    // the result of that call.
    bool makeCurrent();
    // Releases the context from the calling thread.
    void doneCurrent();
    // Hands the context (not this object) to the thread that will make it current.
    void moveToThread(QThread* thread);

    QOpenGLContext* context() const { return m_context; }
    QOffscreenSurface* surface() const { return m_surface; }

private:
    void build(QOpenGLContext* partner);

    QOffscreenSurface* m_surface = nullptr;
    QOpenGLContext* m_context = nullptr;
};

// "ERROR -- <name> <file>:<line>" for an OpenGL error code: "INVALID ENUM", "INVALID VALUE",
// "INVALID OPERATION", "STACK OVERFLOW", "STACK UNDERFLOW", "OUT OF MEMORY",
// "INVALID FRAMEBUFFER OPERATION", or "GL ERROR UNDIFINED" for any other code.
QString glErrorText(unsigned int code, const char* file, int line);

// The pending OpenGL error of the current context as "ERROR -- <name> <file>:<line>", also
// written to the log (or the debug output without a log); empty, and nothing written, when no
// error is pending or no context is current.
QString reportGlError(const char* file, int line);
