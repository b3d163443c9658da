// The cut and blend stages of one CPU video frame at 3840 x 1920: four full-width pieces of a
// four-fisheye rig (190-degree views at yaws 0, 90, 180 and 270 degrees, each holding both poles,
// so that nearly half of every piece lies outside its view and is transparent), iso-weights
// falling from each view's centre to its edge. BM_VideoFrameIsoCut times the iso-line seams,
// BM_VideoFrameMultiband the multiband blend of the cut pieces into the panorama (full turn,
// both poles, two levels below the automatic count as the rig project sets), as the video
// render runs them for every frame. cpu_ms: the CPU time of all threads a frame.

#include "blend/ZICRenderMultiband.h"
#include "seams/IsoCut.h"
#include "KernelContext.h"
#include "render/RenderBuffers.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 1920;
constexpr int kPieces = 4;

struct Piece
{
    ZImage colour{kWidth, kHeight, ZImage::RGBA, 8};
    ZImage iso{kWidth, kHeight, ZImage::Grey, 16};
};

const std::vector<Piece>& pieces()
{
    static const std::vector<Piece> set = [] {
        std::vector<Piece> out(kPieces);
        const double pi = 3.14159265358979323846;
        const double edge = std::cos(95.0 * pi / 180.0);
        for (int k = 0; k < kPieces; ++k) {
            const double yaw = k * pi / 2.0;
            for (int y = 0; y < kHeight; ++y) {
                const double lat = (0.5 - (y + 0.5) / kHeight) * pi;
                uint8_t* c = out[std::size_t(k)].colour.line(y);
                auto* iso = reinterpret_cast<uint16_t*>(out[std::size_t(k)].iso.line(y));
                for (int x = 0; x < kWidth; ++x) {
                    const double lon = ((x + 0.5) / kWidth - 0.5) * 2.0 * pi;
                    const double cosAngle = std::cos(lat) * std::cos(lon - yaw);
                    const bool covered = cosAngle > edge;
                    c[4 * x + 0] = uint8_t((x * 7 + 40 * k) % 256);
                    c[4 * x + 1] = uint8_t((y * 3) % 256);
                    c[4 * x + 2] = uint8_t(((x + y) / 5 + 60 * k) % 256);
                    c[4 * x + 3] = covered ? 255 : 0;
                    iso[x] = covered ? uint16_t(65535.0 * (cosAngle - edge) / (1.0 - edge)) : 0;
                }
            }
        }
        return out;
    }();
    return set;
}

// CPU seconds of every thread of the process so far.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct FramePieces
{
    FramePieces()
    {
        for (const Piece& source : pieces()) {
            auto p = std::make_unique<RenderBuffers>();
            p->colourImage = new ZImageCached(source.colour);
            p->maskPreferenceImage = new ZImageCached(source.iso);
            list.append(p.get());
            owned.push_back(std::move(p));
        }
    }
    std::vector<std::unique_ptr<RenderBuffers>> owned;
    RenderBuffersList list;
};

void BM_VideoFrameIsoCut(benchmark::State& state)
{
    ZPoolMemManager::instance()->create(2048, parallelThreads, 0);
    {
        FramePieces frame;
        double cpu = 0.0;
        for (auto _ : state) {
            state.PauseTiming();
            for (auto& p : frame.owned) {
                delete p->weightImage;
                p->weightImage = nullptr;
            }
            state.ResumeTiming();
            const double before = processCpuSeconds();
            IsoCut cut(&frame.list, kWidth, kHeight, nullptr, nullptr);
            cut.run();
            cpu += processCpuSeconds() - before;
        }
        state.counters["threads"] = parallelThreads;
        state.counters["cpu_ms"] = 1e3 * cpu / double(state.iterations());
    }
    ZPoolMemManager::instance()->freeBlocks();
}
BENCHMARK(BM_VideoFrameIsoCut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideoFrameMultiband(benchmark::State& state)
{
    ZPoolMemManager::instance()->create(3072, parallelThreads, 0);
    {
        ZImageCached output(kWidth, kHeight, ZImage::RGBA, 8);
        double cpu = 0.0;
        for (auto _ : state) {
            state.PauseTiming();
            auto frame = std::make_unique<FramePieces>();
            IsoCut(&frame->list, kWidth, kHeight, nullptr, nullptr).run();
            state.ResumeTiming();
            const double before = processCpuSeconds();
            ZICRenderMultiband blend(&frame->list, &output, -2, true, true, true, nullptr, nullptr);
            blend.run();
            cpu += processCpuSeconds() - before;
            state.PauseTiming();
            frame.reset();
            state.ResumeTiming();
        }
        state.counters["threads"] = parallelThreads;
        state.counters["cpu_ms"] = 1e3 * cpu / double(state.iterations());
    }
    ZPoolMemManager::instance()->freeBlocks();
}
BENCHMARK(BM_VideoFrameMultiband)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
