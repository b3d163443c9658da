// Reading picture records from a folder of EXIF JPEGs: headers, metadata blocks and EXIF only,
// without decoding any pixel (the "decodes" counter stays 0).

#include "records/ImageDef.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Starts the image library and fills a temporary folder with `count` JPEGs that carry the same
// EXIF block. The destructor ends the library; the folder is removed after that, when the members
// are destroyed.
struct Folder
{
    explicit Folder(int count)
    {
        initImageIO(nullptr);
        ZImage image(1024, 768, ZImage::RGB, 8, true);
        const zpic::ExifBlock none;
        zpic::ExifBlock* exif = zpic::copyExif(&none);
        zpic::setExifText(exif, zpic::ExifDirImage, 0x010F, "Vexan");
        zpic::setExifText(exif, zpic::ExifDirImage, 0x0110, "VX One");
        // The last two arguments are numerator and denominator: 45 over 10 stands for 4.5, 1 over
        // 100 for 0.01.
        zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x920A, 45, 10);
        zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x829A, 1, 100);
        zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x829D, 8, 1);
        // The block has to be on the bitmap before save(), or the file would be written without
        // it.
        zpic::bitmapSetExif(image.bitmap, exif);
        zpic::freeExif(exif);
        const QString first = dir.filePath(QStringLiteral("IMG_0.jpg"));
        image.save(first, QStringLiteral("jpg"));
        for (int i = 0; i < count; ++i) {
            const QString name = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i));
            // Index 0 is the file just saved. The others are plain copies of it, so 2000 files
            // cost one JPEG compression.
            if (i > 0)
                QFile::copy(first, name);
            paths.append(name);
        }
    }
    ~Folder() { exitImageIO(); }

    QTemporaryDir dir;
    QStringList paths;
};

void BM_ReadPictureHeaders(benchmark::State& state)
{
    Folder folder(int(state.range(0)));
    // Read after the folder is built, so the difference covers the loop alone.
    const uint64_t before = zpic::pixelDecodeCount();
    for (auto _ : state) {
        for (const QString& path : qAsConst(folder.paths)) {
            ImageDef* record = nullptr;
            ImageDef::ReadInfo(path, record, false);
            benchmark::DoNotOptimize(record);
            // Each record is deleted at once, so memory does not grow with the number of files.
            delete record;
        }
    }
    state.counters["decodes"] = double(zpic::pixelDecodeCount() - before);
    state.SetItemsProcessed(int64_t(state.iterations()) * folder.paths.size());
}
BENCHMARK(BM_ReadPictureHeaders)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
