#ifndef ZSHADERLOADER_H
#define ZSHADERLOADER_H

#include <QString>

class QIODevice;

// Shader sources with their include directives expanded (GLSL 1.20 has no #include).
//
// The text is read in pieces: a piece ends after a line feed, after 1023 bytes or at the end
// of the data. A piece containing
//   #include "<path>"
// anywhere (indented, after a comment marker, ...) is replaced as a whole, its other text and
// its line feed included, by the expanded text of the file at <path> (a Qt resource path such
// as ":/Shader/Shaders/warp_projection.fsh", or a file path); the path runs to the last double
// quote of the piece. An included text is inserted exactly as stored. Every other piece passes
// through unchanged. A path naming no file gives an empty text.
//
// Includes nest up to 16 files deep. A directive naming a file already open in the chain of
// includes (a cycle), or one nesting deeper, expands to nothing and is written to the standard
// error and the log.
//
// The same reader serves any text resource with include lines (readTextFile and
// readTextFromString are its other names).

// The expanded text of the file at path; empty when no file exists there.
QString loadShaderFile(const QString &path);

// The expanded text of a text held in memory (taken in the local 8-bit encoding).
QString expandShaderText(const QString &text);

// Opens the device for reading, expands everything it delivers, and closes it.
QString expandIncludes(QIODevice &device);

// Other names of loadShaderFile and expandShaderText, for texts that are not shaders.
inline QString readTextFile(const QString &path) { return loadShaderFile(path); }
inline QString readTextFromString(const QString &text) { return expandShaderText(text); }

#endif // ZSHADERLOADER_H
