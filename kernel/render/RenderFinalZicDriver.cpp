// The final still renderer's driver: the optional reduced seam pass and the full pass, the
// set-up of each pass, the picture loop, the output destination and the output metadata.

#include "render/RenderFinalZic.h"

#include "KernelContext.h"

#include "render/FinalWarper.h"
#include "records/ImageDef.h"
#include "blend/ZICPieceRows.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "blend/ZICRenderLinear.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZImageVirtualLayer.h"
#include "ZPicMetadata.h"
#include "ZPoolMemManager.h"
#include "camera/ZProjection.h"
#include "QuotedValue.h"
#include "ZRotation.h"
#include "ZSystemInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// These names are reset together when a timed renderer is built and again after its report. A
// timer left out here would carry its time over into the next render's figures.
const QStringList kTimers = {"RENDERALL",   "RenderFinalInit", "ReadImage", "RenderPieces", "CreatePreview",
                             "RenderCut",   "RenderBlend",     "RenderSave", "BlocWrite",   "BlocRead"};

// Adds up the ticks of the threads that ran the timer. For a timer that runs on several threads at
// once, the sum can exceed the time on the clock.
qint64 timerTotal(const QString& name)
{
    qint64 ticks = 0;
    const int threads = ZChronometer::threadCount(name, false);
    for (int t = 0; t < threads; ++t)
        ticks += ZChronometer::elapsed(name, t);
    return ticks;
}

// Multiplies before dividing, so whole milliseconds survive the integer division: 2500000 ticks at
// 1000000 ticks a second give 2500. Without a tick rate the result is 0.
qint64 timerMs(const QString& name)
{
    const qint64 rate = ZChronometer::tickRate();
    return rate > 0 ? timerTotal(name) * 1000 / rate : 0;
}

// The image memory pool, built with a default budget when nothing built it yet.
ZPoolMemManager* imagePool()
{
    // initAndRender compares its needs with the block size and block count of this pool. An
    // unbuilt pool would fail those checks and stop the render with a memory error, so it is built
    // before the sizes are read.
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    if (pool->blockSize() <= 0 || pool->blockCount() <= 0)
        pool->create(512, std::max(1, zic::regionThreads()), 0);
    return pool;
}

// The optimal size wins whenever it is positive; panoWidth and panoHeight are the fallback. Code
// that changes the size of a definition must therefore set both pairs, as initSeamPass does.
int fullWidthOf(const PanoDef& d) { return d.optimalWidth > 0 ? d.optimalWidth : d.panoWidth; }
int fullHeightOf(const PanoDef& d) { return d.optimalHeight > 0 ? d.optimalHeight : d.panoHeight; }

} // namespace

// Starts without a definition, so renderAll works on the member copy. The timers are found by name
// and not held by this object, hence the reset before the first timed render.
RenderFinalZic::RenderFinalZic(bool timing) : RenderFinalZic(nullptr, nullptr)
{
    timingEnabled = timing;
    if (timing)
        for (const QString& name : kTimers)
            ZChronometer::reset(name);
}

// renderAll clears the flag when it starts, so an abort has an effect only while a render is
// running. The flag is polled between pictures, and the blender of a single picture holds a
// pointer to it.
void RenderFinalZic::Abort()
{
    QMutexLocker locker(&stateMutex);
    abortFlag = true;
}

// Holding pauseMutex is the paused state. To resume, tryLock tells the two cases apart: if it
// fails, the mutex is held and is unlocked; if it succeeds, nothing was paused and the lock just
// taken is given back. Both ways the mutex ends free.
void RenderFinalZic::Pause(bool enable)
{
    QMutexLocker locker(&stateMutex);
    if (enable)
        pauseMutex.lock();
    else if (!pauseMutex.tryLock())
        pauseMutex.unlock();
    else
        pauseMutex.unlock();
}

// Without separate seam settings, the seam pass and the full pass are copies of the same
// definition.
int RenderFinalZic::render(PanoDef* d, ZImageCached* output)
{
    return renderAll(d, d, output);
}

// A buffer set is owned by either pieces or patchPieces, never both, because fileBuffers chooses
// one. The layer lists repeat pointers from pieces, so they are emptied without deleting; deleting
// through them would free the same set twice.
void RenderFinalZic::releaseBuffers()
{
    for (RenderBuffers* b : pieces)
        delete b;
    for (RenderBuffers* b : patchPieces)
        delete b;
    pieces.clear();
    patchPieces.clear();
    for (RenderBuffersList& list : layerPieces)
        list.clear();
}

// D describes the outputs, S the seam pass, and O, when given, receives the panorama in memory.
// With cutting 1 and no ready cache there are two passes: a reduced one on a copy of S that finds
// the seams, and a full one on a copy of D that takes over their weights. Both passes overwrite
// the member definition, so settings changed for one pass do not reach D.
int RenderFinalZic::renderAll(PanoDef* D, PanoDef* S, ZImageCached* O)
{
    pano = &definition;
    messageConnector()->log(QStringLiteral("RenderFinalZic start\n"));
    abortFlag = false;
    startTimer(QStringLiteral("RENDERALL"));
    D->EstimateRenderSize();
    // The explicit name keeps every later output name stable during the render, and tells the
    // caller which file this render writes. A name the caller set is kept; a name an earlier
    // render chose itself is not reused.
    if (!D->explicitRenderName.isEmpty() && D->explicitRenderName == D->renderChosenName)
        D->explicitRenderName.clear();
    // Has to be read before the next line fills the name in. A name chosen here is also stored in
    // renderChosenName, so the next render finds the two equal and chooses again. For a name set
    // by the caller renderChosenName stays empty, and the name is kept.
    const bool chosenHere = D->explicitRenderName.isEmpty();
    D->explicitRenderName = D->PanoramaRenderFilename(false);
    D->renderChosenName = chosenHere ? D->explicitRenderName : QString();
    const QString renderName = D->explicitRenderName;

    // One weight is appended per expected progress stage, read from D before the passes switch
    // things off in their copy. With cutting 1, a panorama, no ghost removal and no layer outputs,
    // the list is "100 100 100 50 100 20 ".
    QString weights = QStringLiteral("100 ");
    if (D->cutting != 0)
        weights += QStringLiteral("100 ");
    if (D->bracketedGhost)
        weights += QStringLiteral("100 ");
    if (D->cutting == 1)
        weights += QStringLiteral("100 50 ");
    if (D->outputPanorama)
        weights += QStringLiteral("100 20 ");
    if (D->outputLayers != 0)
        for (const BlendedLayer& layer : D->layers)
            if (layer.output && !layer.images.isEmpty())
                weights += QStringLiteral("100 20 ");
    emit ProgressOpen(weights, renderName);

    int result = 0;
    try {
        // A cache whose seams are ready lets the frame replay recorded warps, so the seam pass is
        // left out.
        const bool reuse = seamCache && seamCache->seamsReady;
        // The tiles hold plain pointers and own their images, so the images are deleted before the
        // lists are cleared.
        auto dropTiles = [this] {
            for (KeptSeamPieceList& list : seamTiles)
                for (KeptSeamPiece& tile : list)
                    delete tile.image;
            seamTiles.clear();
        };
        if (D->cutting == 1 && !reuse) {
            dropTiles();
            definition.CopyFrom(S);
            initSeamPass();
            // This pass is wanted only for its weights, so everything that costs time or writes
            // files is turned off. Blend mode -1 also keeps initAndRender from switching the
            // exposure weights back on for 32-bit output.
            definition.blendMode = -1;
            definition.interpolation = 0;
            definition.alphaDiamond = false;
            definition.exposureWeights = false;
            definition.outputPanorama = false;
            definition.outputLayers = 0;
            definition.outputPictures = false;
            definition.fileEmbedAll = false;
            // The cache is hidden because the picture loop would otherwise record warp maps at the
            // reduced size, which do not fit the pieces of the full pass. Both the normal path and
            // the exception path put it back.
            SeamCache* hidden = seamCache;
            seamCache = nullptr;
            destination = nullptr;
            try {
                result = initAndRender();
            } catch (...) {
                seamCache = hidden;
                throw;
            }
            seamCache = hidden;
            // One tile list per picture, found by picture index. addKeptSeamPiece moves the weight
            // out of the buffer set, so the releaseBuffers call below does not take it away.
            // Patches are filed elsewhere and get no tile.
            if (result == 0 && !abortFlag.load()) {
                seamTiles.resize(pictureCount);
                for (RenderBuffers* b : pieces)
                    if (b->picture >= 0 && b->picture < pictureCount)
                        addKeptSeamPiece(seamTiles[b->picture], b);
            }
            // initAndRender does not empty pieces. Without this call the full pass would append
            // its buffers behind the reduced ones.
            releaseBuffers();
        } else if (D->cutting != 1) {
            // Tiles of an earlier render are of no use without graph cutting. With cutting 1 and a
            // ready cache neither branch runs, so the tiles of the earlier render stay and serve
            // this one.
            dropTiles();
        }

        if (result == 0 && !abortFlag.load()) {
            definition.CopyFrom(D);
            // Sizes are taken from D again, because the seam pass left its reduced size in the
            // member definition.
            definition.panoWidth = fullWidthOf(*D);
            definition.panoHeight = fullHeightOf(*D);
            // With one tile list per picture the seams are already known, so the cut is not
            // searched a second time at full size. Turning both settings off also spares
            // fileBuffers the reduced previews. If the number of lists does not match the number
            // of pictures, cutting stays 1.
            if (definition.cutting == 1 && seamTiles.size() == definition.pictures.size() && !seamTiles.isEmpty()) {
                definition.cutting = 0;
                definition.bracketedGhost = false;
            }
            // With a picture from the caller, the file outputs are switched off and initAndRender
            // skips the destination folder and its space check.
            destination = O;
            if (O) {
                definition.outputPanorama = false;
                definition.outputLayers = 0;
                definition.outputPictures = false;
                definition.fileEmbedAll = false;
            }
            result = initAndRender();
            // Wait first, then ask for the error: a job still being written could fail after the
            // question. A stored error is thrown from here into the handler below and turns the
            // result into 2.
            writer.waitIdle();
            // A file that could not be written is an error of the render.
            writer.takeError();
        }
    } catch (const ZException& e) {
        writer.waitIdle();
        emit ProgressClose();
        emit CanBePausedAborted(false);
        messageConnector()->error(QStringLiteral("What : %1\nEmit   : %2\nCatched :%3")
                                      .arg(e.message(), e.location(), QStringLiteral("RenderDoubleWrap")));
        result = 2;
    }

    // Needed for a pass that ended in an exception, which jumped over the takeError call above.
    // After a normal pass the error has already been taken and nothing is thrown here.
    writer.waitIdle();
    try {
        writer.takeError();
    } catch (const ZException& e) {
        messageConnector()->error(QStringLiteral("What : %1\nEmit   : %2\nCatched :%3")
                                      .arg(e.message(), e.location(), QStringLiteral("RenderDoubleWrap")));
        result = 2;
    }
    releaseBuffers();
    // Queued jobs hold a plain pointer to this file, so it is closed and deleted only after the
    // writer is idle. A failed close still reaches the delete and changes the result to 2.
    if (layerFile) {
        try {
            layerFile->close();
        } catch (const ZException& e) {
            messageConnector()->error(QStringLiteral("What : %1\nEmit   : %2\nCatched :%3")
                                          .arg(e.message(), e.location(), QStringLiteral("RenderDoubleWrap")));
            result = 2;
        }
        delete layerFile;
        layerFile = nullptr;
    }
    stopTimer(QStringLiteral("RENDERALL"));
    if (timingEnabled) {
        // The label carries the %1 that the duration replaces. The time of the cut stage is listed
        // under the label "Ghost".
        auto line = [this](const char* label, const char* timer) {
            messageConnector()->log(QString::fromLatin1(label).arg(
                ZChronometer::durationText(timerTotal(QString::fromLatin1(timer)))));
        };
        line("  TOTAL             : %1\n", "RENDERALL");
        line("  RenderFinalInit   : %1\n", "RenderFinalInit");
        line("  ReadImage         : %1\n", "ReadImage");
        line("  RenderPieces      : %1\n", "RenderPieces");
        line("  CreatePreview     : %1\n", "CreatePreview");
        line("  Ghost\t\t\t   : %1\n", "RenderCut");
        line("  Blending          : %1\n", "RenderBlend");
        line("  Save              : %1\n", "RenderSave");
        // Each counter is read once, so the log and the benchmark show the same number even if a
        // block is transferred in between.
        const qint64 written = blocWriteBytes.load(), read = blocReadBytes.load();
        messageConnector()->log(QStringLiteral("  BlocWrite         : %1\n").arg(ZSystemInfo::sizeText(quint64(written))));
        messageConnector()->log(QStringLiteral("  BlocRead          : %1\n").arg(ZSystemInfo::sizeText(quint64(read))));
        D->benchmark[PanoDef::RenderTotal] = timerMs(QStringLiteral("RENDERALL"));
        D->benchmark[PanoDef::RenderInit] = timerMs(QStringLiteral("RenderFinalInit"));
        D->benchmark[PanoDef::RenderWarping] = timerMs(QStringLiteral("RenderPieces"));
        D->benchmark[PanoDef::RenderCutting] = timerMs(QStringLiteral("RenderCut"));
        D->benchmark[PanoDef::RenderBlending] = timerMs(QStringLiteral("RenderBlend"));
        D->benchmark[PanoDef::RenderSaving] = timerMs(QStringLiteral("RenderSave"));
        D->benchmark[PanoDef::RenderTempRead] = read;
        D->benchmark[PanoDef::RenderTempWrite] = written;
        // Timers and byte counters outlive this render, so they go back to zero once reported;
        // otherwise the next timed render would include this one.
        for (const QString& name : kTimers)
            ZChronometer::reset(name);
        blocWriteBytes = 0;
        blocReadBytes = 0;
    }
    emit ProgressClose();
    return result;
}

// ---- initialisation ----------------------------------------------------------------------------

int RenderFinalZic::previewFactorFor(double areaMegapixels, int b, qint64 blockSize)
{
    // Bytes needed by the largest picture at full size: 4 megapixels at 4 bytes a pixel are
    // 16000000.
    double bytes = double(b) * 1e6 * areaMegapixels;
    // A reduced picture may hold at most 200000 pixels and must also fit one pool block, whichever
    // is less.
    const double limit = double(std::min<qint64>(qint64(b) * 200000, blockSize));
    int f = 1;
    // Doubling the factor halves both sides, hence a quarter of the bytes. With 16000000 bytes and
    // a limit of 800000 the steps are 4000000 at 2, 1000000 at 4 and 250000 at 8, so the factor is
    // 8. An area of zero gives 1, and the factor stops at 64 even if the limit is still passed.
    while (limit < bytes && f < 64) {
        f *= 2;
        bytes /= 4.0;
    }
    return std::min(f, 64);
}

// The bounds are inclusive, hence the minus one. The result goes to a separate list and pieceLists
// stays as Init built it. The size comes from pano, so pano and pieceLists must belong to the same
// pass.
void RenderFinalZic::clipPieces(int i, RenderPieceList& clipped) const
{
    clipped.Clip(pieceLists[i], 0, pano->panoWidth - 1, 0, pano->panoHeight - 1);
}

// Measures the pictures at full size, derives one factor from the largest and divides the size by
// it. initAndRender then builds the pieces again at the reduced size, so the lists made here serve
// the measurement alone.
void RenderFinalZic::initSeamPass()
{
    startTimer(QStringLiteral("RenderFinalInit"));
    PanoDef& d = definition;
    pictureCount = d.pictures.size();
    int W = fullWidthOf(d), H = fullHeightOf(d);
    d.ComputeOptimalSize(W, H);
    d.panoWidth = d.optimalWidth = W;
    d.panoHeight = d.optimalHeight = H;
    pieceLists = QVector<RenderPieceList>(pictureCount);
    // A picture without data or without a camera keeps an empty list and adds no area.
    for (int i = 0; i < pictureCount; ++i)
        if (d.pictures[i] && i < d.cameras.size())
            pieceLists[i].Init(d.cameras[i], *d.pictures[i], d);
    pictureOutput = QVector<bool>(pictureCount, false);
    for (const BlendedLayer& layer : d.layers)
        for (const LayerImageEntry& e : layer.images)
            if (e.index >= 0 && e.index < pictureCount && e.output)
                pictureOutput[e.index] = true;
    // The largest picture decides, not the sum, since the factor is shared and the biggest one has
    // to fit the limit. Areas are in megapixels, as previewFactorFor expects.
    double A = 0.0;
    for (int i = 0; i < pictureCount; ++i) {
        if (!pictureOutput[i])
            continue;
        RenderPieceList clipped;
        clipPieces(i, clipped);
        double area = 0.0;
        for (const RenderPiece& p : clipped.pieces)
            if (p.valid)
                area += double(p.x1 - p.x0) * double(p.y1 - p.y0) / 1e6;
        A = std::max(A, area);
    }
    // Bytes of an output pixel: four channels at the file depth.
    const int f = previewFactorFor(A, d.fileDepth * 4 / 8, imagePool()->blockSize());
    // Integer division drops the rest: a width of 10001 at factor 8 becomes 1250. Both pairs are
    // set because fullWidthOf and fullHeightOf prefer the optimal size.
    d.panoWidth = d.optimalWidth = W / f;
    d.panoHeight = d.optimalHeight = H / f;
    previewFactor = f;
    // The division is done in integers as well, so factor 8 gives 12 percent and factor 64 gives
    // 1. initAndRender turns this into the scale at which pictures are read.
    d.renderPercent = float(100 / f);
    stopTimer(QStringLiteral("RenderFinalInit"));
}

// Runs once per pass on the member definition. The order matters: colours, then the reading scale
// of each picture, then the piece lists that depend on the cameras, then the rectangles and limits
// computed from those pieces, and last the output file, whose page count must be known when it is
// created.
int RenderFinalZic::initAndRender()
{
    PanoDef& d = definition;
    pano = &d;
    const QString fileType = d.EstimateRenderSize();
    startTimer(QStringLiteral("RenderFinalInit"));
    pictureCount = d.pictures.size();
    // Cameras are added for pictures without one; those present are kept.
    if (d.cameras.size() < pictureCount)
        d.cameras.resize(pictureCount);
    // Later loops index cameras and colours by picture without a check, so both lists need at
    // least one entry per picture.
    if (d.colors.size() < pictureCount)
        d.colors.resize(pictureCount);
    // Bytes of a pixel with four channels: 4 at depth 8, 8 at depth 16 and 16 at depth 32.
    const int b = d.fileDepth * 4 / 8;
    messageConnector()->log(QStringLiteral("  NbThread %1, NbImages %2, depth %3, Hdri_mode %4\n")
                                .arg(processingThreadCount)
                                .arg(pictureCount)
                                .arg(d.fileDepth)
                                .arg(d.colorEqMode == 2 ? 1 : 0));
    messageConnector()->log(QStringLiteral("  Output size = %1 x %2\n").arg(d.panoWidth).arg(d.panoHeight));
    messageConnector()->log(QStringLiteral("  colorHistogram.PrepareLut, fullDepth %1, useLUT %2\n")
                                .arg(d.fileType == QLatin1String("hdr") ? 1 : 0)
                                .arg(d.fileDepth == 8 ? 1 : 0));

    // 32-bit output of ordinary pictures is rendered as HDR.
    if (d.fileDepth == 32 && !d.AllPicturesFloat() && d.colorEqMode == 0) {
        d.colorEqMode = 2;
        // The exposure factor of each picture becomes its dT, or 1 where the list is too short.
        // The stacks below are ordered by these values, and the colour models are prepared after
        // this loop so that they see the new settings.
        for (int i = 0; i < pictureCount; ++i) {
            d.colors[i].setType(3);
            d.colors[i].setGammaIO(2.2f, 1.0f);
            d.colors[i].dT = i < d.exposureFactors.size() ? d.exposureFactors[i] : 1.0f;
            d.colors[i].oeG = 0.0f;
        }
    }
    d.PrepareColorModels();
    d.colorHistogram.PrepareLut();
    d.exposureWeightCurve.setEnabled(d.exposureWeights);

    // The role is -1 for the darkest picture of a stack, 1 for the brightest and 0 for the rest.
    // The picture loop hands it to the warper as the bracket position.
    exposureRoles = QVector<int>(pictureCount, 0);
    // A seam pass has blend mode -1 and skips this block.
    if (d.blendMode != -1 && d.fileDepth == 32 && !d.AllPicturesFloat()) {
        d.exposureWeights = true;
        d.exposureWeightCurve.setEnabled(true);
        d.exposureWeightCurve.setParameters(0.5, 0.4, 0.4);
        if (d.colorEqMode == 2) {
            for (const QVector<int>& stack : d.stacks) {
                // A single picture has no darker or brighter neighbour, so it keeps role 0.
                if (stack.size() < 2)
                    continue;
                int darkest = -1, brightest = -1;
                for (int p : stack) {
                    if (p < 0 || p >= pictureCount)
                        continue;
                    // Strict comparisons keep the first of equal exposures. With dT 0.25, 1 and 4
                    // for pictures 3, 4 and 5, picture 3 gets -1, picture 5 gets 1 and picture 4
                    // stays 0. Indices outside the picture list are passed over.
                    if (darkest < 0 || d.colors[p].dT < d.colors[darkest].dT)
                        darkest = p;
                    if (brightest < 0 || d.colors[p].dT > d.colors[brightest].dT)
                        brightest = p;
                }
                if (darkest >= 0)
                    exposureRoles[darkest] = -1;
                // Written second, so a picture that is both ends of its stack, as when all
                // exposures are equal, ends with 1.
                if (brightest >= 0)
                    exposureRoles[brightest] = 1;
            }
        }
    }

    // Each picture is read at the share of its resolution that the output needs.
    QVector<int> histogram;
    QVector<double> ratios;
    d.ComputeScaleRatios(histogram, ratios);
    // Each picture is read at its share of the render scale, never below the render scale
    // itself and never above its full size.
    const double s = d.renderPercent / 100.0;
    // Starts far below any real ratio. If all ratios are 0, the division after the loop still has
    // a divisor other than zero.
    double largest = -1e10;
    for (int i = 0; i < pictureCount && i < ratios.size(); ++i) {
        double r = ratios[i];
        // A ratio of 0 means there is no usable scale. The picture keeps its camera's scale, and
        // the reciprocal below is not taken.
        if (r == 0.0)
            continue;
        // At a render scale of 0.5, a ratio of 1.5 reads the picture at 0.75, a ratio of 0.6 gives
        // 0.3 and is raised to 0.5, and a ratio of 3 gives 1.5 and is cut to 1.
        double scale = r * s;
        if (scale < s)
            scale = s;
        if (scale > 1.0)
            scale = 1.0;
        d.cameras[i].workScale = float(scale);
        d.cameras[i].updateFullResolution();
        // From here the list holds reciprocals, which are then scaled so that the largest is 1.
        // Ratios of 2 and 4 become 0.5 and 0.25, then 1 and 0.5. They end as the ratio of the
        // layer rectangle and the range factor of each buffer set.
        ratios[i] = 1.0 / r;
        largest = std::max(largest, ratios[i]);
    }
    for (double& r : ratios)
        r /= largest;

    // Built after the scales are set, because Init works from the camera, and anew in each pass,
    // because the panorama size differs.
    pieceLists = QVector<RenderPieceList>(pictureCount);
    for (int i = 0; i < pictureCount; ++i)
        if (d.pictures[i])
            pieceLists[i].Init(d.cameras[i], *d.pictures[i], d);

    messageConnector()->log(QStringLiteral("  LAYERS\n"));
    layerRects = QVector<LayerRect>(pictureCount);
    for (int i = 0; i < pictureCount; ++i) {
        // The bounds start inverted so that the first valid piece sets all four. Without one they
        // stay inverted: at a width of 4000 the computed width is 0 - 4000 + 1 = -3999, and the
        // test below turns the rectangle into 0 by 0.
        int x0 = d.panoWidth, y0 = d.panoHeight, x1 = 0, y1 = 0;
        RenderPieceList clipped;
        clipPieces(i, clipped);
        for (const RenderPiece& p : clipped.pieces)
            if (p.valid) {
                x0 = std::min(x0, p.x0);
                y0 = std::min(y0, p.y0);
                x1 = std::max(x1, p.x1);
                y1 = std::max(y1, p.y1);
            }
        LayerRect& r = layerRects[i];
        // Piece coordinates include their last column and row, hence the plus one.
        r.width = x1 - x0 + 1;
        r.height = y1 - y0 + 1;
        if (r.width < 0 || r.height < 0)
            r.width = r.height = 0;
        r.offsetX = x0;
        r.offsetY = y0;
        r.ratio = i < ratios.size() ? float(ratios[i]) : 1.0f;
        messageConnector()->log(QStringLiteral("    [ %1 ] = w,h : %2 x %3, offx,y : %4, %5\n")
                                    .arg(i, 4)
                                    .arg(r.width, 6)
                                    .arg(r.height, 6)
                                    .arg(r.offsetX, 6)
                                    .arg(r.offsetY, 6));
    }

    // In a seam pass destination is null too, so a missing folder or a full disk is reported
    // before time is spent on warping.
    if (!destination)
        prepareDestination();
    emit CanBePausedAborted(true);

    // Clearing frees no buffer sets; renderAll has released those of the previous pass before this
    // point.
    patchPieces.clear();
    layerPieces.clear();
    pictureLayer = QVector<int>(pictureCount, -1);
    pictureOutput = QVector<bool>(pictureCount, false);
    for (int L = 0; L < d.layers.size(); ++L) {
        layerPieces.append(RenderBuffersList());
        for (const LayerImageEntry& e : d.layers[L].images) {
            if (e.index < 0 || e.index >= pictureCount)
                continue;
            // A picture listed in several layers belongs to the last one. Pictures in no layer
            // keep -1 and count as unused.
            pictureLayer[e.index] = L;
            if (e.output)
                pictureOutput[e.index] = true;
        }
    }

    // Largest used area and the most pieces one picture overlaps.
    QVector<RenderPieceList> clippedLists(pictureCount);
    for (int i = 0; i < pictureCount; ++i)
        clipPieces(i, clippedLists[i]);
    double A = 0.0;
    int V = 0;
    const bool full360 = d.IsFull360();
    for (int i = 0; i < pictureCount; ++i) {
        if (!pictureOutput[i])
            continue;
        double area = 0.0;
        for (const RenderPiece& p : clippedLists[i].pieces)
            if (p.valid)
                area += double(p.x1 - p.x0) * double(p.y1 - p.y0) / 1e6;
        // The picture itself counts as one, so a lone picture gives 1.
        int overlap = 1;
        for (int j = 0; j < pictureCount; ++j) {
            if (j == i || !pictureOutput[j])
                continue;
            int c = 0;
            // Both rectangles include their last pixels, so touching at a single column or row
            // already counts as overlap.
            for (const RenderPiece& p : clippedLists[i].pieces)
                for (const RenderPiece& q : clippedLists[j].pieces)
                    if (p.valid && q.valid && q.x0 <= p.x1 && p.x0 <= q.x1 && q.y0 <= p.y1 && p.y0 <= q.y1)
                        ++c;
            // In a full turn, a neighbour split by the wrap seam counts once, because its pieces
            // are later merged into one buffer set. Otherwise each meeting pair counts: a
            // neighbour that meets two pieces of this picture adds 2.
            overlap += full360 ? (c > 0 ? 1 : 0) : c;
        }
        A = std::max(A, area);
        V = std::max(V, overlap);
    }
    ZPoolMemManager* pool = imagePool();
    const qint64 poolBlockSize = pool->blockSize();
    const qint64 poolBlockCount = pool->blockCount();
    // Computed again from the pieces of this pass. After a seam pass has reduced the size, the
    // areas are smaller and the factor is usually 1.
    previewFactor = previewFactorFor(A, b, poolBlockSize);
    reduction = previewFactor;

    // Three pool blocks are asked for per overlapping piece: an overlap of 5 needs 15 blocks. A
    // full pass that took over seam tiles has cutting 0 and is not held to this.
    if (d.cutting == 1 && poolBlockCount < 3 * qint64(V))
        throw ZException(tr("\n- Not enough memory for using antighost, too many pictures are may be overlapped.\n- "
                            "Check application memory settings to adjust parameters at your usage.\n- If pictures "
                            "are bracketed, try to organize them by exposure layers. It could help.\n"),
                         QStringLiteral("RenderFinalZicInit, line 490"));
    // One row must fit a single pool block, counted at 16 bytes a pixel whatever the file depth: a
    // width of 40000 needs 640000 bytes.
    if (poolBlockSize < ((qint64(16) * fullWidthOf(d) + 3) / 4) * 4)
        throw ZException(QStringLiteral("\n- ")
                             + tr("Not enough memory for rendering one line. Cache is maybe too divided, check "
                                  "memory parameters in general settings.")
                             + QStringLiteral("\n"),
                         QStringLiteral("RenderFinalZicInit, line 499"));

    // Counts the pages of a common output file. It has to agree with what the later stages write,
    // because the file is created for a fixed number of pages.
    int n = d.outputPanorama ? 1 : 0;
    // An output layer without pictures is switched off in the working copy, so it is neither
    // counted nor written.
    for (BlendedLayer& layer : d.layers) {
        if (d.outputLayers != 0 && layer.output) {
            if (layer.images.isEmpty())
                layer.output = 0;
            else
                ++n;
        }
    }
    // Both flags are asked for because the picture loop saves a picture only if it is used, which
    // needs preview, and marked for output.
    if (d.outputPictures)
        for (const BlendedLayer& layer : d.layers)
            for (const LayerImageEntry& e : layer.images)
                if (e.output && e.preview)
                    ++n;
    // The blend stage writes the patch layer's page whenever a patch picture takes part, even
    // when the layer itself is no output.
    patchPageLayer = -1;
    if (d.outputLayers != 0) {
        const auto isPatch = [&d](int L) {
            return L >= 0 && L < d.layers.size()
                   && d.layers[L].name.compare(QLatin1String("patch"), Qt::CaseInsensitive) == 0;
        };
        // The first layer named "patch", in any letter case, stands for the patch page. If that
        // layer is an output itself, its page was counted above and must not be counted twice.
        int first = -1;
        for (int L = 0; L < d.layers.size() && first < 0; ++L)
            if (isPatch(L))
                first = L;
        bool patchUsed = false;
        for (int i = 0; i < pictureCount && !patchUsed; ++i)
            patchUsed = isPatch(pictureLayer[i]) && pictureUsed(i);
        if (first >= 0 && d.layers[first].output == 0 && patchUsed) {
            patchPageLayer = first;
            ++n;
        }
    }

    placeholder = true;
    if (d.fileEmbedAll) {
        // The panorama is rendered last. When other pages share its file, either a page is
        // reserved for it in front or the other pages have to wait in the queue.
        const bool others = d.outputPanorama && (d.outputPictures || d.outputLayers != 0);
        // The placeholder page comes on top of the n outputs: the file is made for all of them.
        const bool placeholderPage = others && d.fileCompression == 1;
        layerFile = new ZImageVirtualLayer();
        // With a panorama, two layers and compression 1, n is 3 and the file is created for 4
        // pages.
        layerFile->create(d.PanoramaRenderFilename(false), fileType, n + (placeholderPage ? 1 : 0), d.fileCompression);
        if (others) {
            if (placeholderPage) {
                // A blank page of full size, written directly before anything is pushed to the
                // writer, so that it takes the first place in the file.
                ZImageCached blank(d.panoWidth, d.panoHeight, ZImage::RGBA, d.fileDepth);
                QVector<int> all;
                for (int i = 0; i < pictureCount; ++i)
                    all.append(i);
                blank.SaveLayer(*layerFile, QStringLiteral("__PLACEHOLDER_FOR_THE_LATEST_LAYER__"), d.removeAlpha, 0, 0,
                                int(d.fileDPI), copyExifFromSource(all));
            } else {
                // Turns the writer's thread off below. Jobs then collect in the queue until
                // someone runs it.
                placeholder = false;
            }
        }
    }
    // Without a placeholder to hold the panorama's page, pushes only queue: the blend stage
    // writes the panorama first and then drains the queue on this thread.
    writer.threaded = placeholder;
    outputWidth = d.panoWidth;
    outputHeight = d.panoHeight;
    overwrite = d.renderOverwrite;
    splitMax = d.graphcutSplitMax;
    stopTimer(QStringLiteral("RenderFinalInit"));
    return pieceLoop();
}

// ---- picture loop ------------------------------------------------------------------------------

bool RenderFinalZic::pictureUsed(int i) const
{
    // Only the layer last recorded for the picture is looked at, and the entry there must have
    // preview set. Needs the pictureLayer table of the current pass.
    const int L = pictureLayer.value(i, -1);
    if (L < 0 || L >= pano->layers.size())
        return false;
    for (const LayerImageEntry& e : pano->layers[L].images)
        if (e.index == i && e.preview)
            return true;
    return false;
}

// Hands the finished buffer set over: from here pieces or patchPieces owns it and releaseBuffers
// deletes it. The list own merely borrows it, so that the picture can be saved by itself.
void RenderFinalZic::fileBuffers(RenderBuffers* b, int i, bool patch, qint16& serial, RenderBuffersList& own)
{
    // Numbers are given to filed sets only, so a piece that warped to nothing leaves no gap.
    // Patches share the same count.
    b->number = serial++;
    b->picture = i;
    b->rangeFactor = layerRects.value(i).ratio;
    if (pano->cutting == 1 || pano->bracketedGhost) {
        startTimer(QStringLiteral("CreatePreview"));
        // Kept at 1 or above because it is a divisor below.
        const int f = std::max(1, previewFactor);
        b->previewFactor = f;
        b->previewX = b->x / f;
        b->previewY = b->y / f;
        if (f == 1) {
            // At factor 1 the preview is the colour image itself and not a copy, so a change to
            // one shows in the other.
            b->previewImage = b->colourImage;
        } else {
            b->previewImage = new ZImageCached();
            // The remainders align the reduced cells with the panorama's grid and not with the
            // piece's corner. At x = 1003 and factor 4 the preview starts in cell 250, and the
            // piece begins 3 pixels into that cell. Without this, previews of neighbouring pieces
            // would not match cell by cell.
            b->colourImage->CreatePreview(*b->previewImage, f, b->x % f, b->y % f);
        }
        stopTimer(QStringLiteral("CreatePreview"));
    }
    // Patches stay out of the piece and layer lists and so take no part in the seams; they are
    // pasted over the result later.
    if (patch) {
        patchPieces.append(b);
    } else {
        pieces.append(b);
        const int L = pictureLayer.value(i, -1);
        if ((pano->outputLayers != 0 || pano->cutting != 0) && L >= 0 && L < layerPieces.size())
            layerPieces[L].append(b);
    }
    own.append(b);
}

// The slot is a running count, so recording and replaying must meet the pieces in the same order.
// While recording, the call leaves an unfinished entry at the end of the cache, and one call to
// recordCacheEntry or dropCacheEntry has to follow before the next slot.
bool RenderFinalZic::cacheSlot(int slot, int picture, int width, int height, ZImageCached*& map, bool& replay)
{
    map = nullptr;
    replay = false;
    SeamCache* cache = pieceCache();
    if (!cache)
        return true;
    if (!cache->seamsReady) {
        // The new entry is kept by recordCacheEntry, or taken back by dropCacheEntry.
        SeamCacheEntry entry;
        // Has the size of the piece, because the warper fills it pixel by pixel and a replay is
        // accepted only for the same size.
        entry.coordinateMap = new ZImageCached(width, height, ZImage::RGBA, 16);
        cache->cpuData.append(entry);
        map = entry.coordinateMap;
        return true;
    }
    // A slot of the recorded frame without an entry is skipped; it still counts. Slots past the
    // recorded ones are warped afresh.
    if (slot < 0 || slot >= cache->slotMap.size())
        return true;
    // An index of -1 was left by dropCacheEntry for a piece that warped to nothing. The caller
    // skips it, having already counted the slot.
    const int index = cache->slotMap[slot];
    if (index < 0 || index >= cache->cpuData.size())
        return false;
    const SeamCacheEntry& entry = cache->cpuData[index];
    ZImageCached* recorded = entry.coordinateMap;
    // A map of another picture or size than the piece is of no use: the piece is warped afresh.
    if (recorded && entry.picture == picture && recorded->width == width && recorded->height == height) {
        // If the test fails, map stays null and replay false, so the warp runs normally and
        // nothing is recorded.
        map = recorded;
        replay = true;
    }
    return true;
}

// Completes the last entry, the one cacheSlot has just added. Each rectangle pair ties an area of
// the map to its place in normalised panorama coordinates; a merged set has one pair per piece.
void RenderFinalZic::recordCacheEntry(int picture, bool patch, const QVector<QPair<QRect, QRectF>>& rects)
{
    SeamCache* cache = pieceCache();
    if (!cache || cache->seamsReady || cache->cpuData.isEmpty())
        return;
    SeamCacheEntry& entry = cache->cpuData.last();
    entry.picture = picture;
    entry.patch = patch;
    entry.rects = rects;
    // With slots 0 and 2 kept and slot 1 dropped, slotMap becomes 0, -1, 1 while the cache holds
    // two entries.
    cache->slotMap.append(cache->cpuData.size() - 1);
}

void RenderFinalZic::dropCacheEntry()
{
    SeamCache* cache = pieceCache();
    if (!cache || cache->seamsReady)
        return;
    if (!cache->cpuData.isEmpty()) {
        SeamCacheEntry& entry = cache->cpuData.last();
        // The entry holds plain pointers, so removing it from the list would not free its images.
        delete entry.storedWeight;
        delete entry.coordinateMap;
        cache->cpuData.removeLast();
    }
    // A dropped piece still takes a slot. Without the -1, all later slots of a replayed frame
    // would find the map of their neighbour.
    cache->slotMap.append(-1);
}

// Returns 1 when stopped or when a picture cannot be read, otherwise the result of the cut stage.
// Early returns leave the buffers where they are; renderAll releases them.
int RenderFinalZic::pieceLoop()
{
    PanoDef& d = *pano;
    const int W = d.panoWidth, H = d.panoHeight;
    qint16 serial = 1;
    // True when the file has no panorama page. The first picture saved to a common file is then
    // drawn on a full-size canvas, so that a page of the whole output size comes first.
    bool firstLayer = !d.outputPanorama;
    emit ProgressNextStage(0, pictureCount, tr("Warping"));
    const bool full360 = d.IsFull360();

    // Creates optional images only for settings that use them: a weight image for exposure weights
    // or the diamond alpha, a 16-bit mask preference image for cutting 2.
    auto newBuffers = [&](int w, int h) {
        auto* b = new RenderBuffers();
        b->colourImage = new ZImageCached(w, h, ZImage::RGBA, d.fileDepth);
        if (d.exposureWeights || d.alphaDiamond)
            b->weightImage = new ZImageCached(w, h, ZImage::Grey, 8);
        if (d.cutting == 2)
            b->maskPreferenceImage = new ZImageCached(w, h, ZImage::Grey, 16);
        return b;
    };

    // Counts the pieces offered to the cache over all pictures, or one merged set per picture in a
    // full turn.
    int slot = 0;
    if (SeamCache* cache = pieceCache()) {
        cache->enabled = QVector<bool>(pictureCount, false);
        // A cache that is not reused is filled anew by this render.
        if (!cache->seamsReady) {
            // The entries own their images through plain pointers, so they are deleted before the
            // list is cleared.
            for (SeamCacheEntry& e : cache->cpuData) {
                delete e.storedWeight;
                delete e.coordinateMap;
            }
            cache->cpuData.clear();
            cache->slotMap.clear();
        }
    }

    for (int i = 0; i < pictureCount; ++i) {
        if (!pictureUsed(i))
            continue;
        if (SeamCache* cache = pieceCache())
            cache->enabled[i] = true;
        RenderPieceList clipped;
        clipPieces(i, clipped);
        RenderBuffersList own;
        ImageDef* picture = d.pictures[i].data();
        bool hasPiece = false;
        // A picture without a valid piece is not read from disk at all. It still reaches the save
        // step below, where a counted page may need a blank.
        for (const RenderPiece& p : clipped.pieces)
            hasPiece = hasPiece || p.valid;
        if (picture && hasPiece) {
            startTimer(QStringLiteral("ReadImage"));
            const float scale = d.cameras[i].workScale;
            // The size is rounded down but never below one pixel: 6001 pixels at a scale of 0.25
            // are read as 1500.
            const int w = std::max(1, int(std::floor(double(picture->width) * double(scale))));
            const int h = std::max(1, int(std::floor(double(picture->height) * double(scale))));
            const bool fullDepth = d.fileDepth > 8;
            ZImage* image = nullptr;
            QString why;
            try {
                // A picture locked here must be unlocked on each way out: the empty image just
                // below, an exception during the warp, and the normal end.
                image = picture->Lock(w, h, fullDepth);
            } catch (const ZException& e) {
                // A file that cannot be decoded ends the render as stopped, with its message and
                // the reader's reason.
                image = nullptr;
                why = e.message();
            }
            stopTimer(QStringLiteral("ReadImage"));
            if (!image || image->isEmpty()) {
                if (image)
                    picture->Unlock(image);
                QString message = QStringLiteral("Image %1 cannot be read.").arg(quotedValue(picture->filePath));
                // One line: the reason's own lines (the layer's code, the file, why) joined.
                if (!why.isEmpty())
                    message += QLatin1Char(' ') + why.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; "));
                messageConnector()->error(message);
                return 1;
            }
            // Can index the layers without a check, since pictureUsed has already verified this
            // picture's layer.
            const int L = pictureLayer[i];
            const bool patch =
                L >= 0 && d.layers[L].name.compare(QLatin1String("patch"), Qt::CaseInsensitive) == 0;
            WarpOptions options;
            // Video frames take their source positions from a checked grid (MapGrid).
            options.interpolatedMap = videoFrames;
            options.interpolation = d.interpolation;
            options.ordinaryPicture = !patch;
            options.colourEqualisation = d.colorEqMode != 0;
            options.alphaDiamond = d.alphaDiamond;
            options.exposureWeights = d.exposureWeights;
            options.bracketPosition = exposureRoles.value(i);
            options.tabulatedColour = videoFrames;
            options.fixedPointSampling = videoFrames;
            try {
                // Without a full turn, each valid piece gets its own buffer set at its place in
                // the panorama.
                if (!full360) {
                    for (RenderPiece& p : clipped.pieces) {
                        if (!p.valid)
                            continue;
                        p.id_image = i;
                        const int pw = p.x1 - p.x0 + 1, ph = p.y1 - p.y0 + 1;
                        ZImageCached* map = nullptr;
                        bool replay = false;
                        // The slot is counted even when the cache tells this piece to be skipped,
                        // which keeps the following slots in step.
                        if (!cacheSlot(slot++, i, pw, ph, map, replay))
                            continue;
                        RenderBuffers* b = newBuffers(pw, ph);
                        b->x = p.x0;
                        b->y = p.y0;
                        startTimer(QStringLiteral("RenderPieces"));
                        bool ok = false;
                        try {
                            // The set is not filed yet, so on an exception this block is its only
                            // owner and must delete it before passing the exception on.
                            ok = WarpPicture(d, *image, p, *b, 0, 0, map, replay, options);
                        } catch (...) {
                            stopTimer(QStringLiteral("RenderPieces"));
                            delete b;
                            throw;
                        }
                        stopTimer(QStringLiteral("RenderPieces"));
                        if (ok) {
                            fileBuffers(b, i, patch, serial, own);
                            recordCacheEntry(i, patch, {{QRect(0, 0, pw, ph), pieceRectInPanorama(b)}});
                        } else {
                            delete b;
                            dropCacheEntry();
                        }
                    }
                } else {
                    // The pieces of a picture that crosses the wrap seam go into one buffer set
                    // that reaches past the right edge.
                    QVector<RenderPiece>& ps = clipped.pieces;
                    if (ps.size() >= 2) {
                        bool left = false, right = false;
                        for (const RenderPiece& p : ps) {
                            // A piece that spans the whole width is neither left nor right. The
                            // shift is done only when both kinds are present, which is what a
                            // picture across the wrap seam looks like.
                            left = left || (p.x0 == 0 && p.x1 != W - 1);
                            right = right || (p.x1 == W - 1 && p.x0 != 0);
                        }
                        if (left && right)
                            for (RenderPiece& p : ps)
                                if (p.x0 == 0 && p.x1 != W - 1) {
                                    // At a width of 1000, pieces 0 to 99 and 900 to 999 become
                                    // 1000 to 1099 and 900 to 999. They now touch, and the common
                                    // buffer is 200 columns wide where it would otherwise need
                                    // 1000.
                                    p.x0 += W;
                                    p.x1 += W;
                                }
                    }
                    int bx0 = INT_MAX, by0 = INT_MAX, bx1 = INT_MIN, by1 = INT_MIN;
                    for (const RenderPiece& p : ps) {
                        bx0 = std::min(bx0, p.x0);
                        by0 = std::min(by0, p.y0);
                        bx1 = std::max(bx1, p.x1);
                        by1 = std::max(by1, p.y1);
                    }
                    const int bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
                    ZImageCached* map = nullptr;
                    bool replay = false;
                    // cacheSlot is asked last, so the slot is counted only for a real buffer area.
                    if (!ps.isEmpty() && bw > 0 && bh > 0 && cacheSlot(slot++, i, bw, bh, map, replay)) {
                        RenderBuffers* b = newBuffers(bw, bh);
                        b->x = bx0;
                        b->y = by0;
                        // A reused frame may leave the merged pieces to the caller's own warp.
                        const bool warp = !pieceCache() || pieceCache()->graphCutSeams;
                        // The set is kept as soon as one of its pieces gave pixels, and dropped if
                        // none did.
                        bool any = false;
                        QVector<QPair<QRect, QRectF>> rects;
                        for (RenderPiece& p : ps) {
                            if (!p.valid)
                                continue;
                            p.id_image = i;
                            bool done = true;
                            if (warp) {
                                startTimer(QStringLiteral("RenderPieces"));
                                try {
                                    // The offsets place the piece inside the common buffer. In a
                                    // buffer that starts at 900, the piece moved to 1000 is
                                    // written from column 100 on.
                                    done = WarpPicture(d, *image, p, *b, p.x0 - bx0, p.y0 - by0, map, replay,
                                                       options);
                                } catch (...) {
                                    stopTimer(QStringLiteral("RenderPieces"));
                                    delete b;
                                    throw;
                                }
                                stopTimer(QStringLiteral("RenderPieces"));
                            }
                            if (done) {
                                const QRect inMap(p.x0 - bx0, p.y0 - by0, p.x1 - p.x0 + 1, p.y1 - p.y0 + 1);
                                double ax = 0, ay = 0, zx = 0, zy = 0;
                                d.PanoXYToXYn(p.x0, p.y0, ax, ay);
                                // The plus one turns the inclusive last pixel into the outer edge,
                                // so rectangles of adjoining pieces meet without a gap. A moved
                                // piece gives coordinates past the right end of the panorama.
                                d.PanoXYToXYn(p.x1 + 1, p.y1 + 1, zx, zy);
                                rects.append({inMap, QRectF(ax, ay, zx - ax, zy - ay)});
                            }
                            any = done || any;
                        }
                        if (any) {
                            fileBuffers(b, i, patch, serial, own);
                            recordCacheEntry(i, patch, rects);
                        } else {
                            delete b;
                            dropCacheEntry();
                        }
                    }
                }
            } catch (...) {
                picture->Unlock(image);
                throw;
            }
            // The warped pixels lie in the buffer sets, so the source picture is given back before
            // the output is blended and saved.
            picture->Unlock(image);
        }

        if (d.outputPictures && pictureOutput.value(i)) {
            startTimer(QStringLiteral("RenderSave"));
            const bool L = layerFile && firstLayer;
            const QString name = d.RenderFilename(-1, i, d.renderOverwrite, false, false);
            // Also entered without any pieces when this is the first page of a file without a
            // panorama: the canvas is then written blank at full size.
            if (!own.isEmpty() || L) {
                const PictureMetadata metadata = buildOutputMetadata(own);
                // A picture in one piece can be written as it is, with its offset. Several pieces
                // have to be joined on a canvas of the panorama's size, which then has offset 0.
                if (clipped.pieces.size() != 1 || L) {
                    ZImageCached canvas(W, H, ZImage::RGBA, d.fileDepth);
                    // The blender gets pointers to the abort flag and the pause mutex, so both
                    // requests also reach it in the middle of a picture.
                    ZICRenderLinear blend(&own, &canvas, &abortFlag, &pauseMutex);
                    blend.run();
                    // The two writer calls order their arguments differently: pushBlock takes the
                    // resolution between the two offsets, push takes it after them. Both queue a
                    // copy, so the canvas may go out of scope.
                    if (layerFile)
                        writer.pushBlock(&canvas, layerFile, name, d.removeAlpha, 0, d.fileDPI, 0, metadata);
                    else
                        writer.push(&canvas, name, d.fileType, d.fileCompression, d.removeAlpha, 0, 0, d.fileDPI,
                                    metadata);
                    firstLayer = false;
                } else {
                    RenderBuffers* first = own.first();
                    if (layerFile)
                        writer.pushBlock(first->colourImage, layerFile, name, d.removeAlpha, first->x, d.fileDPI,
                                         first->y, metadata);
                    else
                        writer.push(first->colourImage, name, d.fileType, d.fileCompression, d.removeAlpha,
                                    first->x, first->y, d.fileDPI, metadata);
                }
            } else if (layerFile) {
                // Every counted layer exists, in its place among the queued ones.
                ZImageCached blank(1, 1, ZImage::RGBA, d.fileDepth);
                // With the writer's thread running, the queue is emptied first and the page
                // written directly, which keeps the page order. Without the thread, waiting is no
                // option because the panorama's page must come first, so the blank joins the
                // queue.
                if (writer.threaded) {
                    writer.waitIdle();
                    blank.SaveLayer(*layerFile, name, d.removeAlpha, 0, 0, int(d.fileDPI), PictureMetadata());
                } else {
                    writer.pushBlock(&blank, layerFile, name, d.removeAlpha, 0, d.fileDPI, 0, PictureMetadata());
                }
            }
            stopTimer(QStringLiteral("RenderSave"));
        }
        if (!canContinue())
            return 1;
        emit ProgressStep();
    }
    // Unused pictures leave the loop body before its own check, so an abort during a run of them
    // is noticed here.
    if (!canContinue())
        return 1;
    return RenderFinalCut();
}

// ---- destination and metadata ------------------------------------------------------------------

void RenderFinalZic::prepareDestination()
{
    // Creates the folder before asking for its free space, since the query is made for that
    // folder.
    const PanoDef& d = *pano;
    // Half the depth in bits equals the bytes of a four-channel pixel: 4, 8 or 16.
    const qint64 b = d.fileDepth / 2;
    // Widened before multiplying: 40000 x 20000 pixels at 8 bytes are 6400000000, more than an int
    // holds.
    qint64 N = qint64(d.panoWidth) * d.panoHeight * b * std::max(1, int(d.layers.size()));
    if (d.outputLayers > 0)
        for (const BlendedLayer& layer : d.layers)
            for (const LayerImageEntry& e : layer.images)
                if (e.output && e.index >= 0 && e.index < layerRects.size())
                    N += b * layerRects[e.index].width * layerRects[e.index].height;
    // A tenth of the uncompressed size is asked for. One layer of 10000 x 5000 pixels at 16 bits
    // is 400000000 bytes, so 40000000 must be free.
    N /= 10;
    const QString folder = QFileInfo(d.RenderFilename(-1, -1, true, false, false)).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw ZException(tr("Can't create folder: \"%1\"\n").arg(folder), QString());
    const auto space = freeSpaceQuery ? freeSpaceQuery(folder) : ZSystemInfo::freeSpace(folder);
    messageConnector()->log(QStringLiteral("ZSystemInfo::DiskInfo(%1, %2, %3)|| Needed %4\n")
                                .arg(folder, ZSystemInfo::sizeText(space.first), ZSystemInfo::sizeText(space.second))
                                .arg(N));
    // No free space at all is refused too, even when the estimate rounds down to 0.
    if (space.first == 0 || space.first < quint64(N))
        throw ZException(tr("Not enough space on destination folder\nFolder : \"%1\"\n").arg(folder)
                             + tr("Available : %1 (%2 bytes)\n").arg(ZSystemInfo::sizeText(space.first)).arg(space.first)
                             + tr("Needed : %1 (%2 bytes)\n").arg(ZSystemInfo::sizeText(quint64(N))).arg(N),
                         QString());
}

namespace {

// The EXIF block of a picture file, or null when the file cannot be read or has none.
zpic::ExifBlock* readSourceExif(const QString& path)
{
    std::unique_ptr<zpic::PictureBlocks> blocks(zpic::readFileBlocks(path.toUtf8().toStdString()));
    if (!blocks || !blocks->exif)
        return nullptr;
    zpic::ExifBlock* exif = blocks->exif;
    // Takes the block out of its holder, whose destructor would otherwise free it together with
    // the rest. The caller now owns it and releases it with freeExif.
    blocks->exif = nullptr;
    return exif;
}

// A new blank picture carries an EXIF block without entries.
const zpic::ExifBlock blankExif;

} // namespace

// Each kind of block is taken from the first source that has one, so the result may combine
// several pictures. The order of the list therefore matters.
PictureMetadata RenderFinalZic::copyExifFromSource(const QVector<int>& sources) const
{
    PictureMetadata m;
    for (int i : sources) {
        const ImageDef* p = i >= 0 && i < pano->pictures.size() ? pano->pictures[i].data() : nullptr;
        if (!p)
            continue;
        if (!m.iccProfile() && p->metadata.iccProfile())
            m.setIccProfile(p->metadata.iccProfile());
        if (!m.iptc() && p->metadata.iptc())
            m.setIptc(p->metadata.iptc());
        if (!m.exif() && p->hasExifValues && p->metadata.exif()) {
            m.setExif(p->metadata.exif());
            // Rewrites the output's own block, not the one of the source picture.
            fillOutputExif(m.exif());
        }
        if (!m.xmp() && p->metadata.xmp())
            m.setXmp(p->metadata.xmp());
        // Missing XMP does not prolong the search; it is taken only from pictures looked at up to
        // this point.
        if (m.exif() && m.iptc() && m.iccProfile())
            break;
    }
    if (m.exif())
        return m;
    // No source picture brought EXIF with it: read the first picture's file, or fall back to the
    // empty block of a new blank picture.
    zpic::ExifBlock* e = nullptr;
    if (!sources.isEmpty()) {
        // Only the first source is read from disk. An unreadable file or one without EXIF leads to
        // the blank block.
        const int first = sources.first();
        if (first >= 0 && first < pano->pictures.size() && pano->pictures[first])
            e = readSourceExif(pano->pictures[first]->FilePath());
    }
    if (!e)
        e = zpic::copyExif(&blankExif);
    // Filled before it is handed over: setExif makes its own copy, and this one is freed right
    // after.
    fillOutputExif(e);
    m.setExif(e);
    zpic::freeExif(e);
    return m;
}

void RenderFinalZic::fillOutputExif(zpic::ExifBlock* exif) const
{
    if (!exif)
        return;
    const PanoDef& d = *pano;
    // Orientation 1 means the rows are stored upright. The output is already turned, so a value
    // inherited from the camera would make viewers rotate it again.
    zpic::setExifShort(exif, zpic::ExifDirImage, 0x0112, 1);
    const QByteArray software = QCoreApplication::applicationName().toLocal8Bit();
    zpic::setExifText(exif, zpic::ExifDirImage, 0x0131, software.constData());
    const QByteArray now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy:MM:dd hh:mm:ss")).toLocal8Bit();
    zpic::setExifText(exif, zpic::ExifDirImage, 0x0132, now.constData());

    // The comment's first eight bytes name its character code.
    QString summary = d.ExifSummary();
    summary.replace(QLatin1Char('\n'), QStringLiteral(", "));
    const QByteArray comment = QByteArrayLiteral("ASCII   ") + summary.toLocal8Bit();
    zpic::setExifUndefined(exif, zpic::ExifDirPhoto, 0x9286, reinterpret_cast<const uint8_t*>(comment.constData()),
                           std::size_t(comment.size()));
    zpic::setExifShort(exif, zpic::ExifDirPhoto, 0xA002, uint16_t(d.panoWidth));
    zpic::setExifShort(exif, zpic::ExifDirPhoto, 0xA003, uint16_t(d.panoHeight));

    const int type = d.projectionObject ? d.projectionObject->typeId() : -1;
    bool has35 = false;
    long focal35 = 0;
    if (type == ZProjection::PLANAR && d.panoWidth > 0 && d.panoHeight > 0) {
        double lonMin, lonMax, latMin, latMax;
        d.XYnCropToThetaPhiCrop(d.xnMin, d.xnMax, d.ynMin, d.ynMax, lonMin, lonMax, latMin, latMax);
        const double W = d.panoWidth, H = d.panoHeight;
        // Tangent of half the horizontal angle. Dividing it by the ratio of width to diagonal
        // gives the tangent for half the diagonal angle.
        const double t = std::tan((lonMax - lonMin) / 2.0);
        const double a = std::atan(t / (W / std::sqrt(W * W + H * H)));
        // 43.2666 mm is the diagonal of a 36 x 24 mm frame. For a 90 degree view of 3000 x 2000
        // pixels, t is 1, the diagonal tangent is 1.2019 and the result is 18 mm.
        const double v = std::floor(43.2666 / (2.0 * std::tan(a)) + 0.5);
        has35 = std::isfinite(v);
        // Clamped before the cast, because converting a double outside the target's range is
        // undefined.
        focal35 = has35 ? long(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
    } else if (type == ZProjection::FISHEYE) {
        const double e = std::min(d.xnMax - d.xnMin, d.ynMax - d.ynMin);
        const double p = d.projectionObject->parameter(0);
        // The smaller side of the crop decides. With an extent of 1 and a parameter of 1, 24 /
        // 3.1416 is 7.64, which rounds to 8.
        const double v = std::floor(24.0 / (e * M_PI * p) + 0.5);
        has35 = std::isfinite(v);
        focal35 = has35 ? long(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
    }
    // A crop or lens without extent gives no finite length: the tag is then left out.
    if (has35)
        zpic::setExifShort(exif, zpic::ExifDirPhoto, 0xA405, uint16_t(focal35 & 0xFFFF));

    QString heading, reference;
    // Without a known heading both direction tags keep whatever the source block held.
    if (poseHeading(heading, reference)) {
        const QByteArray ref = reference.toLocal8Bit();
        zpic::setExifText(exif, zpic::ExifDirGps, 0x0010, ref.constData());
        // GPSImgDirection is one unsigned rational: the heading text in hundredths of a degree.
        const double h = QLocale::c().toDouble(heading);
        // Rounds to the nearest hundredth: a heading of "123.456" is stored as 12346 over 100.
        const double hundredths = std::floor(h * 100.0 + 0.5);
        if (std::isfinite(hundredths) && hundredths >= 0.0 && hundredths <= 4294967295.0)
            zpic::setExifRational(exif, zpic::ExifDirGps, 0x0011, uint32_t(hundredths), 100);
    }
}

PictureMetadata RenderFinalZic::buildOutputMetadata(const RenderBuffersList& list) const
{
    QVector<int> sources;
    for (const RenderBuffers* b : list)
        if (b)
            sources.append(b->picture);
    return copyExifFromSource(sources);
}

// Fails when the projection does not keep verticals, when no picture has EXIF values, or when the
// chosen picture has no direction reference. In these cases both output strings stay untouched.
bool RenderFinalZic::poseHeading(QString& heading, QString& reference) const
{
    const PanoDef& d = *pano;
    if (!d.projectionObject || !d.projectionObject->keepsVerticals())
        return false;
    int chosen = -1;
    double bestPitch = 0.0, yaw = 0.0;
    for (int i = 0; i < d.pictures.size() && i < d.cameras.size(); ++i) {
        const ImageDef* p = d.pictures[i].data();
        if (!p || !p->hasExifValues)
            continue;
        double y, pitch, roll;
        yawPitchRollFromRotation(d.cameras[i].rotation, y, pitch, roll);
        // The picture with the smallest tilt up or down is chosen; between equal ones the first
        // stays.
        if (chosen < 0 || std::fabs(pitch) < bestPitch) {
            chosen = i;
            bestPitch = std::fabs(pitch);
            yaw = y;
        }
    }
    if (chosen < 0)
        return false;
    double lonMin, lonMax, latMin, latMax;
    d.XYnCropToThetaPhiCrop(d.xnMin, d.xnMax, d.ynMin, d.ynMax, lonMin, lonMax, latMin, latMax);
    // The picture's yaw relative to the middle of the crop, because the heading wanted is that of
    // the output's centre and not of the picture.
    const double shifted = yaw - (lonMin + lonMax) / 2.0;
    const PictureInfo& info = d.pictures[chosen]->info;
    if (info.gpsImgDirectionRef.isEmpty())
        return false;
    reference = info.gpsImgDirectionRef;
    // A picture facing 10 degrees and lying 30 degrees from the centre gives -20, which the loop
    // below raises to 340.
    float h = float(info.gpsImgDirection - shifted * 180.0 / M_PI);
    while (h < 0.0f)
        h += 360.0f;
    heading = QString::number(double(h), 'g', 6);
    return true;
}

void RenderFinalZic::writeGPanoDescription(QXmlStreamWriter& out) const
{
    const PanoDef& d = *pano;
    const int W = d.panoWidth, H = d.panoHeight;
    // Scales the crop up to the whole sphere: 3000 rows between 0.25 and 0.75 belong to a full
    // height of 6000, and the top offset is then 1500. The divisors must not be zero; writeXmp
    // returns before calling this for a crop without extent.
    const int FH = int(H / (d.ynMax - d.ynMin));
    const int FW = int(W / (d.xnMax - d.xnMin));
    out.writeStartElement(QStringLiteral("rdf:Description"));
    out.writeAttribute(QStringLiteral("rdf:about"), QString());
    out.writeAttribute(QStringLiteral("xmlns:GPano"), QStringLiteral("http://ns.google.com/photos/1.0/panorama/"));
    out.writeAttribute(QStringLiteral("GPano:StitchingSoftware"), QCoreApplication::applicationName());
    out.writeAttribute(QStringLiteral("GPano:UsePanoramaViewer"), QStringLiteral("True"));
    out.writeAttribute(QStringLiteral("GPano:ProjectionType"), QStringLiteral("equirectangular"));
    out.writeAttribute(QStringLiteral("GPano:CroppedAreaImageHeightPixels"), QString::number(H));
    out.writeAttribute(QStringLiteral("GPano:CroppedAreaImageWidthPixels"), QString::number(W));
    out.writeAttribute(QStringLiteral("GPano:FullPanoHeightPixels"), QString::number(FH));
    out.writeAttribute(QStringLiteral("GPano:FullPanoWidthPixels"), QString::number(FW));
    out.writeAttribute(QStringLiteral("GPano:CroppedAreaLeftPixels"), QString::number(int(FW * d.xnMin)));
    out.writeAttribute(QStringLiteral("GPano:CroppedAreaTopPixels"), QString::number(int(FH * d.ynMin)));
    QString heading, reference;
    if (poseHeading(heading, reference))
        out.writeAttribute(QStringLiteral("GPano:PoseHeadingDegrees"), heading);
    out.writeAttribute(QStringLiteral("GPano:SourcePhotosCount"), QString::number(d.pictures.size()));
    out.writeEndElement();
}

// Without an old packet a minimal one is built around the description. Otherwise the old packet is
// copied token by token, and the description is inserted just before a closing tag.
void RenderFinalZic::writeXmp(PictureMetadata& metadata) const
{
    const PanoDef& d = *pano;
    if (!d.projectionObject || d.projectionObject->typeId() != ZProjection::EQUIRECT || d.panoWidth < 1201
        || d.panoHeight < 1201)
        return;
    // A crop without extent has no full panorama to describe.
    if (!(d.xnMax - d.xnMin > 0.0) || !(d.ynMax - d.ynMin > 0.0))
        return;
    const QString rdfNs = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
    QByteArray bytes;
    QXmlStreamWriter out(&bytes);
    out.setCodec("UTF-8");
    out.setAutoFormatting(true);
    const zpic::XmpPacket* old = metadata.xmp();
    if (!old || old->length == 0) {
        out.writeStartElement(QStringLiteral("x:xmpmeta"));
        out.writeAttribute(QStringLiteral("xmlns:x"), QStringLiteral("adobe:ns:meta/"));
        out.writeAttribute(QStringLiteral("x:xmptk"), QStringLiteral("Adobe XMP Core 5.1.0-jc003"));
        out.writeStartElement(QStringLiteral("rdf:RDF"));
        out.writeAttribute(QStringLiteral("xmlns:rdf"), rdfNs);
        writeGPanoDescription(out);
        out.writeEndElement();
        out.writeEndElement();
    } else {
        QXmlStreamReader in(QByteArray(reinterpret_cast<const char*>(old->data), int(old->length)));
        // With namespace processing off, names keep their prefixes and xmlns declarations arrive
        // as ordinary attributes, so both can be copied as they stand.
        in.setNamespaceProcessing(false);
        bool sawRdf = false, inserted = false;
        while (!in.atEnd()) {
            const QXmlStreamReader::TokenType token = in.readNext();
            switch (token) {
            case QXmlStreamReader::StartDocument:
            // The declaration at the start is not copied. A parse error also lands here, and atEnd
            // then ends the loop.
            case QXmlStreamReader::Invalid:
                break;
            case QXmlStreamReader::Characters:
                // Titles and other element-form values are kept; layout whitespace is not.
                if (!in.isWhitespace())
                    out.writeCharacters(in.text().toString());
                break;
            case QXmlStreamReader::StartElement: {
                const QString name = in.qualifiedName().toString();
                if (name == QLatin1String("rdf:RDF"))
                    sawRdf = true;
                out.writeStartElement(name);
                for (const QXmlStreamAttribute& a : in.attributes()) {
                    // Drops an earlier panorama description, including its namespace attribute, so
                    // that the new values do not stand beside old ones.
                    if (name == QLatin1String("rdf:Description") && a.qualifiedName().contains(QLatin1String("GPano")))
                        continue;
                    out.writeAttribute(a.qualifiedName().toString(), a.value().toString());
                }
                break;
            }
            case QXmlStreamReader::EndElement: {
                const QString name = in.qualifiedName().toString();
                // The flag keeps the description to one copy, even if the packet closes more than
                // one rdf:RDF element.
                if (!inserted && name == QLatin1String("rdf:RDF")) {
                    writeGPanoDescription(out);
                    inserted = true;
                } else if (!inserted && name == QLatin1String("x:xmpmeta")) {
                    // Reached when the packet closes without a finished rdf:RDF. If none was
                    // opened, one is written around the description.
                    if (!sawRdf) {
                        out.writeStartElement(QStringLiteral("rdf:RDF"));
                        out.writeAttribute(QStringLiteral("xmlns:rdf"), rdfNs);
                    }
                    writeGPanoDescription(out);
                    if (!sawRdf)
                        out.writeEndElement();
                    inserted = true;
                }
                out.writeEndElement();
                break;
            }
            default:
                // Passes on the remaining tokens, such as comments, processing instructions and
                // the end of the document.
                out.writeCurrentToken(in);
                break;
            }
        }
    }
    // The packet borrows the memory of bytes, which must stay alive and unchanged until setXmp
    // returns. The old packet is replaced only here, after it has been read to the end.
    zpic::XmpPacket packet;
    packet.length = uint32_t(bytes.size());
    packet.data = reinterpret_cast<uint8_t*>(bytes.data());
    metadata.setXmp(&packet);
}
