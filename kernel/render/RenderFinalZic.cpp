/*
 * Takes the warped pieces of a render through seam selection, blending and saving. RenderFinalCut
 * restores or computes the pieces' weight images, frees what only the seams needed and goes on to
 * RenderFinalBlend, which handles the layers first, then the patch layer and the panorama. A
 * result is handed to the destination image, saved directly or queued in ZicWriter, whose jobs are
 * written in order by its own thread or by the caller. The algorithms share the abort flag and the
 * pause mutex, and the stages pass their results on through the pieces' images.
 */
#include "render/RenderFinalZic.h"

#include "seams/GhostHdr.h"
#include "seams/IsoCut.h"
#include "KernelContext.h"
#include "document/MaskPoint.h"
#include "document/PanoDef.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "render/ZICRemap.h"
#include "blend/ZICRenderLinear.h"
#include "blend/ZICRenderMultiband.h"
#include "blend/ZICRenderPoisson.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZImageVirtualLayer.h"
#include "ZOmp.h"
#include "render/ZRemaper.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// ---- ZicWriter -------------------------------------------------------------------------------

ZicWriter::~ZicWriter()
{
    // Jobs still queued are written, never dropped.
    if (threaded)
        waitIdle();
    else
        run();
    // Joins the thread before the queue and the mutexes it uses are destroyed.
    wait();
    for (Job* job : jobs)
        delete job;
}

// Takes ownership of the job and starts the thread if none is draining the queue.
void ZicWriter::enqueue(Job* job)
{
    bool startThread = false;
    {
        std::lock_guard<std::mutex> locker(queueLock);
        jobs.append(job);
        // Counted under the same lock as the append, so waitIdle cannot see a queued job that is
        // missing from the count.
        ++pending;
        // The thread clears `draining` under this lock when it has seen the queue empty; from
        // then on it touches the queue no more, so a new thread is needed for this job.
        if (threaded && !draining) {
            // Set here and not in run, so that a second push before the thread has begun does not
            // start it again.
            draining = true;
            startThread = true;
        }
    }
    if (startThread) {
        // The previous thread may have given up the queue without having finished yet. It is
        // joined first because QThread::start does nothing on a thread that is still running.
        wait();
        start(QThread::InheritPriority);
    }
}

// Queues one layer of a layered file. The resolution stands between the two offsets here, whereas
// push takes it after them; all three are numbers, so a swapped argument would compile.
void ZicWriter::pushBlock(ZImageCached* image, ZImageVirtualLayer* file, const QString& name, bool removeAlpha,
                          int offsetX, float dpi, int offsetY, const PictureMetadata& metadata)
{
    auto job = std::make_unique<Job>();
    // The job owns an image object of its own, so the caller may destroy the one it passed. The
    // layer file is only pointed to and must outlive the queue.
    job->image = std::make_unique<ZImageCached>(*image);
    job->file = file;
    job->name = name;
    job->format.clear();
    job->compression = 0;
    job->removeAlpha = removeAlpha;
    job->offsetX = offsetX;
    job->offsetY = offsetY;
    // The fraction is cut off: 299.9 is stored as 299.
    job->dpi = int(dpi);
    job->metadata = metadata;
    enqueue(job.release());
}

void ZicWriter::push(ZImageCached* image, const QString& name, const QString& format, int compression,
                     bool removeAlpha, int offsetX, int offsetY, float dpi, const PictureMetadata& metadata)
{
    auto job = std::make_unique<Job>();
    job->image = std::make_unique<ZImageCached>(*image);
    // The file pointer is not set in this method; writeJob saves to a file of its own when that
    // pointer is null.
    job->name = name;
    job->format = format;
    job->compression = compression;
    job->removeAlpha = removeAlpha;
    job->offsetX = offsetX;
    job->offsetY = offsetY;
    job->dpi = int(dpi);
    job->metadata = metadata;
    enqueue(job.release());
}

void ZicWriter::waitIdle()
{
    {
        // Also waits for a thread to let go of the queue, so that whatever it touched is seen
        // as done before the caller closes or frees it.
        std::unique_lock<std::mutex> locker(queueLock);
        // With a thread, both the count must reach zero and the thread must have let go of the
        // queue. Without one, queued jobs must not be waited for, as nobody else would write them;
        // they are run below on the caller's thread.
        idle.wait(locker, [this] { return (pending <= 0 || !threaded) && !draining; });
    }
    if (!threaded && queued() > 0)
        run();
    wait();
}

// Still true for a moment after the last job is written, until the thread has cleared draining.
bool ZicWriter::isBusy() const
{
    std::lock_guard<std::mutex> locker(queueLock);
    return pending > 0 || draining;
}

int ZicWriter::queued()
{
    std::lock_guard<std::mutex> locker(queueLock);
    return jobs.size();
}

// Drains the queue; it is the body of the thread and is also called directly when the writer is
// unthreaded.
void ZicWriter::run()
{
    for (;;) {
        {
            // Held over the whole drain, so jobs are written one at a time and takeError cannot
            // read the error while a job may still set it.
            std::lock_guard<std::mutex> writing(writeLock);
            for (;;) {
                Job* job = nullptr;
                {
                    std::lock_guard<std::mutex> locker(queueLock);
                    if (jobs.isEmpty())
                        break;
                    job = jobs.takeFirst();
                }
                // Written without queueLock, so that pushing further jobs does not wait for the
                // disk.
                writeJob(*job);
                delete job;
                std::lock_guard<std::mutex> locker(queueLock);
                // Lowered after the write and not when the job is taken, so a count of zero means
                // that the writes have ended.
                --pending;
                if (pending == 0)
                    idle.notify_all();
            }
        }
        // The last touch of the writer's state: a job pushed after the last empty look is
        // written by this thread too, else the queue is given up under the lock.
        std::lock_guard<std::mutex> locker(queueLock);
        // Going round again releases queueLock first and then takes writeLock anew, which keeps
        // the order of the two locks the same throughout.
        if (!jobs.isEmpty())
            continue;
        draining = false;
        idle.notify_all();
        return;
    }
}

void ZicWriter::writeJob(Job& job)
{
    // An exception leaving a thread's run would end the program, so it is stored here and thrown
    // later by takeError on the caller's thread.
    try {
        if (job.file)
            job.image->SaveLayer(*job.file, job.name, job.removeAlpha, job.offsetX, job.offsetY, job.dpi,
                                 job.metadata);
        else
            job.image->Save(job.name, job.format, job.compression, job.removeAlpha, job.offsetX, job.offsetY,
                            job.dpi, job.metadata);
    } catch (const ZException& e) {
        // Only the first error is kept. The jobs after it are still written.
        if (!hasError) {
            hasError = true;
            errorMessage = e.message();
            errorLocation = e.location();
        }
    } catch (const std::exception& e) {
        if (!hasError) {
            hasError = true;
            errorMessage = QString::fromLocal8Bit(e.what());
            errorLocation = QStringLiteral("ZicWriter");
        }
    }
}

void ZicWriter::takeError()
{
    // Waits for a drain in progress to finish.
    std::lock_guard<std::mutex> writing(writeLock);
    if (!hasError)
        return;
    // Cleared before the throw, so one failure is reported once.
    hasError = false;
    throw ZException(errorMessage, errorLocation);
}

// ---- RenderFinalZic: common ------------------------------------------------------------------

RenderFinalZic::RenderFinalZic(PanoDef* pano, QObject* parent) : QObject(parent), pano(pano ? pano : &definition) {}

RenderFinalZic::~RenderFinalZic()
{
    // The kept tiles own their images, which addKeptSeamPiece took from the pieces.
    for (KeptSeamPieceList& list : seamTiles)
        for (KeptSeamPiece& tile : list)
            delete tile.image;
}

bool RenderFinalZic::canContinue()
{
    // Whoever pauses the render holds this mutex, so locking it blocks until the pause ends. The
    // abort flag is read afterwards, so that an abort made during the pause is noticed.
    pauseMutex.lock();
    pauseMutex.unlock();
    return !abortFlag.load();
}

void RenderFinalZic::startTimer(const QString& name)
{
    if (timingEnabled)
        ZChronometer::start(name);
}

void RenderFinalZic::stopTimer(const QString& name)
{
    if (timingEnabled)
        ZChronometer::stop(name);
}

QRectF RenderFinalZic::pieceRectInPanorama(const RenderBuffers* piece) const
{
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Both corners go through the panorama's conversion, giving a rectangle that does not depend
    // on the output size; this lets tiles kept from one render be matched to pieces of another
    // size.
    pano->PanoXYToXYn(piece->x, piece->y, x0, y0);
    pano->PanoXYToXYn(piece->x + piece->colourImage->width, piece->y + piece->colourImage->height, x1, y1);
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

void RenderFinalZic::addKeptSeamPiece(KeptSeamPieceList& list, RenderBuffers* piece) const
{
    KeptSeamPiece tile;
    // The weight image moves from the piece to the tile. A piece without one still adds a tile,
    // with no image.
    if (piece->weightImage) {
        tile.rect = pieceRectInPanorama(piece);
        tile.image = piece->weightImage;
        piece->weightImage = nullptr;
    }
    list.append(tile);
}

// Returns the first tile that meets r and replaces r by that tile's rectangle; without a match r
// stays as given. The image remains the list's.
ZImageCached* RenderFinalZic::findKeptSeamPiece(const KeptSeamPieceList& list, QRectF& r)
{
    for (const KeptSeamPiece& tile : list) {
        if (tile.rect.intersects(r)) {
            r = tile.rect;
            return tile.image;
        }
        // A tile past the right edge continues at the left one. Spanning 0.9 to 1.1, it misses a
        // piece at 0.05 to 0.2, but moved to -0.1 to 0.1 it meets it, and the moved rectangle is
        // returned so that both lie in the same frame.
        if (tile.rect.x() + tile.rect.width() > 1.0) {
            const QRectF moved = tile.rect.translated(-1.0, 0.0);
            if (moved.intersects(r)) {
                r = moved;
                return tile.image;
            }
        }
    }
    return nullptr;
}

// Converts the marks from output pixels to the reduced size of the cut and labels each with its
// picture's position in the list.
QVector<ConstraintPoint> RenderFinalZic::constraintPointsFor(const QVector<MaskPoint>& marks,
                                                             const QMap<int, int>& positions, int W, int H, int R)
{
    QVector<ConstraintPoint> points;
    // With R = 4 and W = 1000 the right limit is 250, and a mark at x = 400 moves to 100.
    const float s = 1.0f / float(R);
    const double right = double(float(W) * s);
    const double bottom = double(float(H) * s);
    for (const MaskPoint& mark : marks) {
        const auto found = positions.constFind(mark.image);
        // The picture has no piece in this list, so its mark has nothing to constrain.
        if (found == positions.constEnd())
            continue;
        // Counting from 1 leaves room for the sign, which position 0 could not carry: position 2
        // gives 3, or -3 for a mark of type 1.
        int code = found.value() + 1;
        if (mark.type == 1)
            code = -code;
        const double x = mark.x * double(s);
        const double y = mark.y * double(s);
        // The limits are inclusive, and a NaN coordinate fails the comparisons and drops the mark.
        if (x >= 0.0 && x <= right && y >= 0.0 && y <= bottom)
            points.append({x, y, code});
    }
    return points;
}

void RenderFinalZic::connectAlgorithm(ZICRenderAlgorithm* algorithm)
{
    // The leading 2 is what Qt's SIGNAL macro puts before a signature, so this forwards one signal
    // to another. The names are matched at run time: renaming either signal still compiles but
    // breaks the connection.
    QObject::connect(algorithm, "2progressStep()", this, "2ProgressStep()");
}

StitchingCut* RenderFinalZic::makeStitchingCut(RenderBuffersList* list, int wrapWidth, float distanceScale)
{
    // The caller owns the returned cut. It receives pointers to the abort flag and the pause
    // mutex, so this object must outlive it.
    return new StitchingCut(list, wrapWidth, splitMax, &abortFlag, &pauseMutex, distanceScale);
}

// ---- cut stage -------------------------------------------------------------------------------

int RenderFinalZic::RenderFinalCut()
{
    startTimer(QStringLiteral("RenderCut"));
    // Weights stored for pieces of another number or size cannot be applied to these; they are
    // dropped before the test below decides whether to compute new ones.
    if (seamCache && seamCache->seamsReady && !seamCacheMatches())
        seamCache->dropWeights();
    if (!(seamCache && seamCache->seamsReady)) {
        // Earlier seams are transferred before the cuts run, so the stages below find them in
        // weightImage.
        if (!seamTiles.isEmpty())
            transferSeams();
        if (pano->cutting == 1)
            graphCutStage();
        if (pano->cutting == 2)
            isoCutStage();
        // Comes after the cuts and works on the same pieces.
        if (pano->bracketedGhost)
            ghostStage();
    }
    // Either restores the weights from a ready cache or fills the cache from the weights just
    // made.
    if (seamCache && !pieces.isEmpty())
        seamCacheStage();
    for (RenderBuffers* piece : pieces) {
        if (!piece)
            continue;
        // With a reduction factor of 1 the preview is the colour image itself, which the blend
        // still needs.
        if (piece->previewImage != piece->colourImage)
            delete piece->previewImage;
        piece->previewImage = nullptr;
    }
    // The iso-weights only choose the seams: their pool blocks serve the blend instead, whose
    // pyramids are the largest the render holds.
    for (const RenderBuffersList* list : {&pieces, &patchPieces})
        for (RenderBuffers* piece : *list)
            if (piece) {
                delete piece->maskPreferenceImage;
                piece->maskPreferenceImage = nullptr;
            }
    stopTimer(QStringLiteral("RenderCut"));
    // Blend mode -1 ends after the seams and counts as success; 1 is returned for an aborted
    // render.
    if (pano->blendMode == -1)
        return 0;
    if (!canContinue())
        return 1;
    return RenderFinalBlend();
}

// Brings the weights kept from earlier tiles to the size and position of the current pieces.
void RenderFinalZic::transferSeams()
{
    emit ProgressNextStage(0, pieces.size(), tr("Antighost"));
    for (RenderBuffers* piece : pieces) {
        auto seam = std::make_unique<ZImageCached>(piece->colourImage->width, piece->colourImage->height, 2, 8);
        const QRectF r = pieceRectInPanorama(piece);
        const int picture = piece->picture;
        if (picture >= 0 && picture < seamTiles.size()) {
            // Passed as the search rectangle and returned as the found tile's, possibly moved by
            // one turn; r keeps the piece's own for the remap.
            QRectF t = r;
            ZImageCached* tile = findKeptSeamPiece(seamTiles[picture], t);
            // The picture's tile may lie elsewhere, so the overlap is tested again before
            // resampling.
            if (tile && tile->IsValid() && t.intersects(r)) {
                RectToRectRemaper remaper(r, t);
                ZICRemap remap(seam.get(), tile, &remaper);
                remap.run();
            }
        }
        // A weight the piece already has is combined with the transferred seam. Otherwise the
        // piece takes over the seam image and will free it.
        if (ZImageCached* weight = piece->weightImage) {
            multiplyWeights(weight, seam.get(), QStringLiteral("RenderFinalCut"));
        } else {
            piece->weightImage = seam.release();
        }
        emit ProgressStep();
    }
}

// Multiplies 8-bit weights pixel by pixel, 255 standing for a factor of one.
void RenderFinalZic::multiplyWeights(ZImageCached* weight, ZImageCached* factor, const QString& region)
{
    // The loop below walks both images with one pair of coordinates, so differing sizes are
    // refused.
    if (weight->width != factor->width || weight->height != factor->height)
        throw ZException(QStringLiteral("Invalid Parameter"), region);
    const int rows = weight->height;
    const int cols = weight->width;
    ZOmpErrorCapture errors(region);
#pragma omp parallel for schedule(static) num_threads(zic::regionThreads())
    for (int y = 0; y < rows; ++y) {
        errors.run([&] {
            // The flag is true for the line that is written and false for the one only read.
            zic::LockedLine wl(*weight, y, true);
            zic::LockedLine nl(*factor, y, false);
            // Example: weights 128 and 200 give 25600 / 255, stored as 100; 255 leaves the other
            // weight as it is, and 0 clears it.
            uint8_t* w = wl.data();
            const uint8_t* s = nl.data();
            // For an integer product p, trunc((p + 0.5) / 255) is the integer quotient p / 255.
            for (int x = 0; x < cols; ++x)
                w[x] = uint8_t((unsigned(s[x]) * unsigned(w[x])) / 255u);
        });
    }
    errors.rethrow();
}

void RenderFinalZic::graphCutStage()
{
    const int R = std::max(1, reduction);
    // Rounded up, so that a partly filled last column counts: 1001 pixels reduced by 4 give 251.
    const int reducedWidth = (outputWidth + R - 1) / R;
    // Zero tells the cut that the output does not close into a full turn.
    const int wrapWidth = pano->IsFull360() ? reducedWidth : 0;
    const float fullWidth = float(pano->optimalWidth > 0 ? pano->optimalWidth : outputWidth);
    // An output 8000 wide reduced by 4 with an optimal width of 10000 gives 2000 / 10000 = 0.2.
    // Without an optimal width the output's own width takes its place.
    const float distanceScale = float(reducedWidth) / fullWidth;
    const float G = float(pano->graphcutGhostFocal);
    const QVector<MaskPoint> marks = pano->MaskPointsInPano();

    // All cuts are created before the first one runs, because the progress stage needs their total
    // step count.
    std::vector<std::unique_ptr<StitchingCut>> cuts;
    int total = 0;
    for (RenderBuffersList& list : layerPieces) {
        QMap<int, int> positions;
        // When a picture has several pieces in the list, the last one's position is kept.
        for (int i = 0; i < list.size(); ++i)
            positions[list[i]->picture] = i;
        std::unique_ptr<StitchingCut> cut(makeStitchingCut(&list, wrapWidth, distanceScale));
        // The setting is a percentage shared between the terms: 30 gives 0.7 for colour and edges
        // and 0.3 for data.
        cut->colourWeight = cut->edgeWeight = (100.0f - G) / 100.0f;
        cut->dataWeight = G / 100.0f;
        if (!marks.isEmpty())
            cut->setConstraintPoints(constraintPointsFor(marks, positions, outputWidth, outputHeight, R));
        total += cut->nbSteps();
        connectAlgorithm(cut.get());
        cuts.push_back(std::move(cut));
    }
    emit ProgressNextStage(0, total, tr("Antighost"));
    for (auto& cut : cuts) {
        cut->run();
        // Frees this cut's memory before the next one runs.
        cut.reset();
    }
#ifdef __GLIBC__
    // The seams' graphs and energies go back to the system before the pictures are warped at
    // full size: the many blocks of a few MiB they freed stay in the allocator's heap otherwise,
    // and the render's peak would count them again.
    malloc_trim(0);
#endif
}

// Runs an iso cut for each layer's pieces. It is given the full output size, where the graph cut
// and the ghost stage work with the reduced one.
void RenderFinalZic::isoCutStage()
{
    std::vector<std::unique_ptr<IsoCut>> cuts;
    int total = 0;
    for (RenderBuffersList& list : layerPieces) {
        auto cut = std::make_unique<IsoCut>(&list, outputWidth, outputHeight, &abortFlag, &pauseMutex);
        total += cut->nbSteps();
        connectAlgorithm(cut.get());
        cuts.push_back(std::move(cut));
    }
    emit ProgressNextStage(0, total, tr("Iso cutting"));
    for (auto& cut : cuts) {
        cut->run();
        // Released at once, so finished cuts do not add to the memory of those still to run.
        cut.reset();
    }
}

QVector<float> RenderFinalZic::exposureScales(const QVector<float>& exposures)
{
    QVector<float> scales(exposures.size(), 1.0f);
    for (int i = 0; i < exposures.size(); ++i) {
        const float e = exposures[i];
        // Zero, negative and non-finite factors keep the scale 1. The last test catches tiny
        // values whose reciprocal overflows a float, such as 1e-40; a factor of 2 gives 0.5.
        if (std::isfinite(e) && e > 0.0f && std::isfinite(1.0f / e))
            scales[i] = 1.0f / e;
    }
    return scales;
}

// Works on the panorama's pieces and not layer by layer as the cut stages do.
void RenderFinalZic::ghostStage()
{
    const int R = std::max(1, reduction);
    // The ghost algorithm gets a pointer to this vector, so it has to live until the run is over.
    const QVector<float> scales = exposureScales(pano->exposureFactors);
    GhostHdr ghost(&pieces, &scales, (outputWidth + R - 1) / R, (outputHeight + R - 1) / R, &abortFlag,
                   &pauseMutex);
    emit ProgressNextStage(0, ghost.nbSteps(), tr("Antighost"));
    connectAlgorithm(&ghost);
    ghost.run();
}

bool RenderFinalZic::seamCacheMatches() const
{
    const QVector<int> used = seamCache->cutEntries();
    // The entries are matched to the pieces by position, so the counts must agree.
    if (used.size() != pieces.size())
        return false;
    const QVector<SeamCacheEntry>& entries = seamCache->cpuData;
    // A cache whose first entry holds nothing restores nothing, as stored.
    if (used.isEmpty() || !entries[used[0]].storedWeight)
        return true;
    for (int i = 0; i < pieces.size(); ++i) {
        const ZImageCached* stored = entries[used[i]].storedWeight;
        const ZImageCached* colour = pieces[i] ? pieces[i]->colourImage : nullptr;
        // A weight is applied pixel for pixel to its colour image, so one missing image or one
        // differing size makes the whole cache unusable.
        if (!stored || !colour || stored->width != colour->width || stored->height != colour->height)
            return false;
    }
    return true;
}

void RenderFinalZic::seamCacheStage()
{
    SeamCache& cache = *seamCache;
    // A ready cache is only read here: its weights go back to the pieces and nothing is
    // recomputed.
    if (cache.seamsReady) {
        const QVector<int> used = cache.cutEntries();
        // The same case that seamCacheMatches accepts as holding nothing: the pieces then keep the
        // weights they have.
        if (used.size() != pieces.size() || used.isEmpty() || !cache.cpuData[used[0]].storedWeight)
            return;
        for (int i = 0; i < pieces.size(); ++i) {
            ZImageCached* stored = cache.cpuData[used[i]].storedWeight;
            // Each piece gets an image object of its own, because it deletes its weight when
            // released while the cache keeps the stored one.
            if (pieces[i]->weightImage)
                *pieces[i]->weightImage = *stored;
            else
                pieces[i]->weightImage = new ZImageCached(*stored);
        }
        return;
    }
    // An aborted render leaves the cache empty: its weights may be incomplete.
    if (abortFlag.load())
        return;
    // The entries of the cut pieces, in their order; a cache without them (filled by hand)
    // gets one entry per piece.
    QVector<int> used = cache.cutEntries();
    // With 5 pieces and 3 entries, two empty ones are appended and their indices noted, so that
    // used[i] exists for each piece below.
    if (used.size() < pieces.size()) {
        const int missing = pieces.size() - used.size();
        for (int k = 0; k < missing; ++k) {
            used.append(cache.cpuData.size());
            cache.cpuData.append(SeamCacheEntry());
        }
    }
    // The first piece stands for all: if it has a weight, a stage has produced weights and those
    // are stored. Otherwise the weights are derived from the coordinate maps.
    if (pieces[0]->weightImage) {
        for (int i = 0; i < pieces.size(); ++i) {
            SeamCacheEntry& entry = cache.cpuData[used[i]];
            delete entry.storedWeight;
            // The old weight is deleted first, as the cache owns it. A single piece without a
            // weight stores null.
            entry.storedWeight = pieces[i]->weightImage ? new ZImageCached(*pieces[i]->weightImage) : nullptr;
        }
    } else {
        for (int i = 0; i < pieces.size(); ++i) {
            SeamCacheEntry& entry = cache.cpuData[used[i]];
            ZImageCached* map = entry.coordinateMap;
            delete entry.storedWeight;
            entry.storedWeight = nullptr;
            // Without a weight or a coordinate map there is nothing to tell which pixels the
            // picture covers.
            if (!map)
                Z_THROW(QStringLiteral("Invalid Parameter"));
            auto* coverage = new ZImageCached(map->width, map->height, 2, 8);
            entry.storedWeight = coverage;
            const int rows = map->height;
            const int cols = map->width;
            ZOmpErrorCapture errors("RenderFinalCut");
#pragma omp parallel for schedule(static) num_threads(zic::regionThreads())
            for (int y = 0; y < rows; ++y) {
                errors.run([&] {
                    zic::LockedLine ml(*map, y, false);
                    zic::LockedLine cl(*coverage, y, true);
                    const float* m = ml.as<float>();
                    uint8_t* c = cl.data();
                    // Two floats of every pixel's bytes are used, whatever the map's layout.
                    const int step = std::max(2, map->bytesPerPixel / int(sizeof(float)));
                    // A map of 16 bytes per pixel is read in steps of 4 floats, one of 8 bytes in
                    // steps of 2.
                    for (int x = 0; x < cols; ++x) {
                        const float u = m[step * x];
                        const float v = m[step * x + 1];
                        // Both coordinates must be negative for a pixel to count as not covered,
                        // as with the (-1, -1) of unseen pixels. A single negative one still gives
                        // full weight.
                        c[x] = (u < 0.0f && v < 0.0f) ? 0 : 255;
                    }
                });
            }
            errors.rethrow();
        }
    }
    // Filled before the cache is marked ready, so an exception on the way leaves it to be computed
    // again.
    fillPictureEntries(cache);
    cache.seamsReady = true;
}

void RenderFinalZic::fillPictureEntries(RenderPieceSet& cache) const
{
    // Rebuilt from scratch, with one entry per picture in index order, so that a picture without
    // any piece still has its entry.
    cache.entries.clear();
    cache.entries.resize(size_t(qMax(0, pictureCount)));
    for (int i = 0; i < pictureCount; ++i)
        cache.entries[size_t(i)].pictureIndex = i;
    for (const SeamCacheEntry& slot : cache.cpuData) {
        // Slots added without a picture, or for one beyond the count, have no entry to go to.
        if (slot.picture < 0 || slot.picture >= pictureCount)
            continue;
        PictureRenderEntry& entry = cache.entries[size_t(slot.picture)];
        for (const QPair<QRect, QRectF>& r : slot.rects) {
            const QRectF n = r.second.normalized();
            PieceRect piece;
            piece.x = n.x();
            piece.y = n.y();
            piece.width = n.width();
            piece.height = n.height();
            // Pixel bounds are rounded outwards and inclusive: 0.25 to 0.5 of a width of 1001
            // gives floor(250.25) = 250 and ceil(500.5) - 1 = 500. The qMax below keeps an empty
            // rectangle from ending before it starts.
            piece.left = int(std::floor(n.left() * outputWidth));
            piece.top = int(std::floor(n.top() * outputHeight));
            piece.right = qMax(piece.left, int(std::ceil(n.right() * outputWidth)) - 1);
            piece.bottom = qMax(piece.top, int(std::ceil(n.bottom() * outputHeight)) - 1);
            entry.pieces.append(piece);
        }
        // The first slot of a picture that has a weight supplies its seam image; later ones add
        // only their rectangles.
        if (!entry.seamImage && slot.storedWeight) {
            auto* seam = new ZImageCached;
            slot.storedWeight->CopyTo(seam, ZImage::Grey, 8);
            entry.seamImage = seam;
        }
    }
}

// ---- blend and save stage --------------------------------------------------------------------

QRect RenderFinalZic::piecesArea(const RenderBuffersList& list, int W, int H)
{
    // Unites the rectangles of the pieces: one of 200 x 100 at (100, 50) and one of 300 x 100 at
    // (250, 80) give 450 x 130 at (100, 50).
    QRect area;
    for (const RenderBuffers* piece : list) {
        // A piece of unknown extent makes any smaller area a guess, so the whole window is used.
        if (!piece || !piece->colourImage)
            return QRect(0, 0, W, H);
        const QRect r(piece->x, piece->y, piece->colourImage->width, piece->colourImage->height);
        // A piece past the window's edge (across the wrap) is written on both sides.
        if (r.left() < 0 || r.top() < 0 || r.right() >= W || r.bottom() >= H)
            return QRect(0, 0, W, H);
        area = area.united(r);
    }
    // An empty list also gives the whole window, because an output image needs a size.
    return area.isEmpty() ? QRect(0, 0, W, H) : area;
}

QString RenderFinalZic::pictureName(int layer) const
{
    // Inside a layered file the panorama is named by the bare file name, without folder and
    // extension; a layer uses the name as returned.
    const QString path = pano->RenderFilename(layer, -1, overwrite, false, false);
    return layer == -1 ? QFileInfo(path).baseName() : path;
}

void RenderFinalZic::writeEmptyLayer(int layer)
{
    emit ProgressNextStage(0, 2, tr("Writing file"));
    const QString name = pictureName(layer);
    emit ProgressStep();
    ZImageCached empty(outputWidth, outputHeight, 32, pano->fileDepth);
    // A threaded writer must be idle before this thread writes to the same file, which also keeps
    // the layers in order. An unthreaded one gets the layer as a job, behind those already queued.
    if (writer.threaded) {
        if (writer.isBusy())
            writer.waitIdle();
        empty.SaveLayer(*layerFile, name, pano->removeAlpha, 0, 0, int(pano->fileDPI), PictureMetadata());
    } else {
        writer.pushBlock(&empty, layerFile, name, pano->removeAlpha, 0, pano->fileDPI, 0, PictureMetadata());
    }
}

// Builds the list of outputs, then blends, patches and writes them one after the other. Returns 1
// when the render was aborted, else 0.
int RenderFinalZic::RenderFinalBlend()
{
    const int mode = pano->blendMode;
    if (mode < -1 || mode > 4)
        throw ZException(QStringLiteral("Unknown blend mode %1").arg(mode), QStringLiteral("RenderFinalBlend"));

    QVector<RenderBuffersList*> jobLists;
    QVector<int> jobLayers;
    if (pano->outputLayers != 0) {
        // The layer called "patch", in any case of letters, is looked for only when there are
        // patches or a page reserved for them. Otherwise a layer of that name is treated as an
        // ordinary one.
        int patchLayer = -1;
        if (!patchPieces.isEmpty() || patchPageLayer >= 0) {
            for (int i = 0; i < pano->layers.size(); ++i)
                if (pano->layers[i].name.compare(QLatin1String("patch"), Qt::CaseInsensitive) == 0) {
                    patchLayer = i;
                    break;
                }
        }
        for (int i = 0; i < pano->layers.size(); ++i) {
            // The patch layer is left out here and appended after the loop, so that it follows all
            // other layers.
            if (i == patchLayer || pano->layers[i].output == 0)
                continue;
            // A layer that received no pieces gets an empty list, which the job loop turns into an
            // empty layer.
            if (i >= layerPieces.size())
                layerPieces.resize(i + 1);
            jobLists.append(&layerPieces[i]);
            jobLayers.append(i);
        }
        if (patchLayer >= 0) {
            jobLists.append(&patchPieces);
            jobLayers.append(patchLayer);
        }
    }
    // Appended last; the job loop relies on this when it puts the patches on the last job only. A
    // destination image asks for the panorama even when no panorama file is wanted.
    if (pano->outputPanorama || destination) {
        jobLists.append(&pieces);
        jobLayers.append(-1);
    }

    const int jobCount = jobLists.size();
    const int depth = pano->fileDepth;
    const int dpi = int(pano->fileDPI);
    for (int j = 0; j < jobCount; ++j) {
        RenderBuffersList& list = *jobLists[j];
        const int layer = jobLayers[j];
        const bool last = j == jobCount - 1;

        // Nothing to blend: a layered file still gets its page, while separate files are simply
        // not written. With a destination the job goes on, since the caller expects an image.
        if (list.isEmpty() && !destination) {
            emit ProgressNextStage(0, 0, tr("Blending"));
            if (!layerFile) {
                emit ProgressNextStage(0, 0, tr("Writing file"));
                continue;
            }
            writeEmptyLayer(layer);
            continue;
        }

        // The part of the window the blend writes; the rest of the file is transparent.
        QRect area(0, 0, outputWidth, outputHeight);
        std::unique_ptr<ZImageCached> output;
        // Allocation waits until the area is settled, because the blend mode may shrink it first.
        auto allocateOutput = [&] { output = std::make_unique<ZImageCached>(area.width(), area.height(), 32, depth); };
        // A panorama written to a file of its own needs only the part its pictures cover in
        // memory; an output handed on, with patches over it or in a layered file is kept whole.
        const bool ownFile = !destination && !layerFile && patchPieces.isEmpty();
        // The linear blend writes nothing where no piece is.
        if (mode == 1 && ownFile)
            area = piecesArea(list, outputWidth, outputHeight);
        // The multiband blend finds its area only after its blender is built, so it allocates
        // further down. An empty list never gets there and is served here.
        if (mode != 2 || list.isEmpty())
            allocateOutput();
        if (!list.isEmpty()) {
            if (mode == 1 || mode == 0 || mode == 3 || mode == 4) {
                // A caller that only wanted the seam cache filled is done at this point.
                if (seamCache && !seamCache->fullRender)
                    return 0;
                startTimer(QStringLiteral("RenderBlend"));
                std::unique_ptr<ZICRenderAlgorithm> blender;
                if (mode == 1) {
                    blender = std::make_unique<ZICRenderLinear>(&list, output.get(), &abortFlag, &pauseMutex);
                } else {
                    auto poisson = std::make_unique<ZICRenderPoisson>(&list, output.get(), &abortFlag, &pauseMutex);
                    // Modes 0, 3 and 4 share the Poisson blender; 3 and 4 each switch on one
                    // variation of its output.
                    poisson->indexInAlpha = mode == 3;
                    poisson->markSeams = mode == 4;
                    blender = std::move(poisson);
                }
                connectAlgorithm(blender.get());
                emit ProgressNextStage(0, blender->nbSteps(), tr("Blending"));
                {
                    // The pieces are placed in the output for the blend, and put back for the
                    // jobs after this one.
                    const QPoint origin = area.topLeft();
                    // With an area starting at (100, 50), a piece at x = 250 is blended at column
                    // 150 of the smaller output.
                    auto move = [&list](QPoint by) {
                        for (RenderBuffers* piece : list) {
                            piece->x += by.x();
                            piece->y += by.y();
                        }
                    };
                    move(-origin);
                    // The destructor moves the pieces back even when the blend throws; without it,
                    // later jobs using the same pieces would place them wrongly.
                    struct Restore
                    {
                        std::function<void()> f;
                        ~Restore() { f(); }
                    } restore{[&] { move(origin); }};
                    blender->run();
                }
                stopTimer(QStringLiteral("RenderBlend"));
            } else if (mode == 2) {
                startTimer(QStringLiteral("RenderBlend"));
                std::vector<std::unique_ptr<RenderBuffers>> copies;
                RenderBuffersList copyList;
                RenderBuffersList* given = &list;
                // With several jobs the blender works on copies, so that the pieces a layer shares
                // with the panorama remain unchanged for the jobs that follow.
                if (jobCount > 1) {
                    for (RenderBuffers* piece : list) {
                        // RenderBuffers cannot be copied as a whole because it owns its images, so
                        // the fields are taken over one by one. Preview and mask preference are
                        // left out: RenderFinalCut has already released them.
                        auto copy = std::make_unique<RenderBuffers>();
                        copy->number = piece->number;
                        copy->picture = piece->picture;
                        copy->x = piece->x;
                        copy->y = piece->y;
                        copy->previewFactor = piece->previewFactor;
                        copy->previewX = piece->previewX;
                        copy->previewY = piece->previewY;
                        copy->rangeFactor = piece->rangeFactor;
                        copy->colourImage = new ZImageCached(*piece->colourImage);
                        if (piece->weightImage)
                            copy->weightImage = new ZImageCached(*piece->weightImage);
                        // The list holds plain pointers and never frees them; the copies vector
                        // owns the records and must live through the run.
                        copyList.append(copy.get());
                        copies.push_back(std::move(copy));
                    }
                    given = &copyList;
                }
                // Created without an output, since the covered area and the level count are asked
                // of it first.
                ZICRenderMultiband blender(given, nullptr, pano->multibandLevel, pano->IsFull360(),
                                           pano->CropReachesBottom(), pano->CropReachesTop(), &abortFlag,
                                           &pauseMutex);
                // At 32 bits per sample the whole window is kept, whatever the pieces cover.
                if (ownFile && depth != 32)
                    area = blender.coveredArea(outputWidth, outputHeight);
                allocateOutput();
                blender.setOutput(output.get(), outputWidth, outputHeight, area);
                if (seamCache) {
                    // Recorded before the early return, so a run that only prepares the cache
                    // still learns the level count.
                    seamCache->levelCount = blender.levelCount();
                    if (!seamCache->fullRender)
                        return 0;
                }
                connectAlgorithm(&blender);
                emit ProgressNextStage(0, blender.nbSteps(), tr("Blending"));
                blender.run();
                // Frees the copied images before patching and saving need memory.
                copies.clear();
                stopTimer(QStringLiteral("RenderBlend"));
            }
        }

        if (pano->outputPanorama || destination) {
            // The panorama is the last job whenever there is one, so patches are pasted into it
            // and not into the separate layers.
            if (last)
                RenderFinalPatches(output.get());
            if (destination) {
                // Handed over, not copied: a video renders a frame this way every time.
                destination->TakeFrom(*output);
                // The output's content is gone after the hand-over, so the saving steps are
                // skipped.
                continue;
            }
        }
        // Checked after the blend, whose result may be incomplete on an abort and must not reach
        // the file.
        if (!canContinue())
            return 1;

        startTimer(QStringLiteral("RenderSave"));
        PictureMetadata metadata = buildOutputMetadata(list);
        // Only the panorama carries the XMP data; layers get the plain metadata.
        if (layer == -1)
            writeXmp(metadata);
        emit ProgressNextStage(0, 2, tr("Writing file"));
        if (layerFile) {
            const QString name = pictureName(layer);
            emit ProgressStep();
            // A threaded writer finishes its queued layers first; an unthreaded one keeps them
            // queued behind the panorama.
            if (writer.threaded && writer.isBusy())
                writer.waitIdle();
            // The writer is idle now, so this thread can write to the layer file itself.
            if (writer.threaded) {
                output->SaveLayer(*layerFile, name, pano->removeAlpha, 0, 0, dpi, metadata);
            } else if (!last) {
                writer.pushBlock(output.get(), layerFile, name, pano->removeAlpha, 0, pano->fileDPI, 0, metadata);
            } else {
                output->SaveLayer(*layerFile, name, pano->removeAlpha, 0, 0, dpi, metadata);
                // The panorama is already in the file; the queued layers follow it here on this
                // thread, and the first failure among them is then thrown.
                writer.run();
                writer.takeError();
            }
        } else {
            emit ProgressStep();
            // The panorama goes to the render's explicit name, which the caller is told.
            const QString path = layer == -1 && !pano->explicitRenderName.isEmpty()
                                     ? pano->explicitRenderName
                                     : pano->RenderFilename(layer, -1, overwrite, false, false);
            if (path.isEmpty())
                throw ZException(QStringLiteral("No output file name for layer %1").arg(layer),
                                 QStringLiteral("RenderFinalBlend"));
            // A smaller area is saved at its place within the full window, so the file has the
            // same dimensions either way.
            if (area == QRect(0, 0, outputWidth, outputHeight))
                output->Save(path, pano->fileType, pano->fileCompression, pano->removeAlpha, 0, 0, dpi, metadata);
            else
                output->SaveInWindow(path, pano->fileType, pano->fileCompression, pano->removeAlpha, dpi, metadata,
                                     QSize(outputWidth, outputHeight), area.topLeft());
        }
        stopTimer(QStringLiteral("RenderSave"));
        emit ProgressStep();
    }
    // The last job may have been an empty layer queued behind the others.
    if (layerFile && !writer.threaded && writer.queued() > 0) {
        // Without this an empty last layer would stay queued, as the branch that runs the writer
        // above belongs to a last job with an image.
        writer.run();
        writer.takeError();
    }
    return canContinue() ? 0 : 1;
}

// ---- patches ---------------------------------------------------------------------------------

namespace {

// Pastes one row of RGBA samples over another by the patch's alpha. Acc must hold maximum squared,
// which bounds the weighted sum: for 16-bit samples 65535 x 65535 = 4294836225 just fits into 32
// unsigned bits.
template <typename T, typename Acc>
void pastePatchRow(const T* s, T* d, int patchWidth, int x, int W, Acc maximum)
{
    // A patch wider than the output would otherwise wrap onto columns it has already written and
    // blend them twice.
    const int columns = std::min(patchWidth, W);
    for (int c = 0; c < columns; ++c) {
        int dx = x + c;
        // Columns past the right edge go on at the left: x = 990 and c = 15 with W = 1000 give
        // column 5. Only one turn is taken off, and columns still outside, such as negative ones,
        // are skipped.
        if (dx >= W)
            dx -= W;
        if (dx < 0 || dx >= W)
            continue;
        const T* sp = s + 4 * c;
        T* dp = d + 4 * dx;
        const T a = sp[3];
        if (a == T(0))
            continue;
        // Under a fully transparent pixel there is no colour to blend with, so the patch pixel is
        // taken over with its alpha.
        if (dp[3] == T(0)) {
            std::memcpy(dp, sp, 4 * sizeof(T));
            continue;
        }
        // Example in 8 bits: patch 200 at alpha 128 over 100 gives (25600 + 12700) / 255, stored
        // as 150. The destination's alpha stays as it was.
        for (int k = 0; k < 3; ++k)
            dp[k] = T((Acc(sp[k]) * Acc(a) + Acc(dp[k]) * (maximum - Acc(a))) / maximum);
    }
}

} // namespace

void RenderFinalZic::RenderFinalPatches(ZImageCached* output)
{
    const int count = patchPieces.size();
    for (RenderBuffers* patch : patchPieces) {
        // The number passed is the sample value of full opacity at each depth; outputs of any
        // other depth are left without patches.
        switch (output->bitsPerComponent) {
        case 8:
            RenderPatch(patch, output, 255, count);
            break;
        case 16:
            RenderPatch(patch, output, 65535, count);
            break;
        case 32:
            RenderPatch(patch, output, 1, count);
            break;
        default:
            break;
        }
    }
}

void RenderFinalZic::RenderPatch(RenderBuffers* patch, ZImageCached* output, int maximum, int)
{
    ZImageCached* colour = patch->colourImage;
    // Samples are read and written as one type, so a patch of another depth than the output is
    // skipped without an error.
    if (!colour || colour->bitsPerComponent != output->bitsPerComponent)
        return;
    const int W = output->width;
    const int H = output->height;
    const int rows = colour->height;
    const int width = colour->width;
    const int bits = output->bitsPerComponent;
    ZOmpErrorCapture errors("RenderPatch");
#pragma omp parallel for schedule(static) num_threads(zic::regionThreads())
    for (int r = 0; r < rows; ++r) {
        const int y = patch->y + r;
        // Rows outside the output are dropped, as only columns wrap around. An OpenMP loop cannot
        // be left with break, so after an abort the remaining rows are just passed over.
        if (y < 0 || y >= H || abortFlag.load(std::memory_order_relaxed))
            continue;
        errors.run([&] {
            zic::LockedLine sl(*colour, r, false);
            // Each patch row goes to a different output row, so no two threads write the same
            // line.
            zic::LockedLine dl(*output, y, true);
            // The passed maximum matters only for 16-bit samples; the other two depths use their
            // own constants.
            if (bits == 8)
                pastePatchRow<uint8_t, uint32_t>(sl.as<uint8_t>(), dl.as<uint8_t>(), width, patch->x, W, 255u);
            else if (bits == 16)
                pastePatchRow<uint16_t, uint32_t>(sl.as<uint16_t>(), dl.as<uint16_t>(), width, patch->x, W,
                                                  uint32_t(maximum));
            else
                pastePatchRow<float, float>(sl.as<float>(), dl.as<float>(), width, patch->x, W, 1.0f);
        });
    }
    // A failure in any row surfaces here, once the parallel region has ended.
    errors.rethrow();
}
