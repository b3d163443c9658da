#pragma once
// The final still renderer's last stages: the cut stage (seam transfer, graph-cut seams, the
// video preview's seam cache), the blend and save stage and the patches pasted over the
// panorama; plus the asynchronous writer of output pictures.

#include "PictureMetadata.h"
#include "RenderBuffers.h"
#include "StitchingCut.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <memory>

struct MaskPoint;
class PanoDef;
class ZImageCached;
class ZImageVirtualLayer;

// One weight image of a seams pass kept for the full render, with the rectangle it covers in
// normalised projection coordinates (may pass x = 1 for a piece that wraps).
struct KeptSeamPiece
{
    ZImageCached* image = nullptr; // owned by the list holder
    QRectF rect;
};
using KeptSeamPieceList = QVector<KeptSeamPiece>;

// The video preview's store of per-piece weights between renders.
struct SeamCacheEntry
{
    ZImageCached* storedWeight = nullptr;  // owned
    ZImageCached* coordinateMap = nullptr; // owned; two floats per pixel, both negative = unmapped
};

struct SeamCache
{
    SeamCache() = default;
    ~SeamCache() { clear(); }
    SeamCache(const SeamCache&) = delete;
    SeamCache& operator=(const SeamCache&) = delete;

    // Deletes the stored weights and clears the filled flag (coordinate maps are kept).
    void dropWeights();
    void clear();

    QVector<SeamCacheEntry> entries;
    int levelCount = 0;
    bool filled = false;
    bool graphCut = false;
    bool blendEnabled = true;
};
using RenderPieceCache = SeamCache;

// Writes queued output pictures in FIFO order, on its own thread when `threaded` is set, or on
// the caller's thread through run().
class ZicWriter : public QThread
{
public:
    ZicWriter() = default;
    ~ZicWriter() override;

    // Queues a copy of image; starts the thread only when `threaded` is set. file null: the
    // picture goes to the file `name` (TIFF).
    void pushBlock(ZImageCached* image, ZImageVirtualLayer* file, const QString& name, bool removeAlpha, int offsetX,
                   float dpi, int offsetY, const PictureMetadata& metadata);
    // Writes every queued job under the writer's lock. Errors are kept for takeError().
    void run() override;
    bool isBusy() const { return busy.load(); }
    // Throws the first write error since the last call, if any.
    void takeError();
    int queued();

    bool threaded = true;

private:
    struct Job
    {
        std::unique_ptr<ZImageCached> image;
        ZImageVirtualLayer* file = nullptr;
        QString name;
        bool removeAlpha = false;
        int offsetX = 0;
        int offsetY = 0;
        int dpi = 0;
        PictureMetadata metadata;
    };
    QMutex queueLock;
    QMutex writeLock;
    QVector<Job*> jobs;
    std::atomic<bool> busy{false};
    QString errorMessage, errorLocation;
    bool hasError = false;
};

class RenderFinalZic : public QObject
{
    Q_OBJECT

public:
    explicit RenderFinalZic(PanoDef* pano, QObject* parent = nullptr);
    ~RenderFinalZic() override;

    // Decides the pieces' weights, then blends and saves; 0 finished (or a seams pass), 1 aborted.
    int RenderFinalCut();
    // One output job per output layer, the patch layer and the panorama (last); 0 or 1.
    int RenderFinalBlend();
    // Pastes every patch piece over output with its own alpha, later patches on top.
    void RenderFinalPatches(ZImageCached* output);
    void RenderPatch(RenderBuffers* patch, ZImageCached* output, int maximum, int patchCount);

    // weight = trunc((factor x weight + 0.5) / 255) per pixel, rows shared among the threads;
    // both grey 8-bit of one size. Errors leave as one ZException named after region.
    static void multiplyWeights(ZImageCached* weight, ZImageCached* factor, const QString& region);

    bool canContinue();
    void startTimer(const QString& name);
    void stopTimer(const QString& name);

    // The piece's rectangle in normalised projection coordinates.
    QRectF pieceRectInPanorama(const RenderBuffers* piece) const;
    // Moves the piece's weight out of the piece into the list (an empty tile without weight).
    void addKeptSeamPiece(KeptSeamPieceList& list, RenderBuffers* piece) const;
    // The first tile meeting r (or, for a tile past x = 1, meeting it moved by -1); r becomes the
    // tile's rectangle as it matched. Null for an empty list; the last tile when none meets r.
    static ZImageCached* findKeptSeamPiece(const KeptSeamPieceList& list, QRectF& r);
    // Constraint points of one layer list on the cut grid: code position + 1, negative for
    // remove points; points outside (0, 0, W s, H s) and of pictures absent from the list dropped.
    // The factors that bring each picture's samples to the common exposure scale before the
    // brackets are compared: the reciprocal of the picture's relative exposure (a picture
    // exposed twice as long holds samples twice as large). Unusable exposures give 1.
    static QVector<float> exposureScales(const QVector<float>& exposures);
    static QVector<ConstraintPoint> constraintPointsFor(const QVector<MaskPoint>& marks,
                                                        const QMap<int, int>& positions, int W, int H, int R);

    PanoDef* pano;
    RenderBuffersList pieces;
    QVector<RenderBuffersList> layerPieces;
    RenderBuffersList patchPieces;
    QVector<KeptSeamPieceList> seamTiles;
    int reduction = 1;
    int outputWidth = 0;
    int outputHeight = 0;
    std::atomic<bool> abortFlag{false};
    QMutex pauseMutex;
    bool timingEnabled = false;
    SeamCache* seamCache = nullptr;
    ZImageCached* destination = nullptr;
    ZImageVirtualLayer* layerFile = nullptr;
    ZicWriter writer;
    int splitMax = 0;        // "pano/render_graphcut_split_max"
    bool overwrite = false;  // "pano/render_overwrite"

signals:
    void ProgressNextStage(int start, int steps, const QString& title);
    void ProgressStep();

protected:
    // Builds the seam finder of one layer list; the label minimiser plugs in here.
    virtual StitchingCut* makeStitchingCut(RenderBuffersList* list, int wrapWidth, float distanceScale);

private:
    void transferSeams();
    void graphCutStage();
    // Iso-line seams of every layer list (cutting mode 2) on the full output grid.
    void isoCutStage();
    // Ghost removal over all pieces for bracketed exposures, after every seam stage.
    void ghostStage();
    void seamCacheStage();
    bool seamCacheMatches() const;
    void connectAlgorithm(ZICRenderAlgorithm* algorithm);
    PictureMetadata buildOutputMetadata(const RenderBuffersList& list) const;
    QString pictureName(int layer) const;
    void writeEmptyLayer(int layer);
};
