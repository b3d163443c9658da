#include "ImageCache.h"
#include "ImageLoadOptions.h"
#include "KernelContext.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZImageLibrary.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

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
    const struct { int code; const char* name; } cases[] = {
        {1, "GFL_ERROR_FILE_OPEN"}, {2, "GFL_ERROR_FILE_READ"}, {3, "GFL_ERROR_FILE_CREATE"},
        {4, "GFL_ERROR_FILE_WRITE"}, {5, "GFL_ERROR_NO_MEMORY"}, {6, "GFL_ERROR_UNKNOWN_FORMAT"},
        {7, "GFL_ERROR_BAD_BITMAP"}, {10, "GFL_ERROR_BAD_FORMAT_INDEX"}, {50, "GFL_ERROR_BAD_PARAMETERS"},
        {8, "GFL_UNKNOWN_ERROR"}, {9, "GFL_UNKNOWN_ERROR"}, {11, "GFL_UNKNOWN_ERROR"}, {-3, "GFL_UNKNOWN_ERROR"},
    };
    for (const auto& c : cases) {
        const ZException e = gflError(c.code, QString());
        EXPECT_EQ(e.message(), QStringLiteral("Error GFL : \"%1\"").arg(QLatin1String(c.name)));
        EXPECT_EQ(e.location(), QStringLiteral("Here"));
    }
    EXPECT_NO_THROW(throwGflError(0, QStringLiteral("a.jpg"), QStringLiteral("Here")));
}

TEST(ImageLibraryErrors, RelativePathIsMadeAbsolute)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const ZException e = gflError(1, QStringLiteral("a.jpg"));
    QDir::setCurrent(previous);
    EXPECT_EQ(e.message(), QStringLiteral("Error GFL : \"GFL_ERROR_FILE_OPEN\"\nFile : \"%1/a.jpg\"")
                               .arg(QFileInfo(dir.path()).absoluteFilePath()));
}

TEST(ImageLibrary, StartUpIsReferenceCounted)
{
    ASSERT_EQ(imageIOContext().registry, nullptr);
    initImageIO(nullptr);
    ImageCacheRegistry* registry = imageIOContext().registry;
    ImageLoadSettings* settings = imageIOContext().loadSettings;
    ASSERT_NE(registry, nullptr);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(imageIOOwnsState());
    EXPECT_EQ(imageIOContext().kernel, &kernelContext());
    EXPECT_EQ(registry->usedItems, 0);
    EXPECT_EQ(registry->maxItems, 256);
    EXPECT_EQ(settings->sideFileExtensions.value(0), QStringLiteral(".THM"));

    initImageIO(nullptr);  // a second start-up changes nothing
    EXPECT_EQ(imageIOContext().registry, registry);
    EXPECT_EQ(imageIOContext().loadSettings, settings);

    exitImageIO();         // the first shut-down keeps the library for the other user
    EXPECT_EQ(imageIOContext().registry, registry);
    EXPECT_NE(kernelContext().pool, nullptr);

    exitImageIO();
    EXPECT_EQ(imageIOContext().registry, nullptr);
    EXPECT_EQ(imageIOContext().loadSettings, nullptr);
    EXPECT_FALSE(imageIOOwnsState());
    exitImageIO();         // one too many does nothing

    initImageIO(nullptr);  // and the library starts again
    EXPECT_NE(imageIOContext().registry, nullptr);
    exitImageIO();
}

TEST(ImageLibrary, SharedContextIsAdoptedAndLeftToItsOwner)
{
    initKernelContext(nullptr);  // the host's services
    ImageLoadSettings settings;
    ImageCacheRegistry registry;
    ImageIOContext shared;
    shared.kernel = &kernelContext();
    shared.loadSettings = &settings;
    shared.registry = &registry;

    initImageIO(&shared);
    EXPECT_FALSE(imageIOOwnsState());
    EXPECT_EQ(imageIOContext().registry, &registry);
    EXPECT_EQ(imageIOContext().loadSettings, &settings);
    registry.caches.insert(QStringLiteral("/pictures/a.jpg"), new ImageCache);
    exitImageIO();
    EXPECT_EQ(registry.caches.size(), 1);  // the host's registry is untouched

    shared.registry = nullptr;
    initImageIO(&shared);
    EXPECT_NE(imageIOContext().registry, nullptr);
    EXPECT_NE(imageIOContext().registry, &registry);
    EXPECT_EQ(imageIOContext().loadSettings, &settings);
    exitImageIO();
    EXPECT_EQ(imageIOContext().registry, nullptr);
    releaseKernelContext();
}

TEST(ImageLibrary, LoadParametersCarryTheRawOptions)
{
    initImageIO(nullptr);
    imageIOContext().loadSettings->rawHalfSize = true;
    imageIOContext().loadSettings->rawHighlightMode = 2;
    imageIOContext().loadSettings->rawExposure = 2.5f;
    zpic::LoadParams params;
    defaultLoadParams(params);
    EXPECT_EQ(params.raw.halfSize, 1);
    EXPECT_EQ(params.raw.highlightMode, 2);
    EXPECT_EQ(params.raw.exposure, 2.5f);
    EXPECT_EQ(params.flags, 0u);
    exitImageIO();
}

TEST(ImageLibrary, ShutDownRemovesTheCachesAndTheirTemporaryFiles)
{
    QTemporaryDir dir;
    initImageIO(nullptr);
    const QString parked = dir.filePath(QStringLiteral("parked.tif"));
    {
        ZImage image(4, 4, ZImage::RGB, 8, true);
        image.writeCache(parked);
    }
    auto* cache = new ImageCache;
    cache->insert(0, new ZImage(8, 8, ZImage::RGB, 8));
    cache->insert(1, new ZImage(2, 2, ZImage::Grey, 8));
    cache->addTemporaryFile(parked);
    cache->addTemporaryFile(QString());
    EXPECT_EQ(cache->itemCount(), 2);
    imageIOContext().registry->caches.insert(QStringLiteral("/pictures/b.jpg"), cache);
    ASSERT_TRUE(QFileInfo::exists(parked));
    exitImageIO();
    EXPECT_FALSE(QFileInfo::exists(parked));
    EXPECT_EQ(imageIOContext().registry, nullptr);
}

TEST(ImageLibrary, CacheClearDeletesItsItems)
{
    ImageCache cache;
    cache.insert(3, new ZImage(4, 4, ZImage::RGB, 8));
    cache.insert(3, new ZImage(5, 5, ZImage::RGB, 8));  // replaces (and deletes) the first
    EXPECT_EQ(cache.item(3)->width(), 5);
    cache.clear();
    EXPECT_EQ(cache.itemCount(), 0);
    EXPECT_EQ(cache.item(3), nullptr);
}

TEST(ImageLibrary, DataFilesComeFromTheResources)
{
    initImageIO(nullptr);
    for (const QString& name : {QStringLiteral("Data:cameras.txt"), QStringLiteral("Data:lensid.txt")}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << name.toStdString();
        EXPECT_TRUE(QFileInfo(file).absoluteFilePath().startsWith(QStringLiteral(":/Data/")));
        // Every data line has the field count its database takes.
        QTextStream in(&file);
        int dataLines = 0;
        const bool cameras = name.contains(QStringLiteral("cameras"));
        while (!in.atEnd()) {
            const QString line = in.readLine().section(QLatin1Char('#'), 0, 0);
            if (line.trimmed().isEmpty())
                continue;
            ++dataLines;
            const QStringList fields = line.split(QLatin1Char(';'));
            if (cameras) {
                ASSERT_EQ(fields.size(), 3) << line.toStdString();
                bool ok = false;
                fields[2].trimmed().toFloat(&ok);
                EXPECT_TRUE(ok) << line.toStdString();
            } else {
                EXPECT_TRUE(fields.size() == 3 || fields.size() == 4) << line.toStdString();
            }
        }
        EXPECT_GE(dataLines, 4);
    }
    exitImageIO();
}
