/*
 * Checks how the image library turns error codes into exceptions and how its process-wide state is
 * built, shared and torn down. Control runs through initImageIO, which either creates a cache and
 * load settings or adopts those a host passes in, then through imageIOContext, where the tests
 * look at the result, and ends with exitImageIO. Because that context outlives a single test, the
 * tests that start the library also shut it down; one left running would break the null check that
 * opens the reference count test. The remaining tests rely on a running library for load
 * parameters, cache clean-up and data files.
 */
#include "records/ImageCache.h"
#include "records/ImageDef.h"
#include "records/ImageLoadOptions.h"
#include "KernelContext.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZImageLibrary.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Turns the throw into a value, so callers can compare message and location with ordinary
// expectations. If nothing is thrown, the failure is recorded without ending the test and a
// default exception comes back, so the caller's remaining lines still run.
ZException gflError(int code, const QString& path)
{
    try {
        throwGflError(code, path, QStringLiteral("Here"));
    } catch (const ZException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown for " << code;
    return ZException();
}

} // namespace

TEST(ImageLibraryErrors, CodeNamesAndTexts)
{
    // The known codes have gaps: 8 and 9 lie between 7 and 10, and 11 lies between 10 and 50.
    // Those and the negative code must give the unknown name, not a neighbour's.
    const struct { int code; const char* name; } cases[] = {
        {1, "GFL_ERROR_FILE_OPEN"}, {2, "GFL_ERROR_FILE_READ"}, {3, "GFL_ERROR_FILE_CREATE"},
        {4, "GFL_ERROR_FILE_WRITE"}, {5, "GFL_ERROR_NO_MEMORY"}, {6, "GFL_ERROR_UNKNOWN_FORMAT"},
        {7, "GFL_ERROR_BAD_BITMAP"}, {10, "GFL_ERROR_BAD_FORMAT_INDEX"}, {50, "GFL_ERROR_BAD_PARAMETERS"},
        {8, "GFL_UNKNOWN_ERROR"}, {9, "GFL_UNKNOWN_ERROR"}, {11, "GFL_UNKNOWN_ERROR"}, {-3, "GFL_UNKNOWN_ERROR"},
    };
    for (const auto& c : cases) {
        // With an empty path the message ends after the code name; the "File :" line asserted in
        // the next test must be absent.
        const ZException e = gflError(c.code, QString());
        EXPECT_EQ(e.message(), QStringLiteral("Error GFL : \"%1\"").arg(QLatin1String(c.name)));
        EXPECT_EQ(e.location(), QStringLiteral("Here"));
    }
    // Code 0 means success, so nothing is thrown even though a path is given.
    EXPECT_NO_THROW(throwGflError(0, QStringLiteral("a.jpg"), QStringLiteral("Here")));
}

TEST(ImageLibraryErrors, RelativePathIsMadeAbsolute)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const ZException e = gflError(1, QStringLiteral("a.jpg"));
    // Restored before the check because the working directory belongs to the whole process, and
    // dir deletes its folder at the end of the test. The message already holds its text by then,
    // so the change cannot affect it.
    QDir::setCurrent(previous);
    EXPECT_EQ(e.message(), QStringLiteral("Error GFL : \"GFL_ERROR_FILE_OPEN\"\nFile : \"%1/a.jpg\"")
                               .arg(QFileInfo(dir.path()).absoluteFilePath()));
}

TEST(ImageLibrary, StartUpIsReferenceCounted)
{
    // Fatal on purpose: if a start-up were still open from elsewhere, the counts followed below
    // would be off by one.
    ASSERT_EQ(imageIOContext().cache, nullptr);
    initImageIO(nullptr);
    ImageCache* registry = imageIOContext().cache;
    ImageLoadSettings* settings = imageIOContext().loadSettings;
    ASSERT_NE(registry, nullptr);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(imageIOOwnsState());
    EXPECT_EQ(imageIOContext().kernel, &kernelContext());
    EXPECT_EQ(registry->useCounter, 0);
    EXPECT_EQ(registry->memoryLimitMiB, 256);
    EXPECT_EQ(settings->sideFileExtensions.value(0), QStringLiteral(".THM"));

    initImageIO(nullptr);  // a second start-up changes nothing
    EXPECT_EQ(imageIOContext().cache, registry);
    EXPECT_EQ(imageIOContext().loadSettings, settings);

    exitImageIO();         // the first shut-down keeps the library for the other user
    EXPECT_EQ(imageIOContext().cache, registry);
    // The kernel services must survive the first shut-down along with the cache, since the
    // remaining user still needs both.
    EXPECT_NE(kernelContext().pool, nullptr);

    exitImageIO();
    EXPECT_EQ(imageIOContext().cache, nullptr);
    EXPECT_EQ(imageIOContext().loadSettings, nullptr);
    EXPECT_FALSE(imageIOOwnsState());
    // The surplus call must not upset the count either, because the start-up that follows has to
    // build a new cache.
    exitImageIO();         // one too many does nothing

    initImageIO(nullptr);  // and the library starts again
    EXPECT_NE(imageIOContext().cache, nullptr);
    exitImageIO();
}

TEST(ImageLibrary, SharedContextIsAdoptedAndLeftToItsOwner)
{
    initKernelContext(nullptr);  // the host's services
    // Settings and registry are stack objects of the host. The library may point to them but must
    // not delete them in exitImageIO.
    ImageLoadSettings settings;
    ImageCache registry;
    ImageIOContext shared;
    shared.kernel = &kernelContext();
    shared.loadSettings = &settings;
    shared.cache = &registry;

    initImageIO(&shared);
    EXPECT_FALSE(imageIOOwnsState());
    EXPECT_EQ(imageIOContext().cache, &registry);
    EXPECT_EQ(imageIOContext().loadSettings, &settings);
    // This record is on the stack too. A cache the library owns destroys its live records at
    // shut-down, so doing the same to an adopted cache would delete an object that was not made
    // with new.
    ImageDef record;
    record.cacheKey = ImageCache::keyOf(QStringLiteral("/pictures/a.jpg"));
    registry.FindOrCreateEntry(record);
    exitImageIO();
    EXPECT_EQ(registry.entries.size(), 1);  // the host's cache is untouched
    registry.entries.clear();

    // Adoption is decided per member: with only the cache missing, the library makes its own cache
    // but still uses the host's settings. At shut-down its own cache goes away.
    shared.cache = nullptr;
    initImageIO(&shared);
    EXPECT_NE(imageIOContext().cache, nullptr);
    EXPECT_NE(imageIOContext().cache, &registry);
    EXPECT_EQ(imageIOContext().loadSettings, &settings);
    exitImageIO();
    EXPECT_EQ(imageIOContext().cache, nullptr);
    // Comes after the last exitImageIO, because shared.kernel points at these services while the
    // library runs.
    releaseKernelContext();
}

TEST(ImageLibrary, LoadParametersCarryTheRawOptions)
{
    initImageIO(nullptr);
    // This reference is valid only until exitImageIO, which destroys the settings the library
    // created. Changes made through it are what defaultLoadParams picks up.
    ImageLoadSettings& settings = *imageIOContext().loadSettings;
    settings.rawUseAutomaticBalance = true;
    settings.rawUseCameraBalance = false;
    settings.rawHighlight = 300;  // handed on cut to 8 bits
    settings.rawAutoBright = true;
    settings.rawGamma = 1.8f;
    settings.rawBrightness = 3.5f;
    settings.rawRedScaling = 1.25f;
    settings.rawBlueScaling = 0.75f;
    zpic::LoadParams params;
    defaultLoadParams(params);
    EXPECT_EQ(params.raw.useAutoWhiteBalance, 1);
    EXPECT_EQ(params.raw.useCameraWhiteBalance, 0);
    // 300 is 256 + 44, so the low 8 bits leave 44.
    EXPECT_EQ(params.raw.highlightMode, 44);
    EXPECT_EQ(params.raw.autoBrightness, 1);
    // Exact comparison works for these floats because they are handed on without arithmetic.
    EXPECT_EQ(params.raw.gamma, 1.8f);
    EXPECT_EQ(params.raw.brightness, 3.5f);
    EXPECT_EQ(params.raw.redScaling, 1.25f);
    EXPECT_EQ(params.raw.blueScaling, 0.75f);
    EXPECT_EQ(params.flags, 0u);
    exitImageIO();
}

TEST(ImageLibrary, ShutDownDestroysTheCacheWithItsFilesAndLiveRecords)
{
    QTemporaryDir dir;
    initImageIO(nullptr);
    // The image that writes the file is gone at the end of the block, so the file on disk belongs
    // to nobody until the cache item below takes its path.
    const QString parked = dir.filePath(QStringLiteral("parked.tif"));
    {
        ZImage image(4, 4, ZImage::RGB, 8, true);
        image.writeCache(parked);
    }
    // Allocated with new and not deleted here: shutting down the library destroys it through the
    // cache. The QPointer turns null when that happens, which makes the destruction visible
    // without touching freed memory.
    auto* record = new ImageDef;
    record->cacheKey = ImageCache::keyOf(QStringLiteral("/pictures/b.jpg"));
    QPointer<ImageDef> watch(record);
    // The reference dangles once exitImageIO has run, so the last check asks imageIOContext again.
    ImageCache& cache = *imageIOContext().cache;
    {
        const auto entry = cache.FindOrCreateEntry(*record);
        auto item = std::make_unique<ImageCacheItem>(4, 4, 8, 0);
        item->tempFile = parked;
        item->image = std::make_unique<ZImage>(4, 4, ZImage::RGB, 8);
        entry->items.push_back(std::move(item));
    }
    // Without this check, a file that was never written would make the test after shut-down pass
    // for the wrong reason.
    ASSERT_TRUE(QFileInfo::exists(parked));
    exitImageIO();
    EXPECT_FALSE(QFileInfo::exists(parked));
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(imageIOContext().cache, nullptr);
}

TEST(ImageLibrary, DataFilesComeFromTheResources)
{
    initImageIO(nullptr);
    for (const QString& name : {QStringLiteral("Data:cameras.txt"), QStringLiteral("Data:lensid.txt")}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << name.toStdString();
        // The "Data:" prefix is resolved through Qt's search paths; a result under ":/" shows the
        // file came from the compiled-in resources and not from a folder on disk.
        EXPECT_TRUE(QFileInfo(file).absoluteFilePath().startsWith(QStringLiteral(":/Data/")));
        // Every data line has the field count its database takes.
        QTextStream in(&file);
        int dataLines = 0;
        const bool cameras = name.contains(QStringLiteral("cameras"));
        while (!in.atEnd()) {
            // Keeps the text before the first '#': "a;b;1.5 # note" becomes "a;b;1.5 ", and a pure
            // comment line becomes empty and is skipped.
            const QString line = in.readLine().section(QLatin1Char('#'), 0, 0);
            if (line.trimmed().isEmpty())
                continue;
            ++dataLines;
            const QStringList fields = line.split(QLatin1Char(';'));
            if (cameras) {
                // Fatal because fields[2] is read next and would be out of range in a shorter
                // line.
                ASSERT_EQ(fields.size(), 3) << line.toStdString();
                bool ok = false;
                fields[2].trimmed().toFloat(&ok);
                EXPECT_TRUE(ok) << line.toStdString();
            } else {
                EXPECT_TRUE(fields.size() == 3 || fields.size() == 4) << line.toStdString();
            }
        }
        // Guards against an empty or comment-only file, for which the loop would check nothing.
        EXPECT_GE(dataLines, 4);
    }
    exitImageIO();
}
