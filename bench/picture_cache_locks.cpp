// Locks and unlocks by size of one picture in the shared picture cache, the pairs a caller
// makes while it works through a picture: state.range(0) pairs of LockFullSize and
// UnlockFullSize, alone (BM_LockPairs) and while a lock taken before a refresh of the picture
// is held (BM_LockPairsAcrossRefresh), which is given back by size at the end. The size cannot
// tell the two entries' locks apart, so across the refresh every unlock waits for the older
// lock: the cost of keeping them is what the second benchmark shows beside the first.

#include "ZImage.h"
#include "ZImageLibrary.h"
#include "records/ImageDef.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

// A 256 x 192 RGB picture file in dir, and its shared record.
ImageDef* makePicture(const QTemporaryDir& dir)
{
    const int width = 256, height = 192;
    ZImage image(width, height, ZImage::RGB, 8, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            image.line(y)[x] = uint8_t(x * 7 + y * 3);
    const QString path = dir.filePath(QStringLiteral("picture.tif"));
    image.save(path, QStringLiteral("tif"));
    ImageDef* record = nullptr;
    ImageDef::fromPath(path, record, false);
    return record;
}

void lockPairs(ImageDef& picture, int pairs)
{
    for (int i = 0; i < pairs; ++i) {
        benchmark::DoNotOptimize(picture.LockFullSize(false));
        picture.UnlockFullSize(false);
    }
}

// Runs `iteration` once a benchmark iteration on a picture record of its own, with the image
// library started around it.
template <typename Iteration>
void onPicture(benchmark::State& state, Iteration iteration)
{
    initImageIO(nullptr);
    {
        QTemporaryDir dir;
        ImageDef* picture = makePicture(dir);
        if (!picture) {
            state.SkipWithError("the picture could not be read");
        } else {
            for (auto _ : state)
                iteration(*picture);
            ImageDef::Release(picture);
        }
    }
    exitImageIO();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LockPairs(benchmark::State& state)
{
    onPicture(state, [&](ImageDef& picture) { lockPairs(picture, int(state.range(0))); });
}
BENCHMARK(BM_LockPairs)->Arg(1800)->Unit(benchmark::kMillisecond);

void BM_LockPairsAcrossRefresh(benchmark::State& state)
{
    onPicture(state, [&](ImageDef& picture) {
        state.PauseTiming();
        benchmark::DoNotOptimize(picture.LockFullSize(false));
        picture.refresh();
        state.ResumeTiming();
        lockPairs(picture, int(state.range(0)));
        picture.UnlockFullSize(false); // gives back every lock of the size
    });
}
BENCHMARK(BM_LockPairsAcrossRefresh)->Arg(1800)->Unit(benchmark::kMillisecond);

} // namespace
