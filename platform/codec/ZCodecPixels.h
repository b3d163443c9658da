#pragma once
// Inside the codec layer: the row loops of the pixel conversions.

#include <cstdint>

// TV-range samples (luma 16-235, chroma 16-240) to full range, rounded to the nearest value
// and clamped: luma (v - 16) x 255 / 219, chroma 128 + (v - 128) x 255 / 224.
void codecExpandLumaRow(uint8_t* destination, const uint8_t* source, int count);
void codecExpandChromaRow(uint8_t* destination, const uint8_t* source, int count);
