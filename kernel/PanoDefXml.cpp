/*
 * Collects picture file names from a panorama element by walking its images in document order.
 */
#include "PanoDefXml.h"

#include <QDomElement>

namespace PanoDefXml {

void ReadImageFilenames(const QDomElement& pano, QStringList& names)
{
    // Without "images" this element is null, so the loop ends at once and names stays unchanged.
    const QDomElement images = pano.firstChildElement(QStringLiteral("images"));
    for (QDomElement image = images.firstChildElement(QStringLiteral("image")); !image.isNull();
         image = image.nextSiblingElement(QStringLiteral("image")))
        names.append(image.firstChildElement(QStringLiteral("def")).attribute(QStringLiteral("filename")));
}

} // namespace PanoDefXml
