#pragma once
// Pictures far larger than memory.
//
// A ZImageCached is cut into horizontal blocks of whole lines. A block's pixels live in one
// memory block of the process-wide pool (ZPoolMemManager) only while the block is in use or was
// used recently; when the pool runs dry the least recently released memory block of any cached
// picture is taken back, written to an LZO1X-compressed temporary file first when it was
// modified, and handed to the block that needs it. A block that comes back is decompressed from
// its file, or zero-filled when it never had one.
//
// Line access is the hot interface: LockLine pins the line's block and returns the line,
// UnlockLine releases it. Any number of threads may lock lines of any pictures at once; writers
// of one line are not excluded from each other, so callers give each line to one writer.
//
// Lock order: a thread holding a block's lock (while loading it) may take the lock of the block
// whose memory it takes back, never the reverse, and never returns holding a block lock. The
// whole-image lock (LockImage / UnlockImage) comes before the block locks.

#include <QRect>
#include <QSize>
#include <QString>

#include "ZImage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ZImageVirtualLayer;
class ZPoolMemManager;
class PictureMetadata;
struct ZPoolMemBloc;

// Compressed bytes read from and written to swap files by all cached pictures of the process.
extern std::atomic<qint64> blocReadBytes;
extern std::atomic<qint64> blocWriteBytes;

// One entry of a cached picture's block table.
struct ZImageCachedBloc
{
    ZImageCachedBloc() = default;
    // Removes the swap file, if the block has one.
    ~ZImageCachedBloc();
    ZImageCachedBloc(const ZImageCachedBloc&) = delete;
    ZImageCachedBloc& operator=(const ZImageCachedBloc&) = delete;

    // The memory was locked for writing since it was last loaded or written to its file.
    std::atomic<bool> dirty{false};
    // The swap file holds the block as of its last write-out (only under `lock`).
    bool onDisk = false;
    // The pool memory block holding the pixels while the block is resident.
    std::atomic<ZPoolMemBloc*> poolBlock{nullptr};
    // The pixels are in poolBlock's memory and may be used.
    std::atomic<bool> resident{false};
    // Serialises loading and eviction of this block.
    std::mutex lock;
    // The swap file; empty until the block is first written out (only under `lock`).
    QString fileName;
    // Bytes of pixel data of the block.
    qint64 byteSize = 0;
};

// Receives one step per line of a picture loaded from a file.
class ZImageCachedProgress
{
public:
    virtual ~ZImageCachedProgress() = default;
    virtual void step(int count) = 0;
};

class ImageDef;

class ZImageCached
{
public:
    ZImageCached();
    ZImageCached(int width, int height, int layout, int bits);
    // Allocate at the image's geometry, then WriteRect(image, 0, 0); an empty image gives an
    // empty picture.
    explicit ZImageCached(const ZImage& image);
    // Load(picture): the picture's file read band by band at its size and sample format.
    explicit ZImageCached(const ImageDef& picture);
    // Copy(source, dx, dy, column).
    ZImageCached(const ZImageCached& source, int dx = 0, int dy = 0, int column = -1);
    ZImageCached& operator=(const ZImageCached& source);
    virtual ~ZImageCached();

    // ---- geometry and lifetime -----------------------------------------------------------

    // Drops the present content and gives the picture a new geometry and a block table whose
    // lines read as zeros. One line larger than a pool block: "Not enough space for one line in
    // one block"; the picture is then released with the new geometry and no blocks.
    void Allocate(int width, int height, int layout, int bits);
    // Frees every block's memory and swap file and the block table (ends a pending LockImage).
    // Geometry is kept; LockLine then returns null. No other thread may use the picture.
    void Release();
    // Release, then a fresh block table of the same geometry.
    void Reset();
    // Width and height are both non-zero.
    bool IsValid() const { return width != 0 && height != 0; }

    // ---- line access ---------------------------------------------------------------------

    // Line y, pinned in memory until the matching UnlockLine; null when the picture has no
    // blocks. Writes through a pointer taken with write access are kept.
    uint8_t* LockLine(int y, bool write = true);
    const uint8_t* LockLineConst(int y) { return LockLine(y, false); }
    // Releases one lock of line y.
    void UnlockLine(int y);
    // Loads and pins every block (the picture must fit into the pool); LockLine then takes a
    // path without residency checks until UnlockAllBlocks.
    void LockAllBlocks();
    void UnlockAllBlocks();

    // ---- whole picture and rectangles ----------------------------------------------------

    // The whole picture as a ZImage (nested calls allowed, each matched by UnlockImage). A
    // one-block picture is wrapped in place; otherwise the picture is copied out and, when any
    // lock of the nesting asked for write access, copied back by the last UnlockImage.
    ZImage& LockImage(bool write);
    void UnlockImage();
    ZImage& Header() { return header; }

    // out becomes an owning w x h picture in this picture's layout and bits holding the
    // rectangle at (x, y). The rectangle must lie inside the picture ("Invalid Parameter").
    void ReadRect(int x, int y, int w, int h, ZImage& out);
    // Copies image (this picture's layout and bits) with its top-left pixel at (x, y); it must
    // fit inside the picture ("Invalid Parameter").
    void WriteRect(const ZImage& image, int x, int y);
    // Copies height packed rows of width x bytesPerPixel bytes into lines y.. at byte offset
    // x x bytesPerPixel; the rows must fit inside the lines ("Invalid Parameter").
    void WriteBuffer(const uint8_t* source, int width, int height, int bytesPerPixel, int x, int y);

    // ---- picture files -------------------------------------------------------------------

    // Writes the picture to a file band by band (format as for ZImage::save: "jpg", "tif",
    // "hdr" ...; level -1 keeps the format's defaults). dropAlpha writes an RGBA picture as RGB;
    // offsets, when one is not 0, are stored in the file as the picture's position inside a
    // larger whole; resolution is the dots per inch; the metadata blocks are attached.
    void Save(const QString& path, const QString& format, int level, bool dropAlpha, int offsetX, int offsetY,
              int resolution, const PictureMetadata& metadata);
    // Save of a window x height picture that holds this picture at `area` and is transparent
    // black everywhere else; the window's lines are made one at a time.
    void SaveInWindow(const QString& path, const QString& format, int level, bool dropAlpha, int resolution,
                      const PictureMetadata& metadata, const QSize& window, const QPoint& area);
    // Adds the picture as the layer `name` of a layered file, as Save does for a file.
    void SaveLayer(ZImageVirtualLayer& file, const QString& name, bool dropAlpha, int offsetX, int offsetY,
                   int resolution, const PictureMetadata& metadata);
    // Allocates the picture (layout 2, 16 or 32 for 1, 3 or more channels) and fills it from
    // the picture file band by band; the file must have the given size and sample depth.
    void Load(const QString& path, int width, int height, int channels, int bits);
    void Load(const ImageDef& picture);

    // ---- copies and resampling -----------------------------------------------------------

    // Re-allocates this picture and copies source into it at (dx, dy); column >= 0 doubles
    // the pixel of that column in every line (the picture is then one pixel wider).
    void Copy(const ZImageCached& source, int dx, int dy, int column);
    // Takes over source's geometry and pixels, memory blocks and swap files alike, without
    // copying them; source is then released (its geometry kept, no blocks). Neither picture may
    // be used by another thread meanwhile.
    void TakeFrom(ZImageCached& source);
    // Fills the whole destination (allocated by the caller in this picture's layout and bits)
    // with this picture resampled bilinearly; offsets in destination pixels; wraps joins the
    // left and right edges.
    void ResizeBili(ZImageCached& destination, bool wraps, float offsetX, float offsetY);
    // Copies the rectangle (srcX, srcY, width, height) into destination at (dstX, dstY),
    // clipped to the destination and converted to its layout and sample type.
    void CropCopyTo(int srcX, int srcY, int width, int height, ZImageCached* destination, int dstX,
                    int dstY);
    // destination becomes a converted copy of the whole picture.
    void CopyTo(ZImageCached* destination, int layout, int bits);

    // ---- alpha operations (ZImageCached_Blend.cpp) ---------------------------------------

    // Composites this picture over destination with its top-left pixel at (x, y), weighted by
    // this picture's alpha (a picture without alpha is copied); destination alpha is kept.
    void BlendTo(ZImageCached* destination, int x, int y);
    // destination becomes a grey picture of `bits` holding this RGBA picture's alpha.
    void ExtractAlpha(ZImageCached* destination, int bits);
    // Replaces the alpha of this RGBA picture by the grey picture alpha (converted).
    void SetAlpha(ZImageCached* alpha);

    // ---- reduced previews (ZImageCached_Preview.cpp) -------------------------------------

    // destination becomes this picture averaged over factor x factor blocks of one grid laid
    // over the whole panorama; (offsetX, offsetY) is this picture's first pixel inside its block.
    void CreatePreview(ZImage& destination, int factor, int offsetX, int offsetY);
    void CreatePreview(ZImageCached& destination, int factor, int offsetX, int offsetY);
    // A preview of exactly width x height pixels.
    void CreatePreview(ZImage& destination, int width, int height);

    // ---- pyramid steps and band-wise resize (ZImageCached_Pyramid.cpp, _ResizeOp.cpp) ----

    // How a computed value is combined with the destination pixel.
    enum WriteOp : int { WriteReplace = 0, WriteAdd = 1, WriteSubtract = 2 };

    // destination becomes this picture reduced by two with the 5-tap binomial kernel.
    void CreateHalf55(ZImageCached& destination, bool wraps, bool touchesBottom, bool touchesTop);
    // Expands this (coarser) RGBA picture onto the finer destination and combines it by mode.
    void CreateDouble55(ZImageCached& destination, int mode, bool wraps, bool touchesBottom, bool touchesTop);
    // Resamples this RGBA picture onto destination's grid (alpha-weighted bilinear, corner
    // aligned, offsets in destination pixels) and combines it by mode.
    void ResizeBiliOp(ZImageCached& destination, int mode, bool wraps, float offsetX, float offsetY);
    // ResizeBiliOp between pictures that are the rectangles sourceArea and destinationArea of
    // wholes of sourceWhole and destinationWhole pixels: every tap is taken on the wholes' grids
    // (wrapping across the source whole's edges), and a tap outside this picture reads a
    // transparent pixel. Gives the destination exactly the pixels the resize of the wholes gives
    // inside destinationArea when the source whole is transparent outside sourceArea.
    void ResizeBiliOpWithin(ZImageCached& destination, int mode, bool wraps, float offsetX, float offsetY,
                            const QRect& sourceArea, const QSize& sourceWhole, const QRect& destinationArea,
                            const QSize& destinationWhole);

    // Pixel writers of the combine modes: pixel is four samples, value a float RGBA.
    static void writeReplace(uint8_t* pixel, const float* value);
    static void writeReplace(uint16_t* pixel, const float* value);
    static void writeReplace(float* pixel, const float* value);
    static void writeAdd(uint8_t* pixel, const float* value);
    static void writeAdd(uint16_t* pixel, const float* value);
    static void writeAdd(float* pixel, const float* value);
    static void writeSubtract(uint8_t* pixel, const float* value);
    static void writeSubtract(uint16_t* pixel, const float* value);
    static void writeSubtract(float* pixel, const float* value);

    // ---- convolution (ZImageCached_Convolve.cpp) -----------------------------------------

    // Line y of this 8-bit picture from the float intermediate of the horizontal pass,
    // filtered vertically: sum of kernel[j] x intermediate(y - radius + j) over the lines
    // inside the picture, times scale, rounded and saturated.
    void SymetricConvolutionLine(const float* kernel, int taps, int radius, const ZImageCached& intermediate,
                                 int y, float scale);

    // ---- fields --------------------------------------------------------------------------

    int32_t width = 0;
    int32_t height = 0;
    uint16_t bytesPerPixel = 0;
    int32_t stride = 0;
    uint16_t bitsPerComponent = 0;
    int16_t linePadding = 0;
    uint16_t componentsPerPixel = 0;
    uint16_t layout = 0;
    int32_t linesPerBlock = 0;
    int32_t blockCount = 0;
    std::unique_ptr<ZImageCachedBloc[]> blocks;
    ZImage header;
    int32_t imageLockCount = 0;
    std::mutex imageLock;
    bool imageDirty = false;
    std::atomic<bool> allPinned{false};
    bool dropAlpha = false;
    // For temporaries whose every line is written before it is read: a block used for the
    // first time keeps whatever its pool memory held instead of being zero-filled.
    bool writtenBeforeRead = false;
    ZImageCachedProgress* progress = nullptr;

private:
    void createBlockTable();
    void checkRect(int x, int y, int w, int h) const;
    // A memory block for `target`, whose lock the caller holds: a free one, or the least
    // recently released one of any picture, written out first when dirty.
    ZPoolMemBloc* obtainMemory(ZPoolMemManager* pool);
    void loadBlock(ZImageCachedBloc& block, ZPoolMemBloc* memory);
};

// Thread count of a cached-picture operation whose every thread pins up to blocksPerThread pool
// blocks at once: `wanted`, capped so that all threads' pinned blocks fit into the blocks of the
// pool that nobody holds locked now, and at least 1. A picture far larger than the pool is then
// processed whole on any core count; a pool that cannot serve even one thread still fails with
// "No more block freeable".
int cachedThreadCount(int wanted, int blocksPerThread);
// Pool blocks that `lines` consecutive lines of image can span: the most one thread pins while
// it holds that many lines of the picture at once.
int blocksSpanned(const ZImageCached& image, int lines);

// Filters an 8-bit picture of 1 to 4 channels in place with the separable kernel (taps weights,
// weight j at offset j - radius) along the lines, then along the columns, times scale. Taps
// outside the picture are left out without renormalising.
void SymetricConvolution(ZImageCached& image, const float* kernel, int taps, int radius, float scale);
