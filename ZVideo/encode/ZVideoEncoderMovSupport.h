#pragma once
// What the encoders writing through the MOV file writer share: the start-timecode track, the
// spherical tags, the back-end choice among the presets of the output rules, and the copy of a
// rendered picture into B, G, R rows.

#include "encode/ZVideoEncoderPipelineInterface.h"

#include <QString>

#include <cstdint>

class ZImage;
class ZImageCached;
class VideoOutputRules;
struct AudioOutputStream;
struct SphericalMetadataSettings;
namespace Vexan {
namespace MovParserLib {
class MovFileWriter;
}
} // namespace Vexan

// A timecode track at the frame rate's nearest whole rate, then the record's start: false when
// there is no record or the writer refuses either step.
bool writeStartTimeCode(Vexan::MovParserLib::MovFileWriter& writer, const StartTimeCode* record, double fps);

// The equirectangular projection, stereo mode and stitching software the settings ask for;
// false when the writer refuses one.
bool writeSphericalTags(Vexan::MovParserLib::MovFileWriter& writer, const SphericalMetadataSettings* spherical);

// The preset the rules choose for a size: the last of the listed presets (before the final one)
// that holds the size, else the final one. -1 when the list is empty or names a preset that
// does not exist; *error then says why.
int chooseVideoPreset(const VideoOutputRules& rules, int width, int height, QString* error);

// Pixel (x, y) of the rows receives bytes 2, 1, 0 of the picture's pixel (R, G, B becomes
// B, G, R) over the part both cover; false for a picture that is not 8-bit RGB or RGBA.
bool copyImageToBgrRows(const ZImage& image, uint8_t* rows, int width, int height, int stride);
// The first width pixels of an RGB or RGBA line of step bytes a pixel as B, G, R bytes.
void bgrFromRgbLine(const uint8_t* in, int step, int width, uint8_t* out);
// copyImageToBgrRows for a cached picture, read line by line (no copy of the whole picture);
// false with *why set for a picture that is not 8-bit RGB or RGBA or whose lines cannot be read.
bool copyCachedToBgrRows(ZImageCached& image, uint8_t* rows, int width, int height, int stride, QString* why);

// Why the sound of a source cannot go into the output: the file it comes from, its channel count
// and the encoder's reason.
QString soundRefusedText(const AudioOutputStream& sound, const QString& output, const QString& reason);
// What a render says of a sound the encoder took in fewer channels than it has (more than any
// layout of the file holds: mixed into the speakers it was given, a channel mask), naming the
// file it comes from, its channel count and that layout; empty when no channel was mixed away.
QString soundMixedText(const AudioOutputStream& sound, int encodedChannels, uint64_t encodedMask);
