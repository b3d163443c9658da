// The sample table of a one-hour 30 fps H.264 MP4 with B-frames (108,000 samples, made by
// ffmpeg: ten seconds encoded, then looped by stream copy): parsing its stbl and asking every
// sample's position, size, composition and decode time and sync flag, as the reader does. The
// counter "vs_ffprobe" is how many times faster that is than `ffprobe -show_packets` listing the
// same samples (measured once, written to /dev/null). Skipped when ffmpeg is not installed.
#include "tables/SampleTableAtom.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Vexan::MovParserLib;

namespace {

// Owns the temporary folder and keeps the file's index in memory. The only instance is the static
// one in movie(), so the files last until the program exits and then go with it.
struct Movie
{
    ~Movie()
    {
        // An empty string marks a step that make() never reached. The file has to go first,
        // because rmdir only removes an empty folder.
        if (!path.empty())
            std::remove(path.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }

    // The whole box with its header in front, so the offsets used by the benchmark count from the
    // header's first byte.
    std::vector<uint8_t> moov;
    std::string dir, path;
    double ffprobeSeconds = 0.0;
    bool ok = false;
};

// MP4 stores integers with the highest byte first: 00 00 01 00 gives 256.
uint32_t be32(const uint8_t* d)
{
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

// The top-level 'moov' box of the file.
bool readMoov(const std::string& path, std::vector<uint8_t>& moov)
{
    // Walks the top-level boxes by their headers and reads only the payload of moov, so the media
    // data is never loaded.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t header[16];
    bool found = false;
    while (std::fread(header, 1, 8, f) == 8) {
        uint64_t size = be32(header);
        unsigned headerSize = 8;
        // A size of 1 means that the real size follows the type as 64 bits, which makes the header
        // 16 bytes long.
        if (size == 1) {
            if (std::fread(header + 8, 1, 8, f) != 8)
                break;
            size = uint64_t(be32(header + 8)) << 32 | be32(header + 12);
            headerSize = 16;
        }
        // Also ends the walk on size 0. Without this test the unsigned size - headerSize below
        // would wrap around.
        if (size < headerSize)
            break;
        if (be32(header + 4) == fourCC('m', 'o', 'o', 'v')) {
            moov.assign(header, header + headerSize);
            moov.resize(size);
            found = std::fread(moov.data() + headerSize, 1, size - headerSize, f) == size - headerSize;
            break;
        }
        // The header is already consumed, so only the rest is skipped: 992 bytes for a box of 1000
        // with a short header.
        if (std::fseek(f, long(size - headerSize), SEEK_CUR) != 0)
            break;
    }
    std::fclose(f);
    return found;
}

void make(Movie& made)
{
    // Any early return leaves ok false, which makes the benchmark skip. The folder and path are
    // stored before ffmpeg runs, so the destructor also clears up after a failure.
    char folder[] = "/tmp/zevra-bench-stbl-XXXXXX";
    if (!mkdtemp(folder))
        return;
    made.dir = folder;
    const std::string shortClip = made.dir + "/short.mp4";
    made.path = made.dir + "/hour.mp4";
    const std::string encode = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=30 -t 10 -pix_fmt yuv420p -c:v libx264 "
                               "-preset veryfast -bf 2 -g 30 " +
                               shortClip;
    // 359 repeats after the first pass give 360 x 10 s = 3600 s, or 108,000 samples at 30 fps.
    const std::string loop = "ffmpeg -v error -y -stream_loop 359 -i " + shortClip + " -c copy " + made.path;
    const bool encoded = std::system(encode.c_str()) == 0 && std::system(loop.c_str()) == 0;
    std::remove(shortClip.c_str());
    if (!encoded || !readMoov(made.path, made.moov))
        return;
    const auto start = std::chrono::steady_clock::now();
    const std::string probe = "ffprobe -v error -select_streams v:0 -show_packets -of compact " + made.path + " > /dev/null";
    if (std::system(probe.c_str()) != 0)
        return;
    made.ffprobeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    made.ok = true;
}

const Movie& movie()
{
    static Movie m;
    // The comma expression runs make() once, on first use. It fills m in place because a temporary
    // Movie copied into m would delete the files in its destructor.
    static const bool made = (make(m), true);
    (void)made;
    return m;
}

void BM_ParseStblAndEverySample(benchmark::State& state)
{
    const Movie& m = movie();
    if (!m.ok) {
        state.SkipWithError("ffmpeg could not make the one-hour file");
        return;
    }
    FileBuffer moov;
    moov.Init(m.moov.size(), const_cast<uint8_t*>(m.moov.data()));
    // The first track's stbl: moov > trak > mdia > minf > stbl.
    int64_t at = 8, end = int64_t(m.moov.size());
    // Each round narrows [at, end) to the inside of the box just found. A box at 116 with size 500
    // gives end = 616 and at = 124, where its children start.
    for (uint32_t type : {fourCC('t', 'r', 'a', 'k'), fourCC('m', 'd', 'i', 'a'), fourCC('m', 'i', 'n', 'f'), fourCC('s', 't', 'b', 'l')}) {
        moov.Seek(at, 0);
        if (moov.FindAtom(type, uint64_t(end - at)) != 0) {
            state.SkipWithError("no stbl");
            return;
        }
        at = moov.GetPosition();
        end = at + int64_t(be32(m.moov.data() + at));
        at += 8;
    }
    // Back to the box's own header, which is where Read starts.
    const int64_t stbl = at - 8;
    uint64_t check = 0, samples = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Reading moves the buffer's position, so every run has to return to the start of stbl.
        moov.Seek(stbl, 0);
        SampleTableAtom table(fourCC('v', 'i', 'd', 'e'));
        uint32_t count = 0;
        if (table.Read(moov) != MovAtom::ERROR_OKAY || table.GetSampleCount(&count) != MovAtom::ERROR_OKAY) {
            state.SkipWithError("stbl does not read");
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t offset = 0, composition = 0, decode = 0;
            uint32_t size = 0;
            bool sync = false;
            table.GetVideoSampleInfoEx(i, &offset, &size, &composition, &decode, &sync);
            // Summing every result, with DoNotOptimize after the loop, keeps the compiler from
            // dropping the lookups.
            check += offset + size + composition + decode + (sync ? 1 : 0);
        }
        samples = count;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    benchmark::DoNotOptimize(check);
    state.counters["samples"] = double(samples);
    // Divides by the mean time of one run: 2 s for ffprobe against 0.5 s over 100 runs gives 2 /
    // 0.005 = 400.
    state.counters["vs_ffprobe"] = m.ffprobeSeconds / (seconds / double(state.iterations()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples));
}
BENCHMARK(BM_ParseStblAndEverySample)->Unit(benchmark::kMillisecond);

} // namespace
