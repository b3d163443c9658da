#include "records/PictureInfo.h"

qint64 textMemorySize(const QString& text)
{
    // capacity() is the reserved length without the terminator, 0 for literal and shared
    // empty texts, which own no storage.
    return 2 * qint64(text.capacity());
}

qint64 PictureInfo::MemorySize() const
{
    return qint64(sizeof(PictureInfo)) + textMemorySize(maker) + textMemorySize(model) + textMemorySize(lensId)
        + textMemorySize(gpsLatitudeRef) + textMemorySize(gpsLongitudeRef) + textMemorySize(gpsImgDirectionRef)
        + textMemorySize(software);
}
