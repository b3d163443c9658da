// The codec layer's decode pipe on damaged files: the input's first byte picks the file's
// extension, the rest are its bytes. The probe reads the file's facts and whether a container
// format starts as the file does; then every video stream
// (two at the most) is selected, its count and rate read, its first frames decoded in order and
// frames sought back and forth (to the last one and past it), and every sound stream (two at the
// most) is read from its start and from a later position. Every answer is allowed; a crash, a
// leak, a hang or an allocation past the limit of the run is a finding.

#include "FuzzFile.h"

#include "ZCodecDecodePipe.h"
#include "ZCodecProbe.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

const char* const kExtensions[] = {"mp4", "avi", "mpg", "mkv", "mov", "ts"};

void walkVideo(CodecDecodePipe& pipe, int stream)
{
    if (pipe.selectVideoStream(stream) != 0)
        return;
    const int64_t count = pipe.frameCount(stream);
    int num = 0, den = 1;
    pipe.frameRate(stream, num, den);
    pipe.pal(stream);
    for (int i = 0; i < 6; ++i)
        if (pipe.decodeNextFrame() != 0)
            break;
    for (int64_t frame : {count - 1, int64_t(2), count, int64_t(0), count / 2, count + 1}) {
        if (frame < 0 || pipe.seek(frame, 0) != 0)
            continue;
        if (pipe.decodeNextFrame() == 0)
            pipe.decodeNextFrame();
        pipe.currentFrame();
    }
}

void walkSound(CodecDecodePipe& pipe, int stream)
{
    pipe.audioSampleRate(stream);
    pipe.audioChannels(stream);
    pipe.audioChannelMask(stream);
    if (pipe.selectAudioStream(stream) != 0)
        return;
    pipe.readAudio(1024);
    pipe.setAudioPosition(48000);
    pipe.readAudio(512);
    pipe.setAudioPosition(0);
    pipe.readAudio(256);
    pipe.pcm(stream);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzfile::folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t kinds = sizeof kExtensions / sizeof kExtensions[0];
    const std::string path = fuzzfile::folder() + "/clip." + kExtensions[data[0] % kinds];
    if (!fuzzfile::write(path, data + 1, size - 1))
        return 0;
    {
        CodecProbeResult probe;
        codecProbeFile(path, 0, probe);
        codecFormatKnown(path);
        std::string error;
        if (auto pipe = CodecDecodePipe::create(path, data[0] & 0x80, &error)) {
            for (int s = 0; s < std::min(pipe->videoStreamCount(), 2); ++s)
                walkVideo(*pipe, s);
            for (int s = 0; s < std::min(pipe->audioStreamCount(), 2); ++s)
                walkSound(*pipe, s);
        }
    }
    ::unlink(path.c_str());
    return 0;
}
