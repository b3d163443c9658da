#pragma once
// A current GL context with helpers for single-pass shader tests: float rectangle textures,
// a float frame buffer, quads drawn through the fixed-function path with chosen texture
// coordinates, and read-back of texels.

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#ifndef GL_TEXTURE_RECTANGLE
#define GL_TEXTURE_RECTANGLE 0x84F5
#endif

namespace gputest {

using Texel = std::array<float, 4>;

class GpuPassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_surface = std::make_unique<QOffscreenSurface>();
        m_surface->create();
        m_context = std::make_unique<QOpenGLContext>();
        ASSERT_TRUE(m_context->create()) << "no OpenGL context";
        ASSERT_TRUE(m_context->makeCurrent(m_surface.get())) << "context cannot be made current";
        gl = m_context->extraFunctions();
    }

    void TearDown() override
    {
        if (!m_context)
            return;
        m_context->makeCurrent(m_surface.get());
        for (GLuint t : m_textures)
            gl->glDeleteTextures(1, &t);
        m_fbo.reset();
        m_context->doneCurrent();
    }

    // A rectangle texture of w x h texels, nearest filtering, clamped.
    GLuint rectTexture(int w, int h, GLint internalFormat, GLenum format, GLenum type, const void* data)
    {
        // Made on a unit the passes leave alone, so no pass binding is disturbed.
        GLuint t = 0;
        gl->glActiveTexture(GL_TEXTURE7);
        gl->glGenTextures(1, &t);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, t);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, internalFormat, w, h, 0, format, type, data);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        gl->glActiveTexture(GL_TEXTURE0);
        m_textures.push_back(t);
        return t;
    }

    // An RGBA float rectangle texture; texels row by row from the first row.
    GLuint floatTexture(int w, int h, const std::vector<Texel>& texels)
    {
        EXPECT_EQ(texels.size(), size_t(w) * size_t(h));
        return rectTexture(w, h, GL_RGBA32F, GL_RGBA, GL_FLOAT, texels.data());
    }

    void bindTexture(unsigned int unit, GLenum target, GLuint texture)
    {
        gl->glActiveTexture(GL_TEXTURE0 + unit);
        gl->glBindTexture(target, texture);
        gl->glActiveTexture(GL_TEXTURE0);
    }

    // The RGBA32F target of w x h pixels, bound and cleared to the colour.
    void target(int w, int h, Texel clear = {0, 0, 0, 0})
    {
        QOpenGLFramebufferObjectFormat format;
        format.setInternalTextureFormat(GL_RGBA32F);
        m_fbo = std::make_unique<QOpenGLFramebufferObject>(w, h, format);
        ASSERT_TRUE(m_fbo->isValid()) << "no RGBA32F frame buffer";
        m_fbo->bind();
        m_width = w;
        m_height = h;
        gl->glViewport(0, 0, w, h);
        gl->glClearColor(clear[0], clear[1], clear[2], clear[3]);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }

    // The whole target covered, the first texture coordinates running from lo at the first
    // pixel corner to hi at the last: (x_n, y_n, output x, output y) in the reprojection passes.
    void drawQuad(Texel lo, Texel hi)
    {
        gl->glViewport(0, 0, m_width, m_height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 1, 0, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glBegin(GL_QUADS);
        glTexCoord4f(lo[0], lo[1], lo[2], lo[3]);
        glVertex2f(0, 0);
        glTexCoord4f(hi[0], lo[1], hi[2], lo[3]);
        glVertex2f(1, 0);
        glTexCoord4f(hi[0], hi[1], hi[2], hi[3]);
        glVertex2f(1, 1);
        glTexCoord4f(lo[0], hi[1], lo[2], hi[3]);
        glVertex2f(0, 1);
        glEnd();
    }

    // The whole target with the normalised panorama position running over [0, 1]^2 and the
    // output pixel over the target's size.
    void drawPanorama() { drawQuad({0, 0, 0, 0}, {1, 1, float(m_width), float(m_height)}); }

    // One pixel (x, 0) of the target drawn with the constant position (x_n, y_n).
    void drawProbe(int x, float xn, float yn)
    {
        gl->glViewport(x, 0, 1, 1);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 1, 0, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glBegin(GL_QUADS);
        glTexCoord4f(xn, yn, float(x) + 0.5f, 0.5f);
        glVertex2f(0, 0);
        glVertex2f(1, 0);
        glVertex2f(1, 1);
        glVertex2f(0, 1);
        glEnd();
        gl->glViewport(0, 0, m_width, m_height);
    }

    std::vector<Texel> readBack()
    {
        std::vector<Texel> px(size_t(m_width) * size_t(m_height));
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_FLOAT, px.data());
        return px;
    }

    Texel at(const std::vector<Texel>& px, int x, int y) const { return px[size_t(y) * m_width + x]; }

    QOpenGLExtraFunctions* gl = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    std::vector<GLuint> m_textures;
};

inline std::string str(const Texel& t)
{
    return "(" + std::to_string(t[0]) + ", " + std::to_string(t[1]) + ", " + std::to_string(t[2])
           + ", " + std::to_string(t[3]) + ")";
}

} // namespace gputest
