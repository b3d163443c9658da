// The blending stage of the preview: colour models of the cells, their alpha-weighted blend,
// the tone-mapping filter, the colour levels with their statistics and picks, the per-picture
// layer pictures, the display picture and the panorama's thumbnail.

#include "preview/RenderPreview.h"

#include "document/PanoDef.h"
#include "preview/ToneMapping.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "blend/ZICTileBlend.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <vector>

// The tone-mapping record of the definition is handed to toneMap and toneMapApply as it is, so a
// field added on one side alone must stop the build.
static_assert(PanoDef::ToneMappingCount == tonemap::FieldCount,
              "the definition holds one tone-mapping record");

namespace {

[[noreturn]] void invalidParameter()
{
    throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
}

} // namespace

// ---- the stage -------------------------------------------------------------------------------

void CRenderPreview::Blending()
{
    ZMessageConnector* log = messageConnector();
    log->log(QStringLiteral("BLEND PIECES\n"), QVariant());
    // Without cells the images and layers of the previous render stay as they are.
    if (cells.empty())
        return;

    panoDef->PrepareColorModels();
    for (std::size_t i = 0; i < cells.size(); ++i)
        log->log(QString("   Cell %1, image %2 \n").arg(i).arg(cells[i].id_image), QVariant());
    // The range of 5 matches the five ProgressStep signals below; a step added to the stage has to
    // change both.
    emit ProgressNextStage(0, 5, QCoreApplication::translate("CRenderPreview", "Blending"));

    // Selection: a picture is shown when the last layer entry that lists it has its preview
    // flag set.
    const int pictureCount = panoDef->pictures.size();
    // Pictures start hidden, so one that no layer lists is left out. Later entries overwrite
    // earlier ones: shown in the first layer and listed with preview 0 in the second, a picture is
    // hidden.
    std::vector<char> shown(std::size_t(std::max(0, pictureCount)), 0);
    for (const BlendedLayer& layer : panoDef->layers)
        for (const LayerImageEntry& entry : layer.images)
            if (entry.index >= 0 && entry.index < pictureCount)
                shown[std::size_t(entry.index)] = entry.preview != 0 ? 1 : 0;
    // Holds pointers into cells, which therefore must not be resized until the stage ends.
    RenderPieceTiles selected;
    for (RenderPiece& cell : cells)
        if (cell.id_image >= 0 && cell.id_image < pictureCount && shown[std::size_t(cell.id_image)])
            selected.append(&cell);
    // A render without Blend reuses the image2 of an earlier one. If a selected cell has none, as
    // after new pieces or when its picture was just switched on, blending is forced, and with it
    // the rebuilding of the layers.
    for (const RenderPiece* cell : selected)
        if (cell->image2.isEmpty())
            steps.Blend = true;

    // Colour models of the selected cells.
    if (steps.Blend) {
        // In other modes image2 is the uncorrected piece.
        const bool withModels = panoDef->colorEqMode == 1 || panoDef->colorEqMode == 2;
        for (RenderPiece* cell : selected) {
            ZChronometerScope timer("B2_ColorTrf");
            // Restarts from the rendered piece, so a colour model is not applied on top of an
            // earlier result.
            cell->image2 = cell->image;
            if (withModels && cell->id_image < panoDef->colors.size() && !cell->image2.isEmpty())
                panoDef->colors[cell->id_image].TransformWithLut(cell->image2);
        }
    }
    emit ProgressStep();

    // The blended panorama.
    if (steps.Blend) {
        if (selected.isEmpty()) {
            // With nothing selected the preview is blank. An existing canvas keeps its size; the
            // 800 x 400 one just ensures that the later steps have an image.
            if (blendedImage.isEmpty())
                blendedImage.allocate(800, 400, ZImage::RGBA, 32);
            blendedImage.clear();
        } else {
            ZChronometerScope timer("B2_Blend");
            // The old buffer goes before the new one is requested, so two are not held at once: at
            // 4000 x 2000 pixels of 16 bytes one takes 128 MB.
            blendedImage.release();
            blendedImage.allocate(panoDef->panoWidth, panoDef->panoHeight, ZImage::RGBA, 32, true);
            accumulateWeighted(selected, blendedImage);
        }
    }
    emit ProgressStep();

    // The filtered panorama, with fresh filter statistics.
    panoramaImage = blendedImage;
    {
        // A render without Blend enters here with the blendedImage of an earlier one and redoes
        // the filter and the levels. This call must precede the layer loop, where toneMapApply
        // uses the statistics it leaves in the definition.
        ZChronometerScope timer("B2_Filter");
        if (!panoramaImage.isEmpty())
            toneMap(panoDef->filterFlags, panoDef->toneMapping, panoramaImage);
    }
    emit ProgressStep();

    // Levels: the tables alone for a real-time render, else the statistics, then automatic
    // levels or the picked points, and the exact levelling walk.
    ColorHistogram& histogram = panoDef->colorHistogram;
    {
        ZChronometerScope timer("B2_Histo");
        histogram.setDefaultRange();
        if (steps.RTP) {
            histogram.PrepareLut();
            if (!panoramaImage.isEmpty())
                histogram.TransformWithLut(panoramaImage);
        } else {
            // Automatic levels take precedence: the picked points are ignored when ColorAuto is
            // set. The walk has to come first, since autoLevels works from the bins it fills.
            if (steps.ColorAuto) {
                histogramFromImage(panoramaImage);
                histogram.autoLevels(steps.ColorAutoMode != 0, steps.ColorClipW, steps.ColorClipB);
            } else {
                if (steps.HistoDarkPoint)
                    pickHistogramDarkPoint(steps.pointX, steps.pointY);
                if (steps.HistoWhitePoint)
                    pickHistogramWhitePoint(steps.pointX, steps.pointY);
            }
            // Clears the bins and counts again through the levels just chosen, so the histogram
            // left behind belongs to the final levels and not to the count made for autoLevels.
            applyLevelsToImage(panoramaImage);
            // The layer pictures go through the tables of the levels just set.
            histogram.PrepareLut();
        }
    }
    emit ProgressStep();

    // Layer pictures: each selected cell, filtered with the panorama's statistics and levelled
    // by the tables, drawn into its picture's layer.
    if (steps.Blend)
        prepareLayerImages();
    {
        ZChronometerScope timer("B2_Layers");
        for (const RenderPiece* cell : selected) {
            // Without Blend the layers date from an earlier render and may be fewer than the
            // pictures.
            if (cell->id_image >= layers.size() || cell->image2.isEmpty())
                continue;
            const PreviewLayer& layer = layers[cell->id_image];
            if (!layer.image)
                continue;
            // Filter and levels change this piece rather than image2, which a later render without
            // Blend starts from.
            ZImage piece(cell->image2);
            toneMapApply(panoDef->filterFlags, panoDef->toneMapping, piece);
            histogram.TransformWithLut(piece);
            // Moves the cell from panorama to layer coordinates: a cell at x0 = 500 in a layer
            // starting at 300 is drawn from column 200. The offset is not negative, as the layer's
            // origin is the minimum over its picture's cells.
            BlendConvertTo(piece, *layer.image, cell->x0 - layer.x, cell->y0 - layer.y);
        }
    }
    emit ProgressStep();

    // Display picture and thumbnail.
    displayImage.release();
    // Without a panorama the render counts as aborted, so renderStages keeps the automatic steps
    // pending and the report says so.
    if (!panoramaImage.isEmpty())
        panoramaImage.convertTo(displayImage, ZImage::RGBA, 8);
    else
        aborted = true;
    displayImage.toQImage(previewQImage);
    // Fits the picture into 200 x 200 and keeps its shape: 4000 x 2000 becomes 200 x 100.
    panoDef->thumbnail = previewQImage.isNull()
                             ? QImage()
                             : previewQImage.scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// ---- layers ----------------------------------------------------------------------------------

void CRenderPreview::prepareLayerImages()
{
    layers.clear();
    const int pictureCount = std::max(0, int(panoDef->pictures.size()));
    const int W = panoDef->panoWidth;
    const int H = panoDef->panoHeight;
    struct Extent
    {
        int left, top, right, bottom;
    };
    // Inverted start values, so the first cell of a picture replaces them through min and max.
    // Untouched, with W = 4000, they give a width of 0 - 4000 + 1 = -3999.
    std::vector<Extent> extents(std::size_t(pictureCount), Extent{W, H, 0, 0});
    layers.resize(pictureCount);
    // Goes through the unselected cells too, so a layer's size does not depend on which pictures
    // are shown.
    for (const RenderPiece& cell : cells) {
        if (cell.id_image < 0 || cell.id_image >= pictureCount)
            continue;
        Extent& e = extents[std::size_t(cell.id_image)];
        e.left = std::min(e.left, int(cell.x0));
        e.top = std::min(e.top, int(cell.y0));
        e.right = std::max(e.right, int(cell.x1));
        e.bottom = std::max(e.bottom, int(cell.y1));
        layers[cell.id_image].rectangles.append(QRect(QPoint(cell.x0, cell.y0), QPoint(cell.x1, cell.y1)));
    }
    for (int p = 0; p < pictureCount; ++p) {
        PreviewLayer& layer = layers[p];
        const Extent& e = extents[std::size_t(p)];
        // The corners are inclusive: columns 300 to 799 make a width of 500.
        layer.width = e.right - e.left + 1;
        layer.height = e.bottom - e.top + 1;
        layer.x = e.left;
        layer.y = e.top;
        // A picture without cells keeps the start values, whose size is not positive: it gets
        // no picture rather than a failed allocation.
        if (!layer.rectangles.isEmpty() && layer.width > 0 && layer.height > 0)
            layer.image = std::make_shared<ZImage>(layer.width, layer.height, ZImage::RGBA, 8, true);
        // If the picture has no camera or the definition no projection, the centre stays at 0, 0.
        if (p < panoDef->cameras.size() && panoDef->projectionObject) {
            double lon = 0.0, lat = 0.0, x = 0.0, y = 0.0;
            panoDef->cameras[p].centreDirection(false, lon, lat);
            panoDef->PanoThetaPhitoXY(lon, lat, x, y);
            layer.centreX = float(x);
            layer.centreY = float(y);
        }
    }
}

void BlendConvertTo(const ZImage& source, ZImage& destination, int x, int y)
{
    if (!isFloatRgba(source) || destination.isEmpty() || destination.componentsPerPixel() != 4)
        invalidParameter();
    const int bits = destination.bitsPerComponent();
    if (bits != 8 && bits != 16)
        invalidParameter();
    const int w = source.width();
    const int h = source.height();
    // The sums are made in 64 bits, so a large offset cannot wrap around and pass the test.
    if (x < 0 || y < 0 || qint64(x) + w > destination.width() || qint64(y) + h > destination.height())
        invalidParameter();

    if (bits == 8) {
        const int threads = zic::regionThreads();
#pragma omp parallel for schedule(static) num_threads(threads)
        // An iteration writes to its own destination row alone, so the threads need no lock.
        for (int r = 0; r < h; ++r) {
            const float* s = reinterpret_cast<const float*>(source.line(r));
            uint8_t* d = destination.line(y + r) + std::size_t(x) * 4;
            for (int c = 0; c < w; ++c, s += 4, d += 4) {
                // An alpha of exactly 0 marks a pixel as not covered. Any other value, however
                // small, makes it fully opaque, because the alpha here is a blending weight and
                // not a transparency.
                if (s[3] == 0.0f)
                    continue;
                // Truncated, not rounded: 0.5 gives 127 and 1.0 gives 255.
                d[0] = uint8_t(int(s[0] * 255.0f));
                d[1] = uint8_t(int(s[1] * 255.0f));
                d[2] = uint8_t(int(s[2] * 255.0f));
                d[3] = 255;
            }
        }
        return;
    }
    for (int r = 0; r < h; ++r) {
        const float* s = reinterpret_cast<const float*>(source.line(r));
        uint16_t* d = reinterpret_cast<uint16_t*>(destination.line(y + r)) + std::size_t(x) * 4;
        for (int c = 0; c < w; ++c, s += 4, d += 4) {
            if (s[3] == 0.0f)
                continue;
            // The same rule on the wider scale: 0.5 gives 32767.
            d[0] = uint16_t(int(s[0] * 65535.0f));
            d[1] = uint16_t(int(s[1] * 65535.0f));
            d[2] = uint16_t(int(s[2] * 65535.0f));
            d[3] = 65535;
        }
    }
}

// ---- levels walks and picks ------------------------------------------------------------------

namespace {

// One loop serves both walks. The map calls are made even when their results are not written back,
// because they do the counting.
template <bool WriteBack>
void levelsWalk(ColorHistogram& histogram, ZImage& image, const std::atomic<bool>& aborted)
{
    // Comes before the test for an empty image, so that an empty image leaves empty bins and not
    // those of the last render.
    histogram.clearBins();
    if (image.isEmpty())
        return;
    if (!isFloatRgba(image))
        throw ZException(QStringLiteral("Invalid Bitmap"), Z_LOCATION);
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        float* p = reinterpret_cast<float*>(image.line(y));
        for (int x = 0; x < w; ++x, p += 4) {
            if (p[3] == 0.0f)
                continue;
            const float r = histogram.mapRed(p[0]);
            const float g = histogram.mapGreen(p[1]);
            const float b = histogram.mapBlue(p[2]);
            if (WriteBack) {
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
        // After an abort the bins hold the rows walked so far and, with write-back, the rows below
        // are still unlevelled. Blending runs on to its end, and renderStages then sees the flag.
        if (aborted)
            return;
    }
}

// Mean of the first three channels over the 3 x 3 pixels around (x, y); false unless the
// neighbourhood lies inside the float RGBA image.
bool neighbourhoodMean(const ZImage& image, double x, double y, float rgb[3])
{
    if (!isFloatRgba(image))
        return false;
    // Converting a double outside the int range is undefined, so the range is tested first.
    // Written as a negated condition, the test also rejects NaN.
    if (!(x > -2147483648.0 && x < 2147483647.0 && y > -2147483648.0 && y < 2147483647.0))
        return false;
    const int cx = int(x);
    const int cy = int(y);
    // Keeps one pixel of margin on all sides: in a width of 100, columns 1 to 98 are accepted.
    if (!(0 < cx && qint64(cx) + 1 < image.width() && 0 < cy && qint64(cy) + 1 < image.height()))
        return false;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int j = cy - 1; j <= cy + 1; ++j) {
        const float* p = reinterpret_cast<const float*>(image.line(j)) + std::size_t(cx - 1) * 4;
        for (int i = 0; i < 3; ++i, p += 4) {
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
    }
    for (int c = 0; c < 3; ++c)
        rgb[c] = sum[c] / 9.0f;
    return true;
}

} // namespace

void CRenderPreview::histogramFromImage(ZImage& image)
{
    // The image goes in as non-const because the template is shared, but this variant leaves its
    // pixels alone.
    levelsWalk<false>(panoDef->colorHistogram, image, aborted);
}

void CRenderPreview::applyLevelsToImage(ZImage& image)
{
    levelsWalk<true>(panoDef->colorHistogram, image, aborted);
}

void CRenderPreview::pickHistogramDarkPoint(double x, double y)
{
    // Blending calls this after the filter and before applyLevelsToImage, so the mean is taken
    // from colours the levels have not touched yet. If the pick fails, the histogram keeps its
    // current dark point.
    float rgb[3];
    if (neighbourhoodMean(panoramaImage, x, y, rgb))
        panoDef->colorHistogram.setDarkPoint(rgb[0], rgb[1], rgb[2]);
}

void CRenderPreview::pickHistogramWhitePoint(double x, double y)
{
    float rgb[3];
    // When both picks are requested, Blending passes them the same point, the dark one first.
    if (neighbourhoodMean(panoramaImage, x, y, rgb))
        panoDef->colorHistogram.setWhitePoint(rgb[0], rgb[1], rgb[2]);
}
