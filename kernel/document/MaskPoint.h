#pragma once
// One point of a mask drawn on a picture of a panorama, in picture pixels. The kind says
// whether the region is kept or removed.

#include <QtGlobal>

struct MaskPoint
{
    qint32 image = 0;   // picture index
    double x = 0.0;
    double y = 0.0;
    qint32 type = 0;    // keep or remove kind

    bool operator==(const MaskPoint& o) const
    {
        return image == o.image && x == o.x && y == o.y && type == o.type;
    }
    bool operator!=(const MaskPoint& o) const { return !(*this == o); }
};
