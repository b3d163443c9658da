#pragma once
// One point of a mask drawn on a picture of a panorama, in picture pixels. The kind says
// whether the region is kept or removed.

#include <QMetaType>
#include <QtGlobal>

struct MaskPoint
{
    // Bit 0 removes, bit 1 applies the mark to every picture of its picture's stack. A value
    // read from a file outside these four stays in the list and is ignored by the readers.
    enum Type : qint32 { Keep = 0, Remove = 1, KeepStack = 2, RemoveStack = 3 };

    qint32 image = 0;   // picture index
    double x = 0.0;
    double y = 0.0;
    qint32 type = 0;    // keep or remove kind (Type)

    bool operator==(const MaskPoint& o) const
    {
        return image == o.image && x == o.x && y == o.y && type == o.type;
    }
    bool operator!=(const MaskPoint& o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(MaskPoint)
Q_DECLARE_METATYPE(MaskPoint::Type)
