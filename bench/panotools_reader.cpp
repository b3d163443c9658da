// Reading PanoTools scripts: a rig of 200 pictures with 100 control points between each
// picture and its next two neighbours (40000 point lines).

#include "document/PanoToolsReader.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Writes the script to rig.pto in dir and returns its path. The caller's folder must outlive the
// use of that path.
QString writeScript(const QTemporaryDir& dir, int pictures, int pointsPerPair)
{
    QByteArray text = "# Script file for Panorama Tools stitcher\np w2000 h1000 f2 v360 u20 n\"PSD_mask\"\n";
    for (int i = 0; i < pictures; ++i) {
        text += "#-imgfile 4000 3000 \"/data/rig/picture_" + QByteArray::number(i) + ".jpg\"\n";
        // Steps of 1.8 degrees spread the 200 pictures over the full turn, from 0 to 358.2.
        text += "o f0 y" + QByteArray::number(i * 1.8) + " r0.5 p-2.25 v92.5 a0 b-0.0125 c0 d0 e0 g0 t0\n";
    }
    int counter = 0;
    for (int i = 0; i < pictures; ++i) {
        for (int step = 1; step <= 2; ++step) {
            // The modulo closes the ring: picture 199 is joined to pictures 0 and 1, so every
            // picture gives the same number of lines.
            const int j = (i + step) % pictures;
            for (int k = 0; k < pointsPerPair; ++k) {
                text += "c n" + QByteArray::number(i) + " N" + QByteArray::number(j) + " x"
                        + QByteArray::number(100 + 37 * k) + " y" + QByteArray::number(50 + 29 * k)
                        + " X" + QByteArray::number(3000 - 31 * k) + " Y" + QByteArray::number(70 + 23 * k)
                        + " t0\n# Control Point No " + QByteArray::number(counter++) + ":-1\n";
            }
        }
    }
    const QString path = dir.filePath("rig.pto");
    // The file is closed when the function returns, so everything is on disk before the reader
    // opens it.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

void BM_ReadScript(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeScript(dir, 200, 100);
    // One reader serves all iterations, and the script is written once before them, so the loop
    // times Read() alone. The pair count below comes from the last read.
    PanoToolsReader reader;
    for (auto _ : state) {
        const bool ok = reader.Read(path);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["pairs"] = reader.linkedPairs.size();
}
BENCHMARK(BM_ReadScript)->Unit(benchmark::kMillisecond);

} // namespace
