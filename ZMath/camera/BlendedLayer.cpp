/*
 * Builds the default layer, counts the entries it renders and compares two layers field by field
 * and entry by entry.
 */
#include "camera/BlendedLayer.h"

#include <QCoreApplication>

BlendedLayer::BlendedLayer()
    : name(QCoreApplication::translate("Layer Name", "Blended layer")), extra(0), output(1)
{
}

int BlendedLayer::enabledCount() const
{
    int count = 0;
    for (const LayerImageEntry& entry : images)
        if (entry.output != 0)
            ++count;
    return count;
}

bool BlendedLayer::operator==(const BlendedLayer& other) const
{
    // The size check must come first, since the loop indexes both vectors.
    if (extra != other.extra || name != other.name || output != other.output
        || images.size() != other.images.size())
        return false;
    for (int i = 0; i < images.size(); ++i)
        if (images.at(i) != other.images.at(i))
            return false;
    return true;
}
