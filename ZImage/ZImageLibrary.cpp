/*
 * Keeps one reference-counted library state for the process, sets how much memory a decoded
 * picture may take, and turns picture-layer codes and save levels into texts and parameters.
 * initImageIO builds the shared objects or adopts a host's and records which it owns, so that the
 * last exitImageIO frees just those. The size checks compare decodedPictureBytes with
 * pictureMemoryBudget, which a self-built state also hands to the picture layer as a callback. The
 * failure texts draw on the picture layer's last reason, so they must be requested right after the
 * failed call.
 */
#include "ZImageLibrary.h"

#include "records/ImageCache.h"
#include "records/ImageLoadOptions.h"
#include "KernelContext.h"
#include "QuotedValue.h"
#include "ZException.h"
#include "ZPoolMemManager.h"
#include "ZSettingsManager.h"
#include "ZSystemInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

// Stands outside the namespaces because Q_INIT_RESOURCE declares an external function and does not
// work inside one.
static void registerImageResources()
{
    Q_INIT_RESOURCE(ZImage);
}

namespace {

// owner covers the load settings and the picture layer; ownsCache is separate because a state
// adopted from a host without a cache still owns the cache made for it.
struct LibraryState
{
    ImageIOContext context;
    int references = 0;
    bool owner = false;
    bool ownsCache = false;
    std::mutex cacheMutex;
};

LibraryState& state()
{
    static LibraryState s;
    return s;
}

} // namespace

ImageIOContext& imageIOContext()
{
    return state().context;
}

bool imageIOOwnsState()
{
    return state().owner;
}

// Also works before initImageIO, and the lock lets simultaneous first callers get the same cache.
// The pointer must not be kept past a start-up that brings a host's cache or past the last
// exitImageIO, since both delete an owned cache.
ImageCache* sharedImageCache()
{
    LibraryState& s = state();
    std::lock_guard<std::mutex> guard(s.cacheMutex);
    if (!s.context.cache) {
        s.context.cache = new ImageCache;
        s.ownsCache = true;
    }
    return s.context.cache;
}

void initImageIO(ImageIOContext* shared)
{
    LibraryState& s = state();
    // A later call only counts; its shared argument is ignored.
    if (s.references > 0) {
        ++s.references;
        return;
    }

    registerImageResources();
    const QString dataRoot = QStringLiteral(":/Data");
    // exitImageIO leaves the search path in place, so a second start-up would otherwise add it
    // twice.
    if (!QDir::searchPaths(QStringLiteral("Data")).contains(dataRoot))
        QDir::addSearchPath(QStringLiteral("Data"), dataRoot);

    if (shared) {
        initKernelContext(shared->kernel);
        s.context.loadSettings = shared->loadSettings;
        if (shared->cache && s.context.cache != shared->cache && s.ownsCache) {
            delete s.context.cache;  // made on first use before the start-up: the host's wins
            s.context.cache = nullptr;
            s.ownsCache = false;
        }
        if (shared->cache) {
            s.context.cache = shared->cache;
            s.ownsCache = false;
        }
        if (!s.context.cache) {
            try {
                s.context.cache = new ImageCache;
            } catch (...) {
                // The count is still 0 here, so exitImageIO would do nothing; the kernel reference
                // has to be given back on the spot.
                releaseKernelContext();
                throw;
            }
            s.ownsCache = true;
        }
        s.owner = false;
    } else {
        initKernelContext(nullptr);
        // Both objects stay in locals until both exist, so a failed allocation leaves the state
        // untouched. A cache made earlier by sharedImageCache is reused, not replaced.
        ImageLoadSettings* settings = nullptr;
        ImageCache* cache = nullptr;
        try {
            settings = new ImageLoadSettings;
            cache = s.context.cache ? s.context.cache : new ImageCache;
        } catch (...) {
            delete settings;
            releaseKernelContext();
            throw;
        }
        zpic::initLibrary();
        readPictureMemorySetting(globalSettingsManager());
        // The picture layer bounds every picture it decodes by the same budget as the records.
        zpic::setPictureBudget([]() -> int64_t { return pictureMemoryBudget(); });
        s.context.loadSettings = settings;
        s.context.cache = cache;
        s.ownsCache = true;
        s.owner = true;
    }
    s.context.kernel = &kernelContext();
    // Set last, so that a start-up that throws leaves the count at 0 and can be tried again.
    s.references = 1;
}

void exitImageIO()
{
    LibraryState& s = state();
    if (s.references == 0)
        return;
    if (--s.references > 0)
        return;

    if (s.ownsCache) {
        // The cache's temporary files are removed before the kernel context (and with it the
        // temporary folders) goes away.
        delete s.context.cache;
    }
    // Load settings adopted from a host are left alone. The budget callback is taken back before
    // the picture layer ends.
    if (s.owner) {
        delete s.context.loadSettings;
        zpic::setPictureBudget(nullptr);
        zpic::exitLibrary();
    }
    s.context = ImageIOContext();
    s.owner = false;
    s.ownsCache = false;
    releaseKernelContext();
}

QString gflErrorName(int code)
{
    switch (code) {
    case 0: return QStringLiteral("GFL_NO_ERROR");
    case 1: return QStringLiteral("GFL_ERROR_FILE_OPEN");
    case 2: return QStringLiteral("GFL_ERROR_FILE_READ");
    case 3: return QStringLiteral("GFL_ERROR_FILE_CREATE");
    case 4: return QStringLiteral("GFL_ERROR_FILE_WRITE");
    case 5: return QStringLiteral("GFL_ERROR_NO_MEMORY");
    case 6: return QStringLiteral("GFL_ERROR_UNKNOWN_FORMAT");
    case 7: return QStringLiteral("GFL_ERROR_BAD_BITMAP");
    case 10: return QStringLiteral("GFL_ERROR_BAD_FORMAT_INDEX");
    case 12: return QStringLiteral("GFL_ERROR_CODEC_UNAVAILABLE");
    case 50: return QStringLiteral("GFL_ERROR_BAD_PARAMETERS");
    default: return QStringLiteral("GFL_UNKNOWN_ERROR");
    }
}

namespace {

// 0 means that no fixed budget is set. Relaxed order is enough for both values, because no other
// data is published through them.
std::atomic<qint64> setBudget{0};
std::atomic<qint64> beyondPoolSetting{zpic::kDefaultPictureBudget};

} // namespace

const QString kPictureMemorySetting = QStringLiteral("image/pictureMemoryMiB");

// With a 2 GiB pool, a share of 512 MiB is raised to the default 1 GiB and gives 3 GiB, while a
// share of 4 GiB gives 6 GiB.
qint64 pictureBudgetFor(qint64 poolBytes, qint64 beyondPoolBytes)
{
    return std::max<qint64>(0, poolBytes) + std::max<qint64>(zpic::kDefaultPictureBudget, beyondPoolBytes);
}

void readPictureMemorySetting(ZSettingsManager& settings)
{
    // A missing or negative setting ends up as 0, which pictureBudgetFor lifts to the default. The
    // shift turns MiB into bytes.
    const qint64 mib = settings.contains(kPictureMemorySetting) ? settings.getInt(kPictureMemorySetting, 0) : 0;
    // Up to 2^31 MiB: beyond any machine's memory, and no overflow below.
    beyondPoolSetting.store(std::clamp<qint64>(mib, 0, qint64(1) << 31) << 20, std::memory_order_relaxed);
}

qint64 pictureMemoryBudget()
{
    // A fixed budget replaces the whole sum, pool included, and may lie below the default.
    const qint64 set = setBudget.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    const ZPoolMemManager* pool = ZPoolMemManager::instance();
    return pictureBudgetFor(pool ? pool->memorySize() : 0, beyondPoolSetting.load(std::memory_order_relaxed));
}

void setPictureMemoryBudget(qint64 bytes)
{
    setBudget.store(std::max<qint64>(0, bytes), std::memory_order_relaxed);
}

qint64 decodedPictureBytes(qint64 width, qint64 height, int components, int bits)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Bits round up to whole bytes: 12 bits take (12 + 7) / 8 = 2. A 6000 x 4000 picture with 3
    // such samples needs 144,000,000 bytes.
    const qint64 sampleBytes = std::max(1, (std::min(bits, 64) + 7) / 8);
    const qint64 pixelBytes = qint64(std::clamp(components, 1, 1 << 16)) * sampleBytes;
    // Capping each side at 2^31 keeps the product at 2^62 or less, which fits qint64; the division
    // below then tests the last multiplication before it is made.
    const qint64 pixels = std::min<qint64>(width, qint64(1) << 31) * std::min<qint64>(height, qint64(1) << 31);
    // Beyond what 64 bits count: more than any budget in any case.
    if (pixels > std::numeric_limits<qint64>::max() / pixelBytes)
        return std::numeric_limits<qint64>::max();
    return pixels * pixelBytes;
}

QString pictureSizeProblem(const QString& path, qint64 width, qint64 height, int components, int bits)
{
    const qint64 budget = pictureMemoryBudget();
    const qint64 bytes = decodedPictureBytes(width, height, components, bits);
    // A picture of exactly the budget's size still fits. pictureSizeReason applies the same test,
    // and the two must stay in step.
    if (budget < 0 || bytes <= budget)
        return QString();
    return QCoreApplication::translate("ZException",
                                       "The picture \"%1\" is %2 x %3 pixels: decoded it needs %4, more than the "
                                       "memory this computer has for one picture (%5). It is not read.")
        .arg(quotedValue(QFileInfo(path).absoluteFilePath()))
        .arg(width)
        .arg(height)
        .arg(ZSystemInfo::sizeText(quint64(bytes)))
        .arg(ZSystemInfo::sizeText(quint64(budget)));
}

QString pictureSizeReason(qint64 width, qint64 height, int components, int bits)
{
    const qint64 budget = pictureMemoryBudget();
    const qint64 bytes = decodedPictureBytes(width, height, components, bits);
    if (budget < 0 || bytes <= budget)
        return QString();
    return QCoreApplication::translate("ZException",
                                       "it is %1 x %2 pixels: decoded it needs %3, more than the memory this "
                                       "computer has for one picture (%4)")
        .arg(width)
        .arg(height)
        .arg(ZSystemInfo::sizeText(quint64(bytes)))
        .arg(ZSystemInfo::sizeText(quint64(budget)));
}

QString pictureFailureReason(int code)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("ZException", text); };
    // Success is settled before the reader's text is fetched, so a reason left by an earlier
    // failure is not reported for it.
    if (code == zpic::Ok)
        return QString();
    // The reader's own words, when it said why; a long text stays a line.
    const std::string reader = zpic::lastFailureReason();
    if (!reader.empty())
        return quotedValue(QString::fromUtf8(reader.data(), int(reader.size())).simplified(), 400);
    switch (code) {
    case zpic::Ok: return QString();
    case zpic::ErrFileOpen: return tr("the file cannot be opened");
    case zpic::ErrFileRead: return tr("the file cannot be read");
    case zpic::ErrNoMemory: return tr("there is not enough memory to read it");
    case zpic::ErrUnknownFormat: return tr("it is damaged or not a format the program reads");
    case zpic::ErrBadBitmap: return tr("its picture cannot be decoded");
    case zpic::ErrCodecUnavailable: return tr("the picture reader could not be loaded");
    default: return tr("the picture reader refuses it (%1)").arg(gflErrorName(code));
    }
}

// Returns on code 0, so callers can pass every result through without testing it first.
void throwGflError(int code, const QString& path, const QString& location)
{
    if (code == 0)
        return;
    QString message = QCoreApplication::translate("ZException", "Error GFL : \"%1\"").arg(gflErrorName(code));
    if (!path.isEmpty()) {
        message += QLatin1Char('\n');
        message += QCoreApplication::translate("ZException", "File : \"%1\"").arg(quotedValue(QFileInfo(path).absoluteFilePath()));
    }
    // Why the reader refused the file, when it said so (a write's failure is told by its code).
    if (code != zpic::ErrFileCreate && code != zpic::ErrFileWrite && !zpic::lastFailureReason().empty()) {
        message += QLatin1Char('\n');
        message += pictureFailureReason(code);
    }
    throw ZException(message, location);
}

// Only the bare name is matched: "JPG" becomes "jpeg", but ".jpg" keeps its dot and is merely
// lower-cased.
QString mapFormatName(const QString& format)
{
    const QString name = format.toLower();
    if (name == QLatin1String("jpg"))
        return QStringLiteral("jpeg");
    if (name == QLatin1String("tif"))
        return QStringLiteral("tiff");
    if (name == QLatin1String("hdr"))
        return QStringLiteral("hdri");
    return name;
}

zpic::SaveParams saveParamsFor(const QString& format, int level)
{
    zpic::SaveParams params;
    // The defaults must come first, because level -1 and formats without a level rely on them.
    zpic::getDefaultSaveParams(params);
    applySaveLevel(format, level, params);
    params.formatIndex = zpic::formatIndexByName(format.toLocal8Bit().constData());
    return params;
}

// Names are compared exactly, so an unmapped "jpg" would leave params unchanged. For jpeg, levels
// 0 to 12 span quality 4 to 100 in steps of 8, so level 10 gives 84. For exr, level 3 gives 2 and
// level 9 gives 4.
void applySaveLevel(const QString& format, int level, zpic::SaveParams& params)
{
    if (level == -1)
        return;
    if (format == QLatin1String("jpeg")) {
        params.quality = int16_t(level * 8 + 4);
    } else if (format == QLatin1String("png")) {
        params.compression = int16_t(level);
    } else if (format == QLatin1String("tiff")) {
        params.compression = int16_t(level == 2 ? 2 : level == 3 ? 4 : 0);
    } else if (format == QLatin1String("hdri") || format == QLatin1String("psd")) {
        params.compression = int16_t(level);
    } else if (format == QLatin1String("exr")) {
        params.compression = int16_t(level >= 1 && level <= 8 ? level - 1 : 4);
    }
}
