#pragma once
// Start-up check of the codec layer: the components every encoder and decoder of the video
// library needs must be present in the FFmpeg build the process runs with.

#include <string>
#include <vector>

struct CodecComponent
{
    enum Kind { Encoder, Decoder };
    Kind kind = Encoder;
    std::string name; // an FFmpeg codec name ("libx264", "aac", "h264")
};

// The encoder libx264, the encoder aac and the decoder h264.
std::vector<CodecComponent> requiredCodecComponents();
// The names of the components the FFmpeg build lacks, in the order given; empty when all exist.
std::vector<std::string> missingCodecComponents(const std::vector<CodecComponent>& components);
