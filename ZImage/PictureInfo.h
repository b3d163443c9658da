#pragma once
// Descriptive information of one picture as its file states it, held by value in every picture
// record.

struct PictureInfo
{
    // Focal-length multiplier of the sensor relative to 35 mm film; 1.0 when it could not be
    // determined.
    double cropFactor = 0.0;
};
