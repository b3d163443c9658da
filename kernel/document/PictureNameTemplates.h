#pragma once
// Pieces of the name templates of a panorama ("%i", "%I", "%i;N" ...): the short and long names
// of a picture, blanking of characters a file name cannot hold, and the "<key>;N" tails.

#include <QString>

class ImageDef;

namespace nametpl {

// The file name without folder, cut before its last "."; empty without a picture.
QString shortName(const ImageDef* picture);

// The full path cut before its last ".", with `blanked` characters turned into spaces; empty
// without a picture.
QString longName(const ImageDef* picture, const QString& blanked);

// text with every character of `characters` turned into a space.
QString blanked(QString text, const QString& characters);

// Replaces every match of `pattern` (group 2: the decimal N) by the last N characters of s, the
// whole of s when N is not smaller. The search goes on after the inserted text: a picture name
// that itself holds the placeholder is not expanded again.
void expandTails(QString& t, const QString& pattern, const QString& s);

} // namespace nametpl
