// The shared OpenGL contexts of the GPU pipeline on a real display: the format asked for with
// and without a partner, use on another thread, sharing of textures within a share group, and
// the text of a pending GL error.

#include "gpu/GLSharedContext.h"

#include <QCoreApplication>
#include <QEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_2_0>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>

TEST(GLSharedContext, WithoutPartnerAnOpenGL2CompatibilityContext)
{
    GLSharedContext shared;
    ASSERT_TRUE(shared.makeCurrent()) << "no OpenGL context on this display";
    QOpenGLContext* context = shared.context();
    EXPECT_EQ(QOpenGLContext::currentContext(), context);
    EXPECT_EQ(context->shareContext(), nullptr);

    const QSurfaceFormat format = context->format();
    EXPECT_FALSE(context->isOpenGLES());
    // Pairs compare the major number first, so 3.0 and 4.6 pass as well as 2.0 and 2.1.
    EXPECT_GE(qMakePair(format.majorVersion(), format.minorVersion()), qMakePair(2, 0));
    // Contexts below OpenGL 3.2 have no profile at all, so the test rules out the core profile
    // instead of asking for the compatibility one.
    EXPECT_NE(format.profile(), QSurfaceFormat::CoreProfile);
    // A platform may give more bits than were asked for, so the sizes are lower bounds.
    EXPECT_GE(format.redBufferSize(), 8);
    EXPECT_GE(format.greenBufferSize(), 8);
    EXPECT_GE(format.blueBufferSize(), 8);
    EXPECT_GE(format.alphaBufferSize(), 8);
    EXPECT_GE(format.depthBufferSize(), 8);
    // The fixed-function entry points of OpenGL 2.0 are there.
    auto* gl20 = context->versionFunctions<QOpenGLFunctions_2_0>();
    // Qt returns null when the context cannot offer these functions; the next line dereferences
    // the pointer, so this check is fatal.
    ASSERT_NE(gl20, nullptr);
    EXPECT_TRUE(gl20->initializeOpenGLFunctions());
    shared.doneCurrent();
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}

TEST(GLSharedContext, PartnerFormatIsTakenOverWithVersionAndProfileForced)
{
    // Declared before the contexts that share with it, so it is destroyed after them.
    QOpenGLContext partner;
    QSurfaceFormat wanted;
    wanted.setDepthBufferSize(24);
    wanted.setStencilBufferSize(8);
    // A 3.3 core context differs from the expected result in both version and profile, which makes
    // the override visible while the depth and stencil sizes are carried over.
    wanted.setVersion(3, 3);
    wanted.setProfile(QSurfaceFormat::CoreProfile);
    partner.setFormat(wanted);
    ASSERT_TRUE(partner.create());
    // A precondition: if the driver gave the partner fewer than 24 depth bits, the comparison
    // further down would say nothing about taking over its format.
    ASSERT_GE(partner.format().depthBufferSize(), 24);

    GLSharedContext shared(&partner);
    ASSERT_TRUE(shared.makeCurrent());
    const QSurfaceFormat format = shared.context()->format();
    EXPECT_EQ(shared.context()->shareContext(), &partner);
    EXPECT_TRUE(QOpenGLContext::areSharing(shared.context(), &partner));
    EXPECT_GE(format.depthBufferSize(), 24);
    EXPECT_GE(format.stencilBufferSize(), 8);
    EXPECT_NE(format.profile(), QSurfaceFormat::CoreProfile);
    // A core context lacks the fixed-function part and would give null here, so this confirms the
    // profile by use and not just by its reported name.
    EXPECT_NE(shared.context()->versionFunctions<QOpenGLFunctions_2_0>(), nullptr);
    // The surface carries the context's format.
    EXPECT_EQ(shared.surface()->format().depthBufferSize(), format.depthBufferSize());
    shared.doneCurrent();

    // The object-partner form shares with the partner's context and takes the Qt parent.
    QObject owner;
    // The owner is declared after the shared context and the partner, so it goes first and deletes
    // this child while both still exist.
    auto* child = new GLSharedContext(&shared, &owner);
    EXPECT_EQ(child->parent(), &owner);
    // Sharing carries over: the child shares with the wrapper's context, which shares with the
    // partner, so the three form one group.
    EXPECT_TRUE(QOpenGLContext::areSharing(child->context(), &partner));
    ASSERT_TRUE(child->makeCurrent());
    EXPECT_GE(child->context()->format().depthBufferSize(), 24);
    child->doneCurrent();
}

// Started by hand (no QT_QPA_PLATFORM, as under a plain xvfb-run), the test program picks the X
// display itself and the partner's depth buffer is there.
TEST(GLSharedContext, TheTestProgramStartedByHandRunsOnTheDisplay)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the OpenGL tests need an X display";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without the variable the child process has to choose its platform by itself, which is what
    // this test is about.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess child;
    child.setProcessEnvironment(env);
    // Merging both streams lets the single readAll() below put the child's error output into the
    // failure messages too.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter names one other test, so the child does not start this one again and spawn
    // further processes.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=GLSharedContext.PartnerFormatIsTakenOverWithVersionAndProfileForced")});
    // There is no time limit, so a child that hangs keeps this test waiting. The result is false
    // if the child could not be started.
    ASSERT_TRUE(child.waitForFinished(-1));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // A filter that matches nothing also exits with 0. Asking for one passed test catches a
    // renamed test, whose old name in the filter would run none.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

namespace {

// Makes the context current on its own thread and reads the renderer string there.
class ContextThread : public QThread
{
public:
    // Keeps a reference, so the wrapper must outlive the thread. The caller moves the context to
    // this thread before starting it.
    explicit ContextThread(GLSharedContext& shared) : m_shared(shared) {}

    std::atomic<bool> current{false};
    std::atomic<bool> rendererRead{false};

protected:
    void run() override
    {
        // makeCurrent() is tried first; the comparison then makes sure that the context current on
        // this thread is the wrapper's own and not some other.
        current = m_shared.makeCurrent() && QOpenGLContext::currentContext() == m_shared.context();
        if (current) {
            const GLubyte* renderer = m_shared.context()->functions()->glGetString(GL_RENDERER);
            rendererRead = renderer != nullptr;
        }
        // The context is released before it changes threads. The move has to happen here, as Qt
        // lets an object be pushed away only by the thread it lives in.
        m_shared.doneCurrent();
        m_shared.moveToThread(m_home);
    }

private:
    GLSharedContext& m_shared;
    // The application's thread, to which run() hands the context back at its end.
    QThread* m_home = QCoreApplication::instance()->thread();
};

} // namespace

TEST(GLSharedContext, MovedContextBecomesCurrentOnItsThread)
{
    GLSharedContext shared;
    ContextThread thread(shared);
    // This comes before start(), because run() makes the context current and Qt allows that only
    // on the thread the context belongs to.
    shared.moveToThread(&thread);
    EXPECT_EQ(shared.context()->thread(), &thread);
    EXPECT_EQ(shared.thread(), QThread::currentThread());  // the wrapper stays

    thread.start();
    ASSERT_TRUE(thread.wait(60000));
    EXPECT_TRUE(thread.current);
    EXPECT_TRUE(thread.rendererRead);
    // The context has come home, so the wrapper's destructor runs on the thread that owns it.
    EXPECT_EQ(shared.context()->thread(), QThread::currentThread());
    EXPECT_EQ(shared.thread(), QThread::currentThread());
}

TEST(GLSharedContext, TextureOfOneContextIsSeenByItsShareGroup)
{
    GLSharedContext first;
    GLSharedContext second(&first, nullptr);
    ASSERT_TRUE(first.makeCurrent());
    QOpenGLFunctions* gl = first.context()->functions();
    // Four different texels, the last with an alpha of 40, so swapped texels, swapped channels or
    // a lost alpha show in the comparison.
    const std::array<uint8_t, 16> texels = {255, 0, 0, 255, 0, 255, 0, 255,
                                            0, 0, 255, 255, 10, 20, 30, 40};
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter expects mipmaps, and this texture has level 0 alone.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Changes to a shared object are sure to be seen by another context only once the commands
    // that made them have completed.
    gl->glFinish();
    first.doneCurrent();

    ASSERT_TRUE(second.makeCurrent());
    gl = second.context()->functions();
    EXPECT_TRUE(gl->glIsTexture(texture));
    GLuint framebuffer = 0;
    // Framebuffer objects are not shared between contexts, unlike textures, so the second context
    // needs one of its own to read the texels.
    gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(gl->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    std::array<uint8_t, 16> read{};
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    // Upload and read-back both start with the bottom row, so the arrays match without a flip.
    EXPECT_EQ(read, texels);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &framebuffer);
    // The texture was made in the first context, but its name belongs to the share group, so it
    // can be deleted from here.
    gl->glDeleteTextures(1, &texture);
    EXPECT_EQ(gl->glGetError(), GLenum(GL_NO_ERROR));
    second.doneCurrent();
}

TEST(GLSharedContext, SurfaceIsReleasedThroughTheEventLoop)
{
    // A QPointer turns null when its object is destroyed, which lets the test watch the surface
    // after the wrapper has gone.
    QPointer<QOffscreenSurface> surface;
    {
        GLSharedContext shared;
        surface = shared.surface();
        ASSERT_TRUE(shared.makeCurrent());
        shared.doneCurrent();
    }
    // The wrapper is gone here but the surface lives on until its deferred deletion is delivered.
    EXPECT_FALSE(surface.isNull());
    // No event loop runs in the test, so the pending deletions are delivered by hand; a null
    // receiver means those of any object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(surface.isNull());
}

TEST(GLErrorText, PendingErrorIsNamedWithItsPlace)
{
    EXPECT_TRUE(reportGlError("f.cpp", 12).isEmpty());  // no context current

    GLSharedContext shared;
    ASSERT_TRUE(shared.makeCurrent());
    QOpenGLFunctions* gl = shared.context()->functions();
    // glGetError hands out one recorded error at a time, so errors left from setting up the
    // context are drained until none remains.
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    EXPECT_TRUE(reportGlError("f.cpp", 12).isEmpty());
    // No capability has this value, so GL records an invalid enum and changes nothing else.
    gl->glEnable(0xFFFF);
    EXPECT_EQ(reportGlError("f.cpp", 12), QStringLiteral("ERROR -- INVALID ENUM f.cpp:12"));
    EXPECT_TRUE(reportGlError("f.cpp", 13).isEmpty());  // read once
    // A negative width gives the other kind of error, an invalid value.
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, -1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(reportGlError("g.cpp", 7), QStringLiteral("ERROR -- INVALID VALUE g.cpp:7"));
    shared.doneCurrent();

    struct Case { unsigned int code; const char* text; };
    // These codes go to glErrorText directly, with no context current, which covers errors that
    // are hard to provoke. The last two codes share the fallback text.
    const Case cases[] = {
        {0x0500, "ERROR -- INVALID ENUM x.cpp:1"},
        {0x0501, "ERROR -- INVALID VALUE x.cpp:1"},
        {0x0502, "ERROR -- INVALID OPERATION x.cpp:1"},
        {0x0503, "ERROR -- STACK OVERFLOW x.cpp:1"},
        {0x0504, "ERROR -- STACK UNDERFLOW x.cpp:1"},
        {0x0505, "ERROR -- OUT OF MEMORY x.cpp:1"},
        {0x0506, "ERROR -- INVALID FRAMEBUFFER OPERATION x.cpp:1"},
        {0x0507, "ERROR -- GL ERROR UNDIFINED x.cpp:1"},
        {0x1234, "ERROR -- GL ERROR UNDIFINED x.cpp:1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glErrorText(c.code, "x.cpp", 1), QString::fromLatin1(c.text)) << c.code;
    // The file text is taken as it is, even with a place marker in it.
    EXPECT_EQ(glErrorText(0x0505, "%1.cpp", 40), QStringLiteral("ERROR -- OUT OF MEMORY %1.cpp:40"));
}
