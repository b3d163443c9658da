#pragma once
// The options that steer how input pictures are read: preview limits, the EXIF focal-length
// mode, camera-raw decoding and the camera side files that are not pictures; and the load
// parameters every picture load of the process starts from.
//
// One process-wide record (imageIOContext().loadSettings) is made when the image library starts
// and only read afterwards, without a lock, from every thread that reads pictures.

#include "ZPicFiles.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

class KernelSettingsReader;
class KernelSettingsWriter;
class ZSettingsManager;

class ImageLoadSettings
{
public:
    ImageLoadSettings();

    int previewMaxWidth = 128;
    int previewMaxHeight = 128;
    // 0 EXIF values only; 1 defaults for pictures without EXIF focal information; 2 forced
    // values for every picture.
    int exifMode = 0;
    float exifDefaultFocal35mm = 50.0f;
    int exifDefaultLensModel = 0;  // 0 standard, 1 fisheye, 2 equirectangular
    float exifForcedFocal35mm = 50.0f;
    float exifForcedK1 = 0.0f;
    float exifForcedK2 = 0.0f;
    float exifForcedK3 = 0.0f;
    int exifForcedLensModel = 0;
    bool rawUseAutomaticBalance = false;
    bool rawUseCameraBalance = true;
    int rawHighlight = 0;          // handed to the decoder as an 8-bit value
    bool rawAutoBright = false;
    float rawGamma = 2.2f;
    float rawBrightness = 2.5f;
    float rawRedScaling = 1.0f;
    float rawBlueScaling = 1.0f;
    // File-name endings (compared without regard to case) of camera side files.
    QStringList sideFileExtensions;

    // Starts from a copy of the process-wide record, then reads the "image/" keys with the
    // current values as defaults. The preview limits and the side-file list have no keys.
    void read(KernelSettingsReader& reader);
    void loadSettings(ZSettingsManager& manager);
    void loadFromHash(const QHash<QString, QVariant>& hash);
    void loadFromXmlFile(const QString& path);
    // Writes the sixteen "image/" keys.
    void save(KernelSettingsWriter& writer) const;

    // True when path ends, ignoring case, with one of the side-file extensions.
    bool isSideFile(const QString& path) const;

    // The process-wide record, or a record of the defaults while the image library is not
    // started.
    static const ImageLoadSettings& current();
};

// The picture layer's default load parameters with the raw-decoding options of the process-wide
// record.
void defaultLoadParams(zpic::LoadParams& params);
