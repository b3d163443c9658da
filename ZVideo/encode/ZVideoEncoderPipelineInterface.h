#pragma once
// The one interface through which every rendered video leaves the system: opened once with the
// output file name, picture size, frame rate and frame count, handed one picture per output
// frame (as an 8-bit RGB or RGBA picture, or as packed rows read back from the graphics card in
// the layout rawFrameFormat announces), optionally a start timecode, then closed. Errors go out
// through the message connector; nothing is thrown to the caller.

#include "StartTimeCode.h"
#include "encode/VideoOutputRules.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZMessageConnector.h"

#include <cstdint>

class QString;
class ZAudioTranscoder;
struct SphericalMetadataSettings;
// The one start-timecode record of the container library.
using StartTimeCode = Vexan::MovParserLib::StartTimeCode;

class ZVideoEncoderPipelineInterface : public ZMessageProvider
{
public:
    virtual ~ZVideoEncoderPipelineInterface() = default;

    // Prepares the output; width, height and frameRate may be changed by the back-end. False on
    // failure, the reason already emitted.
    virtual bool open(const QString& fileName, int& width, int& height, float& frameRate, int pal, int frameCount,
                      ZAudioTranscoder* audio, VideoOutputRules rules, SphericalMetadataSettings* spherical) = 0;
    // Flushes the encoder and finishes the file.
    virtual void close() = 0;
    // One frame as an 8-bit RGB or RGBA picture.
    virtual bool writeImage(const ZImage& image) = 0;
    // One frame as an 8-bit RGB or RGBA cached picture; spare is the caller's picture kept
    // between frames, which a back-end that cannot read the lines itself copies the frame into.
    virtual bool writeCachedImage(ZImageCached& image, ZImage& spare)
    {
        image.ReadRect(0, 0, image.width, image.height, spare);
        return writeImage(spare);
    }
    // One frame of the output size as packed rows in the rawFrameFormat layout, top row first.
    virtual bool writeRawFrame(const uint8_t* data) = 0;
    // 0: B, G, R bytes per pixel, every row padded to a multiple of 4 bytes; 1: B, G, R, A.
    virtual int rawFrameFormat() = 0;
    // Records the output's start timecode; false for back-ends without timecodes.
    virtual bool writeTimeCode(const StartTimeCode* timeCode) = 0;
    // The rate the output's frames are written at once open (a preset's or the rules' rate may
    // differ from the caller's, whatever open reports), so that a caller hands it one picture
    // for each frame of that rate; 0 when it is the caller's.
    virtual double outputFrameRate() const { return 0.0; }
    // After an open: what its user should know of the sound the file was given (a sound of more
    // channels than the file takes, mixed into fewer speakers), as a sentence; empty when
    // nothing.
    virtual QString soundNote() const;
};
