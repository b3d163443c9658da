/*
 * Moves the image-load options between stored settings, the process-wide record and the decoder's
 * parameters. The three load methods differ just in the reader they build; each hands it to
 * read(), which overlays the stored values on those of current(). save() writes under the same key
 * constants, so read() can pick its values up again. defaultLoadParams() takes the raw options
 * from current(), so values loaded into some other record do not reach it.
 */
#include "records/ImageLoadOptions.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZImageLibrary.h"
#include "ZSettingsManager.h"

namespace {

// read() and save() share these names: after a change to one, values stored under the old name are
// no longer found and the option keeps its starting value.
const QString kExifMode = QStringLiteral("image/exifMode");
const QString kExifDefaultFocal = QStringLiteral("image/exifDefaultFocal35mm");
const QString kExifDefaultLens = QStringLiteral("image/exifDefaultLensModel");
const QString kExifForcedFocal = QStringLiteral("image/exifForcedFocal35mm");
const QString kExifForcedK1 = QStringLiteral("image/exifForcedK1");
const QString kExifForcedK2 = QStringLiteral("image/exifForcedK2");
const QString kExifForcedK3 = QStringLiteral("image/exifForcedK3");
const QString kExifForcedLens = QStringLiteral("image/exifForcedLensModel");
const QString kRawAutoBalance = QStringLiteral("image/rawUseAutomaticBalance");
const QString kRawCameraBalance = QStringLiteral("image/rawUseCameraBalance");
const QString kRawHighlight = QStringLiteral("image/rawHighlight");
const QString kRawAutoBright = QStringLiteral("image/rawAutoBright");
const QString kRawGamma = QStringLiteral("image/rawGamma");
const QString kRawBrightness = QStringLiteral("image/rawBrightness");
const QString kRawRedScaling = QStringLiteral("image/rawRedScaling");
const QString kRawBlueScaling = QStringLiteral("image/rawBlueScaling");

// Widening a float to double and narrowing it back is exact, so a default such as 2.2f that the
// reader hands back returns as the same float.
float readFloat(KernelSettingsReader& reader, const QString& key, float value)
{
    return float(reader.getDouble(key, double(value)));
}

} // namespace

ImageLoadSettings::ImageLoadSettings() : sideFileExtensions({QStringLiteral(".THM")}) {}

const ImageLoadSettings& ImageLoadSettings::current()
{
    // The pointer is tested on every call, so the process-wide record is used as soon as it is
    // set; a reference taken earlier to the fallback does not switch over.
    if (const ImageLoadSettings* settings = imageIOContext().loadSettings)
        return *settings;
    // Built once, by the first call that gets here; C++ makes this initialisation thread-safe.
    static const ImageLoadSettings defaults;
    return defaults;
}

void ImageLoadSettings::read(KernelSettingsReader& reader)
{
    const ImageLoadSettings& shared = current();
    // The process-wide record loading itself has nothing to copy. Any other record loses its
    // earlier values here, preview limits and side-file list included, so set those after loading.
    if (&shared != this)
        *this = shared;
    exifMode = reader.getInt(kExifMode, exifMode);
    exifDefaultFocal35mm = readFloat(reader, kExifDefaultFocal, exifDefaultFocal35mm);
    exifDefaultLensModel = reader.getInt(kExifDefaultLens, exifDefaultLensModel);
    exifForcedFocal35mm = readFloat(reader, kExifForcedFocal, exifForcedFocal35mm);
    exifForcedK1 = readFloat(reader, kExifForcedK1, exifForcedK1);
    exifForcedK2 = readFloat(reader, kExifForcedK2, exifForcedK2);
    exifForcedK3 = readFloat(reader, kExifForcedK3, exifForcedK3);
    exifForcedLensModel = reader.getInt(kExifForcedLens, exifForcedLensModel);
    rawUseAutomaticBalance = reader.getBool(kRawAutoBalance, rawUseAutomaticBalance);
    rawUseCameraBalance = reader.getBool(kRawCameraBalance, rawUseCameraBalance);
    rawHighlight = reader.getInt(kRawHighlight, rawHighlight);
    rawAutoBright = reader.getBool(kRawAutoBright, rawAutoBright);
    rawGamma = readFloat(reader, kRawGamma, rawGamma);
    rawBrightness = readFloat(reader, kRawBrightness, rawBrightness);
    rawRedScaling = readFloat(reader, kRawRedScaling, rawRedScaling);
    rawBlueScaling = readFloat(reader, kRawBlueScaling, rawBlueScaling);
}

void ImageLoadSettings::loadSettings(ZSettingsManager& manager)
{
    ZSRFromZSettingsManager reader(manager);
    read(reader);
}

void ImageLoadSettings::loadFromHash(const QHash<QString, QVariant>& hash)
{
    ZSRFromQHash reader(hash);
    read(reader);
}

void ImageLoadSettings::loadFromXmlFile(const QString& path)
{
    ZSRFromXMLFile reader(path);
    read(reader);
}

void ImageLoadSettings::save(KernelSettingsWriter& writer) const
{
    writer.setValue(kExifMode, QVariant(exifMode));
    writer.setValue(kExifDefaultFocal, QVariant(exifDefaultFocal35mm));
    writer.setValue(kExifDefaultLens, QVariant(exifDefaultLensModel));
    writer.setValue(kExifForcedFocal, QVariant(exifForcedFocal35mm));
    writer.setValue(kExifForcedK1, QVariant(exifForcedK1));
    writer.setValue(kExifForcedK2, QVariant(exifForcedK2));
    writer.setValue(kExifForcedK3, QVariant(exifForcedK3));
    writer.setValue(kExifForcedLens, QVariant(exifForcedLensModel));
    writer.setValue(kRawAutoBalance, QVariant(rawUseAutomaticBalance));
    writer.setValue(kRawCameraBalance, QVariant(rawUseCameraBalance));
    writer.setValue(kRawHighlight, QVariant(rawHighlight));
    writer.setValue(kRawAutoBright, QVariant(rawAutoBright));
    writer.setValue(kRawGamma, QVariant(rawGamma));
    writer.setValue(kRawBrightness, QVariant(rawBrightness));
    writer.setValue(kRawRedScaling, QVariant(rawRedScaling));
    writer.setValue(kRawBlueScaling, QVariant(rawBlueScaling));
}

bool ImageLoadSettings::isSideFile(const QString& path) const
{
    for (const QString& extension : sideFileExtensions) {
        // Every string ends with the empty string, so an empty entry would turn every path into a
        // side file. With ".THM" listed, "IMG_1.thm" matches and "IMG_1.thm.jpg" does not.
        if (!extension.isEmpty() && path.endsWith(extension, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void defaultLoadParams(zpic::LoadParams& params)
{
    // The layer's defaults go in first, so that the assignments below override them and not the
    // reverse.
    zpic::getDefaultLoadParams(params);
    const ImageLoadSettings& settings = ImageLoadSettings::current();
    params.raw.useAutoWhiteBalance = settings.rawUseAutomaticBalance ? 1 : 0;
    params.raw.useCameraWhiteBalance = settings.rawUseCameraBalance ? 1 : 0;
    // The cast keeps the low 8 bits: 0 to 255 pass unchanged, 257 would arrive as 1.
    params.raw.highlightMode = uint8_t(settings.rawHighlight);
    params.raw.autoBrightness = settings.rawAutoBright ? 1 : 0;
    params.raw.gamma = settings.rawGamma;
    params.raw.brightness = settings.rawBrightness;
    params.raw.redScaling = settings.rawRedScaling;
    params.raw.blueScaling = settings.rawBlueScaling;
}
