#pragma once
// Spherical and stereo tagging of a rendered MOV output, made by the render job.

#include <string>

struct SphericalMetadataSettings
{
    // Non-zero: the video track is tagged as equirectangular spherical video.
    int equirectangular = 0;
    // Number of input videos: the SourceCount of the V1 spherical box; 0 leaves it out.
    int sourceCount = 0;
    // 0 mono, 1 left-right, 2 top-bottom.
    int stereoMode = 0;
    // Empty: not written.
    std::string stitchingSoftware;
};
