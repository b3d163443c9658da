// Decoding intermediate-codec MOV frames at 3840 x 1920: 300 frames of a moving colour pattern
// encoded by the codec and written by the container library, then every frame decoded and
// turned into RGB through the decoder back-end. The counter "vs_ffv1" says how many times
// faster that is than ffmpeg decoding the same frames from an FFV1 file (`ffmpeg -f null`,
// measured once, single-threaded decoding). Skipped when ffmpeg is not installed.
#include "decode/ZVideoDecoderPipelineMVQD.h"

#include "MovFileWriter.h"
#include "MvqdCodec.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Vexan::MovParserLib;

namespace {

constexpr int W = 3840, H = 1920, Frames = 300;

// Runs the command through the shell and returns its wall time in seconds, so process start-up is
// included. A nonzero status gives -1.0, which no real duration can equal.
double timed(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The constructor does all the work and leaves early on a failed step, so ok stays false unless
// the MOV was written and closed. The destructor copes with a half-built clip.
struct Clip
{
    Clip()
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/zevra-bench-mvqd-XXXXXX";
        if (!mkdtemp(folder))
            return;
        dir = folder;
        mov = dir + "/clip.mov";
        raw = dir + "/frames.bgra";
        ffv1 = dir + "/clip.mkv";
        MovFileWriter w;
        MVQD_Encoder* encoder = nullptr;
        if (w.Open(mov, 0) != 0 || w.AddVideoTrack(W, H, 1000, 30000, 1, 1, 24, fourCC('M', 'V', 'Q', 'D'), 0, nullptr, nullptr) != 0 ||
            MVQD_OpenEncoder(&encoder, nullptr) != 0 || MVQD_PrepareToEncode(encoder, W, H, MVQD_PIXEL_BGRA, 0, 0, 1) != 0)
            return;
        FILE* rawFile = std::fopen(raw.c_str(), "wb");
        // One picture is 3840 * 1920 * 4 = 29,491,200 bytes, so the 300 raw frames take about 8.8
        // GB of /tmp until the file is removed below.
        std::vector<uint8_t> picture(size_t(W) * H * 4);
        for (int f = 0; f < Frames; ++f) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    uint8_t* p = &picture[(size_t(y) * W + x) * 4];
                    // The casts wrap modulo 256, which makes the ramps repeat and slide by 4
                    // columns and 2 rows a frame: x = 100, f = 50 gives 300, stored as 44.
                    p[0] = uint8_t(x + f * 4);
                    p[1] = uint8_t(y + f * 2);
                    p[2] = uint8_t((x ^ y) >> 3);
                    p[3] = 255;
                }
            if (rawFile)
                std::fwrite(picture.data(), 1, picture.size(), rawFile);
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (MVQD_EncodeSample(encoder, picture.data(), size_t(W) * 4) != 0 || MVQD_GetSampleData(encoder, &data, &size) != 0)
                return;
            SampleBuffer s;
            s.Init(size, nullptr);
            s.Write(data, size);
            s.Seek(0, 0);
            s.syncSample = true;
            if (w.WriteVideoSample(s, 0) != 0)
                return;
        }
        MVQD_CloseEncoder(encoder);
        // Closing flushes the buffered tail, so ffmpeg finds every frame in the file.
        if (rawFile)
            std::fclose(rawFile);
        if (w.Close(false, 0, 0) != 0)
            return;
        const std::string size = std::to_string(W) + "x" + std::to_string(H);
        // Raw video has no header, so pixel format, size and rate must stand before -i.
        const bool encoded = std::system(("ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s " + size + " -r 30 -i " + raw +
                                          " -c:v ffv1 -pix_fmt bgra " + ffv1).c_str()) == 0;
        std::remove(raw.c_str());
        if (encoded)
            ffv1Seconds = timed("ffmpeg -v error -threads 1 -i " + ffv1 + " -f null - > /dev/null");
        ok = true;
    }
    ~Clip()
    {
        // Files go first because rmdir only takes an empty folder. Removing the raw file a second
        // time merely returns an error, which is ignored.
        for (const std::string& p : {mov, raw, ffv1})
            if (!p.empty())
                std::remove(p.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
    std::string dir, mov, raw, ffv1;
    double ffv1Seconds = -1;
    bool ok = false;
};

void BM_IntermediateDecode(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count. The clip is made once, outside the timed loop, and deleted at program exit.
    static Clip clip;
    if (!clip.ok) {
        state.SkipWithError("could not make the clip");
        return;
    }
    ZVideoDecoderPipelineMVQD decoder;
    if (!decoder.open(QString::fromStdString(clip.mov), 0)) {
        state.SkipWithError("could not open the clip");
        return;
    }
    ZImage rgb;
    for (auto _ : state) {
        for (int f = 0; f < Frames; ++f) {
            if (decoder.decodeFrame(f, 0) != 0) {
                state.SkipWithError("decode failed");
                return;
            }
            decoder.getFrameRGB(rgb);
            benchmark::DoNotOptimize(rgb.data());
        }
    }
    state.counters["fps"] = benchmark::Counter(double(Frames) * double(state.iterations()), benchmark::Counter::kIsRate);
    // kIsRate divides by the elapsed time, leaving ffmpeg's seconds over ours per pass: 30 s for
    // ffmpeg and 2 iterations in 20 s give 30 * 2 / 20 = 3.
    state.counters["vs_ffv1"] = benchmark::Counter(clip.ffv1Seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// Real time makes the rates use the wall clock, as timed() does for ffmpeg.
BENCHMARK(BM_IntermediateDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
