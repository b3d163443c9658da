/*
 * Answers questions about the current OpenGL context through GLEW, whose function pointers and
 * flags have to be filled by initialise first.
 */
#include "gpu/GpuCapabilities.h"

#include <GL/glew.h>

bool GpuCapabilities::initialise()
{
    // Makes GLEW load entry points even where the driver's extension string does not list them.
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    // Without a GLX display (an offscreen platform) GLEW still loads the core functions.
    return result == GLEW_OK || result == 4 /* GLEW_ERROR_NO_GLX_DISPLAY */;
}

bool GpuCapabilities::hasVersion20() const
{
    return GLEW_VERSION_2_0 != 0;
}

QString GpuCapabilities::versionString() const
{
    const GLubyte* text = glGetString(GL_VERSION);
    return text ? QString::fromLatin1(reinterpret_cast<const char*>(text)) : QString();
}

int GpuCapabilities::maxTextureUnits() const
{
    GLint units = 0;
    // units keeps its 0 when the query fails.
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    return units;
}

bool GpuCapabilities::hasExtension(const char* name) const
{
    return glewIsSupported(name) != 0;
}
