#pragma once
// What the GPU renderer needs to know of the current OpenGL context: the version string,
// whether OpenGL 2.0 is provided, the number of texture units and the extensions. The default
// form asks GLEW, initialised on first use with the context current; tests give their own.

#include <QString>

class GpuCapabilities
{
public:
    virtual ~GpuCapabilities() = default;
    // Initialises the extension loader for the current context; false when it cannot.
    virtual bool initialise();
    virtual bool hasVersion20() const;
    virtual QString versionString() const;
    virtual int maxTextureUnits() const;
    virtual bool hasExtension(const char* name) const;
};
