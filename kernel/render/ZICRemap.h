#pragma once
// Resampling of one cached picture into another through a coordinate map.
//
// For every destination pixel inside the remapper's domain the remapper gives the normalised
// source point; the source is sampled bilinearly there and the sample stored through a pixel
// writer that converts between layouts (grey, RGB, RGBA) and sample types (8-bit, 16-bit,
// float). Points outside the unit square (or not a number) leave their pixel as it was.
//
// The class is a QThread for the shape of its callers, but it is never started: callers call
// run() on their own thread, and the parallel region inside uses worker threads (no more than
// the pool's free blocks can serve, each thread holding a destination line and two source
// lines). The work is cut into square tiles whose side follows the memory pool's size and the
// source's line length, so that the source lines one tile reads stay in memory; tiles run one
// after the other in one parallel region, and the first error of a tile is thrown once that
// tile has finished (later tiles are skipped). The rows' source points come from the
// remapper's row maps (ZRemaper::mapRows, a band of rows at once), the same whatever the tiles
// and threads; the sampler and the pixel writer are chosen once per pass, by sample types and
// channel counts.

#include <QRectF>
#include <QThread>
#include <QtGlobal>

#include <vector>

class ZImageCached;
class ZRemaper;

class ZICRemap : public QThread
{
public:
    // None of the three is owned; all must outlive every call of run().
    ZICRemap(ZImageCached* destination, ZImageCached* source, ZRemaper* remaper);
    ~ZICRemap() override;

    // Remaps on the calling thread; throws ZException on failure ("Invalid Bitmap" for a source
    // that is not grey, RGB or RGBA). Pictures of a sample size other than 8, 16 or 32 bits, and
    // empty ones, are left alone.
    void run() override;

    // A rectangle of destination pixels; right and bottom are exclusive.
    struct Tile
    {
        int left;
        int top;
        int right;
        int bottom;
    };

    // Columns [c0, c1) and rows [r0, r1) of a width x height destination for a normalised
    // domain: c0 = trunc(width x + 0.5), c1 = trunc(width (x + w) + 0.5), likewise for rows,
    // then limited to the destination.
    static void pixelRange(const QRectF& domain, int width, int height, int& c0, int& c1, int& r0, int& r1);
    // Side of the square tiles: the pool's bytes over twice the source's line length.
    static qint64 tileSide(qint64 poolBytes, qint64 sourceLineBytes);
    // The tiles of the range, band by band from the top and from left to right in a band.
    // A side below 1 makes the whole range one tile.
    static std::vector<Tile> tiles(int c0, int c1, int r0, int r1, qint64 side);

    ZImageCached* destination;
    ZImageCached* source;
    ZRemaper* remaper;
    // Sample scale and rounding addend of the destination, set by run().
    float scale = 0.f;
    float rounding = 0.f;
    // With an RGBA source, blend by its alpha instead of replacing.
    bool blend;

private:
    template <class D, class S>
    void remap();
};
