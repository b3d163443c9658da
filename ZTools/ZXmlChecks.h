#pragma once
// Checks of an XML document's text made before a tree is built from it or a saved file replaces
// the old one: the DOM builds and frees its trees recursively, so a document nested deeper than
// any of ours could overflow the stack, and a character XML 1.0 cannot carry (NUL and most other
// control characters, a lone surrogate, U+FFFE, U+FFFF), raw or as a character reference, makes
// a file that no reader can take back as it was written.

#include <QByteArray>
#include <QString>

namespace zxml {

// Deeper than any document the programs write, shallow enough for any thread's stack.
constexpr int maxDepth = 256;

// Whether XML 1.0 can carry the character.
bool isXmlChar(uint ucs4);

// The first character of the text that XML cannot carry, as "U+0000", or an empty text.
QString unwritableCharacter(const QString& text);
// Empty, or a sentence naming that character, for a name or text about to be written.
QString unwritableText(const QString& text);

// The text of a document's bytes as an XML reader finds its encoding: UTF-32 or UTF-16, little
// or big endian, by its byte-order mark (as editors save "Unicode" text) or, without one, by the
// way its first '<' is written; UTF-8 after a UTF-8 byte-order mark; otherwise in the encoding its
// XML declaration names (encoding="ISO-8859-1", "windows-1252", ...), UTF-8 when it names none.
// A byte-order mark outweighs the declaration, which the editor that added the mark often kept
// as it was. The mark is not part of the text. Bytes that are no character of the encoding are
// not read as an XML character: a lone surrogate stays one and a UTF-32 value past U+10FFFF
// reads as lone surrogates (documentProblem refuses both), an odd last byte of UTF-16 is left
// out. When the declaration names an encoding that cannot be read (unknown here, or UTF-16 or
// UTF-32 for a text written in bytes), *problem (when given) says so as a sentence and the text
// is read as UTF-8; otherwise *problem is emptied.
QString documentText(const QByteArray& bytes, QString* problem = nullptr);

// Empty when the document can be taken in; otherwise why not, as a sentence. A document that is
// not well-formed is left to the parser that builds the tree, which tells where it breaks.
// lineOffset is the number of lines put in front of the document's own text.
QString documentProblem(const QString& text, int lineOffset = 0);
// The same for a document's bytes, read as documentText reads them: an encoding that cannot be
// read is the problem.
QString documentProblem(const QByteArray& bytes, int lineOffset = 0);

// Empty when no element of the text lies deeper than limit levels; otherwise a sentence
// naming the limit and the line of the first element past it.
QString nestingProblem(const QString& text, int limit, int lineOffset = 0);

// Writes to the standard error and to the process log (when there is one) why a file was
// refused, as "<kind> <path> can not be read: <problem>", e.g. kind "The camera preset"; a long
// path is shortened (quotedValue). Once: the same refusal of the same unchanged file (same size
// and modification time) is not told again by this process.
void logRefusedFile(const QString& kind, const QString& path, const QString& problem);
// The same for a document given as text in place of a file: "<kind> can not be read: <problem>",
// once for each such sentence.
void logRefusedText(const QString& kind, const QString& problem);

} // namespace zxml
