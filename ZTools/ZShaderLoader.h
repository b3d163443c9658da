#ifndef ZSHADERLOADER_H
#define ZSHADERLOADER_H

#include <QString>

class QIODevice;

// Text files (shader sources above all) with their include lines expanded. A line matching
//   #include "<path>"
// is replaced by the expanded text of the file at <path> (a Qt resource path such as
// ":/Shader/Shaders/warp_projection.fsh", or a file path), recursively; every other line passes
// through unchanged. A file that includes itself, directly or through others, is expanded once
// along each chain: the repeated include line expands to nothing.

// The expanded text of the shader file at path; empty when the file does not exist.
QString loadShaderFile(const QString &path);

// Reads the device line by line and expands its include lines.
QString expandIncludes(QIODevice &device);

// The same reader under the names the UI kit and its clients use for any text file: the file's
// text with its includes expanded, empty when it does not exist or cannot be opened.
QString readTextFile(const QString &path);
// The expansion applied to a text held in memory (in the local 8-bit encoding).
QString readTextFromString(const QString &text);

#endif // ZSHADERLOADER_H
