#pragma once
// A picture record whose pixels come from an input video: the panorama's video pictures, which
// the GPU renderer feeds from its decoders in the order they appear (the k-th video picture from
// the k-th source).

#include "records/ImageDef.h"

class VideoDef : public ImageDef
{
    Q_OBJECT
public:
    VideoDef();
    ~VideoDef() override;
};
