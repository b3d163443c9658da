#pragma once
// The record of one input picture file: path, size and sample format, what the file says about
// itself, the lens values that belong to the picture, a thumbnail and a small 8-bit preview.
//
// The record never holds the full pixels: consumers borrow the picture at a size they choose with
// Lock and give it back with Unlock; the pixels live in the shared picture cache (ImageCache),
// keyed by cacheKey. ZIImageDef is the interface of that borrowing, which a record whose pixels
// come from elsewhere (a video decoder) implements too.

#include "camera/CameraMatching.h"
#include "records/PictureInfo.h"
#include "records/PictureMetadata.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

class CameraProperties;
class LensIDProperties;
class QPixmap;
class ZImage;
namespace zpic {
struct ExifBlock;
struct ExifTextEntry;
struct FileInformation;
}

class ZIImageDef
{
public:
    virtual ~ZIImageDef() = default;
    virtual QPixmap* Thumbnail() = 0;
    virtual QString FilePath() const = 0;
    virtual QString FileName() const = 0;
    virtual QString FolderPath() const = 0;
    virtual int Height() const = 0;
    virtual int Width() const = 0;
    virtual int ComponentsPerPixel() const = 0;
    virtual int BitsPerComponent() const = 0;
    virtual bool HasExifValues() const = 0;
    virtual bool HasIccProfile() const = 0;
    virtual bool IsRaw() const = 0;
    virtual float Focal35mm() const = 0;
    virtual int LensModel() const = 0;
    virtual qint64 DateTime() const = 0;
    virtual float ExposureValue() const = 0;
    // The picture at width x height, with the file's sample depth (fullDepth) or 8 bits; valid
    // until the matching Unlock.
    virtual ZImage* Lock(int width, int height, bool fullDepth) = 0;
    // Gives back one lock of that size. Locks of one size held at once across a refresh of the
    // picture are on two images the size cannot tell apart: neither is freed until each of
    // those locks is given back (giving the image back frees it at once).
    virtual void Unlock(int width, int height, bool fullDepth) = 0;
    virtual ZImage* LockFullSize(bool fullDepth) = 0;
    virtual void UnlockFullSize(bool fullDepth) = 0;
    // Gives back exactly the lock that handed out image (by Lock or LockFullSize); nothing for
    // an image no lock handed out. (Last, so that the slots of the older operations stay.)
    virtual void Unlock(const ZImage* image) = 0;
};

#define ZIImageDef_iid "ZIImageDef"
Q_DECLARE_INTERFACE(ZIImageDef, ZIImageDef_iid)

class ImageDef : public QObject, public ZIImageDef
{
    Q_OBJECT
    Q_INTERFACES(ZIImageDef)
public:
    ImageDef();
    // An empty record assigned from other; the cache key is taken along, so the copy shares the
    // source's cache entry and never another file's.
    ImageDef(const ImageDef& other);
    ~ImageDef() override;
    // Copies the record except metadata, cacheKey and the thumbnail pixmap.
    ImageDef& operator=(const ImageDef& other);

    QString FilePath() const override { return filePath; }
    QString FileName() const override;
    QString FolderPath() const override;
    int Height() const override { return height; }
    int Width() const override { return width; }
    int ComponentsPerPixel() const override { return componentsPerPixel; }
    int BitsPerComponent() const override { return bitsPerComponent; }
    bool HasExifValues() const override { return hasExifValues; }
    bool HasIccProfile() const override { return hasIccProfile; }
    bool IsRaw() const override { return isRaw; }
    // The pixmap is made from thumbnailImage on the first call, which then empties the image.
    QPixmap* Thumbnail() override;
    float Focal35mm() const override { return hasExifValues ? float(info.focal35mm) : 0.0f; }
    qint64 DateTime() const override { return hasExifValues ? info.dateTime : 0; }
    float ExposureValue() const override { return hasExifValues ? float(info.exposureValue) : 0.0f; }
    int LensModel() const override { return lensModel; }
    ZImage* Lock(int width, int height, bool fullDepth) override;
    void Unlock(int width, int height, bool fullDepth) override;
    void Unlock(const ZImage* image) override;
    ZImage* LockFullSize(bool fullDepth) override;
    void UnlockFullSize(bool fullDepth) override;

    // Clears the file values and applies the EXIF mode of the loading options.
    void Reset();
    // The 8-bit preview, made through the cache on the first call.
    ZImage* lockPreview();
    // Makes the preview from a locked picture (run under the cache mutex).
    void SetPreviewFrom(const ZImage& image);
    // Frees the cached images of the picture that no one holds.
    void uncache();
    bool IsCached(int width, int height, bool fullDepth);
    // Text table of the EXIF entries of the file.
    QString DumpExif() const;
    qint64 MemorySize() const;

    // The power of two (1 to 32) by which the preview of a width x height picture is reduced.
    static int previewFactor(int width, int height);

    // Fills the picture information, hasExifValues and exifText of record from the EXIF entries
    // as texts and their raw chain (either may be null).
    static void ReadExif(ImageDef& record, const std::vector<zpic::ExifTextEntry>* list, const zpic::ExifBlock* chain);

    // Reads the picture information of a file (without decoding its pixels; in thumbnail mode
    // with a thumbnail and a first preview) into a new record owned by the caller. False for a
    // side file, an unreadable file or a colour layout that cannot be processed.
    static bool ReadInfo(const QString& path, ImageDef*& out, bool thumbnailMode);
    // Whether the colour layout a file's header gives can be processed (Lab, CMYK, tiled TIFF
    // and component counts other than 3 or 4 cannot, except 3-or-more-component Photoshop
    // files); a refused grey picture adds its line to the picture warnings.
    static bool AcceptsLayout(const QString& path, const zpic::FileInformation& info);
    // Replaces the picture information by the given one, which counts as EXIF values.
    void SetInfo(const PictureInfo& value);
    // Reads the file anew, keeping the six lens values; false (and nothing changed) when the
    // file cannot be read.
    bool refresh();

    // The live record registered for path, or a new one read from the file and registered.
    static bool fromPath(const QString& path, ImageDef*& out, bool thumbnailMode);
    // The record fromPath gives for path, held for a user that keeps the records it takes and
    // releases them when it is done. The registry hands every asker of a path the record it
    // already has, so a file taken twice (a script named twice, one picture in two lists) is
    // one record: each hold on it is counted, and the last hold to go releases it (Release).
    // Null, with lastReadRefusal set, when fromPath refuses the file.
    static std::shared_ptr<ImageDef> hold(const QString& path, bool thumbnailMode);
    // Why the last ReadInfo or fromPath of this thread refused its file, in words ("the file
    // does not exist", the picture reader's reason, the size that is too large, a colour layout
    // that cannot be processed); empty after one that succeeded.
    static QString lastReadRefusal();
    static ImageDef* FindRegistered(const QString& path);
    // Drops the record's cache entry and destroys the record (its only owner calls it).
    static void Release(ImageDef* record);
    static void ReleasePath(const QString& path);
    // The file exists and a reader takes its extension.
    static bool IsPictureFile(const QString& path);

    // The process-wide camera and lens databases (loaded on first use).
    static CameraProperties& cameraDatabase();
    static LensIDProperties& lensDatabase();
    // Lens type of the lens database for the maker and lens identifier; -1 for none or several.
    static int lensTypeOf(const QString& maker, const QString& lensId);
    // Warnings of the picture reader (refused grey pictures), one line each.
    static QString pictureWarnings();
    static void appendPictureWarning(const QString& line);
    static void clearPictureWarnings();

    QString filePath;
    int height = 0;
    int width = 0;
    int componentsPerPixel = 0;
    int bitsPerComponent = 0;
    bool hasExifValues = false;
    PictureInfo info;
    QString exifText;
    bool hasIccProfile = false;
    bool hasIptc = false;
    bool hasXmp = false;
    bool isRaw = false;
    bool isHdr = false;
    PictureMetadata metadata;
    int lensModel = 0;          // 0 standard, 1 fisheye, 2 equirectangular, 3 flat
    double fisheyeRadius = 0.0;
    double fisheyeCoffX = 0.0;
    double fisheyeCoffY = 0.0;
    double lensAux = 0.0;
    quint32 lensAuxInt = 0;
    QImage thumbnailImage;
    std::unique_ptr<QPixmap> thumbnailPixmap;
    bool previewReady = false;
    std::unique_ptr<ZImage> preview;
    QString cacheKey;

    // Camera grouping of fisheye pictures: confidence of the image circle (0.2 when none was
    // found, 1.0 for one set by hand) and the camera number.
    double fisheyeCircleConfidence = 0.2;
    int cameraIndex = -1;

private:
    ZImage* lockAt(int width, int height, bool fullDepth, const QString& location);
    // fromPath, with one more hold on the record it gives (takeHold), counted where the record
    // is found or registered, so that no release can come in between.
    static bool lookUp(const QString& path, ImageDef*& out, bool thumbnailMode, bool takeHold);
    // Gives back one hold (hold); the last one releases the record.
    static void giveBack(ImageDef* record);

    // Holds taken on the record and not given back; changed under the cache mutex. Neither
    // copied nor assigned: they belong to this record object.
    int m_holds = 0;
};

// The record as the camera-grouping routines see it.
class ImageDefCameraRecord : public CameraPictureRecord
{
public:
    explicit ImageDefCameraRecord(ImageDef& picture) : m_picture(&picture) {}

    int width() const override { return m_picture->width; }
    int height() const override { return m_picture->height; }
    int lensModel() const override { return m_picture->lensModel; }
    double focal35mm() const override { return m_picture->hasExifValues ? m_picture->info.focal35mm : 0.0; }
    double fisheyeRadius() const override { return m_picture->fisheyeRadius; }
    double fisheyeCoffX() const override { return m_picture->fisheyeCoffX; }
    double fisheyeCoffY() const override { return m_picture->fisheyeCoffY; }
    double fisheyeCircleConfidence() const override { return m_picture->fisheyeCircleConfidence; }
    int cameraIndex() const override { return m_picture->cameraIndex; }
    void setFisheyeRadius(double radius) override { m_picture->fisheyeRadius = radius; }
    void setFisheyeCoffX(double offset) override { m_picture->fisheyeCoffX = offset; }
    void setFisheyeCoffY(double offset) override { m_picture->fisheyeCoffY = offset; }
    void setFisheyeCircleConfidence(double confidence) override { m_picture->fisheyeCircleConfidence = confidence; }
    void setCameraIndex(int index) override { m_picture->cameraIndex = index; }

    ImageDef* picture() const { return m_picture; }

private:
    ImageDef* m_picture;
};

// The text of an EXIF entry list as DumpExif renders it.
QString formatExifDump(const std::vector<zpic::ExifTextEntry>& entries);

// The number of an EXIF value text: n/d, a decimal number or an integer (0 when none).
float parseExifNumber(const char* text);
// Description of a TIFF or EXIF tag, "NA" when unknown.
QString exifTagDescription(int tag);
