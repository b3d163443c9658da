#pragma once
// The in-memory picture of the system.
//
// A ZImage is a thin owner of one bitmap record of the picture layer (zpic::Bitmap): one
// rectangular raster of 1, 3 or 4 interleaved channels of unsigned 8-bit, unsigned 16-bit or
// 32-bit float samples. It either owns its pixel buffer or wraps a buffer that belongs to
// somebody else (a block of a cached image, a decoder's frame, an encoder's frame) with that
// buffer's own line stride.
//
// Pixel routines read the record directly: sample c of pixel x in line y sits at
//     data + y * bytesPerLine + x * bytesPerPixel + c * (bitsPerComponent / 8)
// and lines are always stepped by bytesPerLine, never by width * bytesPerPixel.
//
// Errors are ZException values with the untranslated messages "Invalid Bitmap",
// "Invalid Parameter" and "Not enough memory".

#include "ZPicBitmap.h"

#include <QString>

#include <cstddef>
#include <cstdint>

class QColor;
class QImage;
class QPixmap;
class QString;
struct FloatPlane;

class ZImage
{
public:
    // Layout codes the system creates (the picture readers may deliver the other codes of
    // zpic::LayoutCode).
    enum Layout : int {
        Grey = zpic::LayoutGrey,
        RGB = zpic::LayoutRGB,
        RGBA = zpic::LayoutRGBA,
        Palette = zpic::LayoutPalette,
    };

    // Tone curves of applyCurve and normalizeFloat.
    enum Curve : int {
        CurvePow16 = 0,   // v^1.6
        CurvePow22 = 1,   // v^2.2
        CurveLinear = 2,  // v
        CurveLog10 = 3,   // log10(v + 1e-10)
    };

    ZImage();
    ZImage(int width, int height, int layout, int bits, bool zeroFill = false, void* data = nullptr,
           int stride = 0);
    ZImage(const ZImage& other);               // deep copy (copyFrom)
    explicit ZImage(const QImage& image);     // fromQImage
    ZImage& operator=(const ZImage& other);    // deep copy (copyFrom)
    ~ZImage();

    // ---- record --------------------------------------------------------------------------

    // Gives the image the requested geometry.
    //
    // With data null the image owns a new buffer whose lines are padded to 4 bytes (stride is
    // ignored); with data not null it wraps data, whose lines are stride bytes apart, and never
    // frees it. zeroFill clears the whole buffer (padding included), also a wrapped one.
    //
    // Reuse: when the image already holds a bitmap of the same width, height, layout and bits
    // and data is null, the call keeps the present header and buffer (clearing it on zeroFill)
    // and does nothing else. This holds for a wrapping image too: it keeps wrapping its outside
    // buffer. Callers that refill one image frame after frame rely on this, and so do toQImage
    // and the preview builders, which wrap a target buffer and then convertTo() into the
    // wrapper so that the conversion writes straight into that buffer.
    //
    // Errors: an unknown layout code, bits other than 8, 16 or 32, a negative size, or a
    // wrapped stride shorter than one line of pixels: "Invalid Parameter"; no memory:
    // "Not enough memory". After an error the image is empty.
    void allocate(int width, int height, int layout, int bits, bool zeroFill = false,
                  void* data = nullptr, int stride = 0);
    // Frees the header (and the buffer when owned); the image becomes empty.
    void release();
    // Makes this image an owning deep copy of source, with the source's stride, name and
    // offsets; comment and metadata are not copied. An empty source empties this image.
    void copyFrom(const ZImage& source);
    // Sets every byte of the buffer (padding included) to 0. Empty image: "Invalid Bitmap".
    void clear();

    bool isEmpty() const { return bitmap == nullptr; }
    // These accessors read the header without a test: only for an image that holds a bitmap.
    int width() const { return bitmap->width; }
    int height() const { return bitmap->height; }
    uint16_t bitmapType() const { return bitmap->type; }
    int bitsPerComponent() const { return bitmap->bitsPerComponent; }
    int componentsPerPixel() const { return bitmap->componentsPerPixel; }
    int bytesPerPixel() const { return bitmap->bytesPerPixel; }
    uint32_t bytesPerLine() const { return bitmap->bytesPerLine; }
    uint8_t* data() const { return bitmap->data; }
    uint8_t* line(int y) const { return bitmap->data + std::size_t(y) * bitmap->bytesPerLine; }

    // Stores dpi (truncated to 16 bits) as both resolutions; a picture saved afterwards
    // carries it. Empty image: "Invalid Bitmap". setDpi is the same operation.
    void setResolution(int dpi);
    void setDpi(int dpi) { setResolution(dpi); }
    // Verdict on the samples of a float image: 0 sound, 1 a sample above 1e9 (or +inf),
    // -1 a negative sample, 2 a NaN; the first failing sample decides. Only for an image that
    // holds 32-bit samples.
    int checkFloatSamples() const;
    // Limits the alpha channel of an RGBA image to the sample range (0 to 1 for float; integer
    // samples are always in range). No bitmap or not RGBA: "Invalid Bitmap".
    void clampChannel();

    // ---- copy and conversion ---------------------------------------------------------------

    // Copies the w x h rectangle at (x, y) of source to (dstX, dstY) of destination, converting
    // layout (grey, RGB, RGBA) and sample type (8, 16, float) on the way. The rectangle must lie
    // inside both images; only its pixels of the destination are written.
    static void copyRect(const ZImage& source, int x, int y, int w, int h, ZImage& destination,
                         int dstX, int dstY);
    // Allocates destination at this image's size in the requested layout and bits (reusing it
    // when the geometry already matches) and converts the whole image into it. Converting
    // into the image itself is refused before anything is touched.
    void convertTo(ZImage& destination, int layout, int bits) const;
    // Copies this image to (x, y) of destination, clipped to the destination.
    void pasteInto(ZImage& destination, int x, int y) const;
    // Destination becomes an owning grey image of the given bits holding one channel
    // (0, 1, 2 = R, G, B; 3 = alpha; a grey image has only channel 0).
    void extractChannel(ZImage& destination, int bits, int channel) const;
    void extractAlpha(ZImage& destination, int bits) const;
    // Writes the grey source, converted to this image's sample type, into one channel.
    void insertChannel(const ZImage& source, int channel);
    void insertAlpha(const ZImage& source);

    // ---- compositing, Qt bridges, arithmetic -----------------------------------------------

    // Composites this image at (x, y) of destination, clipped: an RGBA source by its straight
    // alpha ("over"), a source without alpha by replacing the covered pixels. The
    // destination's own alpha is never written.
    void BlendTo(ZImage& destination, int x, int y) const;

    // Accepts QImage::Format_RGB32 and Format_ARGB32 only; becomes 8-bit RGBA.
    void fromQImage(const QImage& image);
    // Destination becomes a Format_ARGB32 copy of this image (converted to 8-bit RGBA); an
    // empty image leaves the destination unchanged.
    void toQImage(QImage& destination) const;
    void toQPixmap(QPixmap& destination) const;

    // Sample-wise arithmetic with an image of the same size, layout and bits (8 or 32 bits):
    // integer results saturate to the sample range.
    void subtract(const ZImage& other);
    void add(const ZImage& other);
    void multiply(const ZImage& other);   // 8-bit: a * b / 256, rounded to nearest even
    // Multiplies the colour samples by factor (rounded to nearest even and saturated for
    // integer samples); alpha is left unchanged, so scale(1.0) changes nothing.
    void scale(float factor);

    // ---- grey planes, resizing, alpha, high dynamic range ----------------------------------

    // Grey values 0 to 255 of the image into a plane of the image's size.
    void toGrey(FloatPlane& destination) const;
    // Destination becomes this image resampled to width x height (same layout and bits):
    // bilinear when a side grows, area average when no side grows.
    void resizeTo(ZImage& destination, int width, int height) const;
    void resize(int width, int height);
    // RGBA: every alpha sample above 0 becomes fully opaque.
    void binarizeAlpha();
    // Float images: widens [minimum, maximum] to the luminances (0.3 R + 0.4 G + 0.3 B) not
    // below 1e-9; reset starts from (1e9, -1e9). Transparent RGBA pixels are skipped.
    void luminanceRange(float& minimum, float& maximum, bool reset) const;
    // Float images: maps the samples through the curve between the luminance range's ends.
    void normalizeFloat(int curve);
    // Float images: v = (f(v) - f(minimum)) / (f(maximum) - f(minimum)) on every colour sample
    // (alpha untouched); an empty or flat range leaves the samples unchanged.
    void applyCurve(int curve, float minimum, float maximum);
    // RGBA: undoes a premultiplication by alpha.
    void scaleByAlpha();
    // RGBA times a grey mask of the same size and bits, into alpha.
    void multiplyAlphaByMask(const ZImage& mask);
    // Grey float images: Gaussian blur into destination.
    void gaussianBlur(ZImage& destination, float sigma) const;

    // ---- analysis toolbox (ZAlphaBounds, ZFisheyeCircle, ZCircleMask, ZImageAdjust, ZSharpen) --

    // Float RGBA: a large axis-aligned rectangle inside the covered (alpha != 0) area, found by
    // cutting the corners with lines of 70 slopes. An image without a bitmap leaves the outputs
    // untouched; an uncovered image gives (0, 0, 0, 0).
    void alphaBounds(float* xMin, float* xMax, float* yMin, float* yMax) const;
    // Grey 8-bit circular-fisheye picture: radius and centre offset (from (W div 2, H div 2))
    // of the image circle; returns the confidence (0.2 when nothing was found). Deterministic.
    double detectFisheyeCircle(double* radius, double* centreX, double* centreY) const;
    // The same search limited to min(W, H) with its own edge scan; the radius is shrunk by inset.
    double detectFisheyeCircleInset(double* radius, double* centreX, double* centreY,
                                    double inset) const;
    // Sets every sample of the pixels farther than radius from the circle's centre to 0.
    void clearOutsideCircle(double radius, double offsetX, double offsetY);
    // Equidistant fisheye (8-bit, first sample) to a grey 8-bit equirectangular half sphere.
    void fisheyeToEquirect(int radius, ZImage& destination, float angleScale) const;
    // Unrolls the ring between innerRadius and outerRadius into a trunc(outerRadius pi) x
    // trunc(outerRadius - innerRadius) strip (8-bit samples).
    void unwrapRing(int outerRadius, ZImage& destination, double offsetX, double offsetY,
                    double innerRadius) const;

    // RGBA 8-bit: saturated parts take the target's hue; alpha scaled by the target's alpha.
    void recolour(ZImage& destination, const QColor& target, const QColor& reference) const;
    // Grey, RGB or RGBA 8-bit (RGBA: only pixels of alpha >= 128 are counted).
    void equalizeHistogram(ZImage& destination) const;
    void stretchContrast(ZImage& destination) const;
    // In place, any standard layout and sample type: offset, contrast, then gamma.
    void adjustLevels(float offset, float contrast, float gamma);

    // Unsharp masking into destination (same size, layout and bits).
    void unsharpMask(ZImage& destination, float amount, float sigma) const;
    void unsharpMaskLuminance(ZImage& destination, float amount, float sigma) const;
    void multiScaleSharpen(ZImage& destination, float amount, float sigma) const;
    // 8-bit PNG snapshots of the image, its RGB part or its alpha channel.
    void savePngRGBA(const QString& path) const;
    void savePngRGB(const QString& path) const;
    void savePngAlpha(const QString& path) const;

    // ---- picture files (ZImage_File.cpp) ------------------------------------------------------

    // Replaces the image by the picture in path, converted into layout (Grey, RGB or RGBA) at
    // the file's sample depth, with the file's metadata blocks attached; thumbnail loads the
    // picture's reduced preview instead. A missing file: "File \"%1\" is not found" ("Read").
    void load(const QString& path, int layout, bool thumbnail = false);
    // Writes the image in the named format ("jpg", "tiff", "png", "hdr", "psd", "exr", ...; any
    // case) at the save level (-1: the format's defaults). With sourcePath, the EXIF, IPTC, ICC
    // and XMP blocks of that picture file are written with it (for this save only). The file is
    // written next to path and renamed over it when complete.
    void save(const QString& path, const QString& format, int level = -1, const QString& sourcePath = QString());
    // Replaces the image by the picture encoded in size bytes at data.
    void loadFromMemory(const uint8_t* data, int size);
    // Encodes the image into a new buffer (released by the caller with zpic::freeMemory).
    void saveToMemory(uint8_t*& data, unsigned& size, const QString& format, int level = -1) const;
    // Parks the image in a TIFF cache file (no conversion, no level, no metadata).
    void writeCache(const QString& path) const;
    // Loads a cache file into this empty image; keepDepth keeps 16-bit and float samples.
    void readCache(const QString& path, bool keepDepth);
    // Loads a cache file and resizes it into this empty image at width x height.
    void readCacheScaled(const QString& path, bool keepDepth, int width, int height);
    // Converts an 8-bit image in place (zpic::DepthMode).
    void changeColorDepth(int mode, int flags = 0);

    // The record; null when the image is empty. Owned by this image.
    zpic::Bitmap* bitmap = nullptr;
    // True when the pixel buffer belongs to this image (and in an empty image).
    bool owned = true;

private:
    // Moves other's record into this image (releasing the present one); other becomes empty.
    void takeFrom(ZImage& other) noexcept;
};
