#ifndef ZSHADERLOADER_H
#define ZSHADERLOADER_H

#include <QString>

class QIODevice;

// Shader sources with their include lines expanded. A line matching
//   #include "<path>"
// is replaced by the expanded text of the file at <path> (a Qt resource path such as
// ":/Shader/Shaders/warp_projection.fsh", or a file path), recursively; every other line passes
// through unchanged. A file that includes itself, directly or through others, is expanded once
// along each chain: the repeated include line expands to nothing.
//
// The same reader serves any text resource with include lines (readTextFile and
// readTextFromString are its other names).

// The expanded text of the shader file at path; empty when the file does not exist.
QString loadShaderFile(const QString &path);

// The expanded text of a shader source held in memory.
QString expandShaderText(const QString &text);

// Reads the device line by line and expands its include lines.
QString expandIncludes(QIODevice &device);

// Other names of loadShaderFile and expandShaderText, for texts that are not shaders.
inline QString readTextFile(const QString &path) { return loadShaderFile(path); }
inline QString readTextFromString(const QString &text) { return expandShaderText(text); }

#endif // ZSHADERLOADER_H
