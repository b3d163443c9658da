#pragma once
// Readers and writers of the panorama element of XML project files.

#include <QStringList>

class QDomElement;

namespace PanoDefXml {

// Appends the "filename" of every "images"/"image"/"def" of the element, in order, as stored
// (not resolved; an empty text when missing).
void ReadImageFilenames(const QDomElement& pano, QStringList& names);

} // namespace PanoDefXml
