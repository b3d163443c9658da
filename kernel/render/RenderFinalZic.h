#pragma once
// The final still renderer's last stages: the cut stage (seam transfer, graph-cut seams, the
// video preview's seam cache), the blend and save stage and the patches pasted over the
// panorama; plus the asynchronous writer of output pictures.

#include "records/PictureMetadata.h"
#include "render/RenderBuffers.h"
#include "render/RenderPiece.h"
#include "render/RenderPieceSet.h"
#include "seams/StitchingCut.h"
#include "ZMessageConnector.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QThread>
#include <QVector>

#include <QWaitCondition>
#include <QXmlStreamWriter>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <utility>

#include "document/PanoDef.h"

struct MaskPoint;
namespace zpic {
struct ExifBlock;
}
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
    // Queues a copy of image for a stand-alone file of the given type and compression.
    void push(ZImageCached* image, const QString& name, const QString& format, int compression, bool removeAlpha,
              int offsetX, int offsetY, float dpi, const PictureMetadata& metadata);
    // Blocks until no job is queued or being written and the thread has ended.
    void waitIdle();
    // Writes every queued job under the writer's lock. Errors are kept for takeError().
    void run() override;
    // True while a job is queued or being written (also before the thread has taken it).
    bool isBusy() const;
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
        QString format = QStringLiteral("tif");
        int compression = 1;
        bool removeAlpha = false;
        int offsetX = 0;
        int offsetY = 0;
        int dpi = 0;
        PictureMetadata metadata;
    };
    // Standard mutexes, so that race checkers see the hand-over between the two threads.
    mutable std::mutex queueLock;
    std::mutex writeLock;
    void enqueue(Job* job);
    // Writes one job under the write lock; a failure is kept for takeError().
    void writeJob(Job& job);
    QVector<Job*> jobs;
    int pending = 0; // queued or being written, under queueLock
    bool draining = false; // a writer thread owns the queue, under queueLock
    std::condition_variable idle;
    QString errorMessage, errorLocation;
    bool hasError = false;
};

// A picture's bounding rectangle in the output (working size) and its share of full resolution.
struct LayerRect
{
    int width = 0;
    int height = 0;
    int offsetX = 0;
    int offsetY = 0;
    float ratio = 1.0f;
};

class RenderFinalZic : public QObject, public ZMessageProvider
{
    Q_OBJECT

public:
    // Without a definition the renderer works on its own copy, filled by render().
    explicit RenderFinalZic(PanoDef* pano = nullptr, QObject* parent = nullptr);
    explicit RenderFinalZic(bool timing);
    ~RenderFinalZic() override;

    // Renders the definition's outputs (or the panorama into output when given): 0 done,
    // 1 stopped, 2 an error was reported through the message connector.
    int render(PanoDef* definition, ZImageCached* output = nullptr);
    int renderAll(PanoDef* definition, PanoDef* seamDefinition, ZImageCached* output);
    // Initialisation of one pass, then the picture loop.
    int initAndRender();
    // Lowers the working size of the seam pass by the preview factor.
    void initSeamPass();
    // Reads, warps and files every used picture, writes single-picture outputs, then the cut stage.
    int pieceLoop();
    // Creates the output folder and checks the free space; throws ZException.
    void prepareDestination();
    PictureMetadata buildOutputMetadata(const RenderBuffersList& list) const;
    // Metadata of an output from its source pictures: the first ICC, IPTC, EXIF and XMP blocks
    // found, the EXIF block rewritten to describe the output.
    PictureMetadata copyExifFromSource(const QVector<int>& sources) const;
    void fillOutputExif(zpic::ExifBlock* exif) const;
    // The compass heading of the panorama's centre from the level picture's GPS direction.
    bool poseHeading(QString& heading, QString& reference) const;
    // Adds the spherical-panorama description to the metadata's XMP packet (equirectangular
    // outputs of at least 1201 x 1201 pixels only).
    void writeXmp(PictureMetadata& metadata) const;
    void writeGPanoDescription(QXmlStreamWriter& out) const;
    // The sub-sampling factor for a largest picture area (megapixels) at b bytes per pixel.
    static int previewFactorFor(double areaMegapixels, int bytesPerPixel, qint64 poolBlockSize);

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
    // tile's rectangle as it matched. Null, r unchanged, when none meets r.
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
    // Set by the video render: frames take the warper's tabulated colour (WarperSettings).
    bool videoFrames = false;
    ZImageCached* destination = nullptr;
    ZImageVirtualLayer* layerFile = nullptr;
    ZicWriter writer;
    PanoDef definition;
    int pictureCount = 0;
    QVector<RenderPieceList> pieceLists;
    QVector<LayerRect> layerRects;
    QVector<int> exposureRoles;
    QVector<bool> pictureOutput;
    QVector<int> pictureLayer;
    // The patch layer whose page the blend stage writes although the layer is not an output
    // (it holds the patch pictures); -1 for none.
    int patchPageLayer = -1;
    int previewFactor = 1;
    bool placeholder = true;
    QMutex stateMutex;
    // The free and total bytes of the volume holding a folder; ZSystemInfo::freeSpace when
    // unset (tests put a volume of their own here).
    std::function<std::pair<quint64, quint64>(const QString& folder)> freeSpaceQuery;
    int splitMax = 0;        // "pano/render_graphcut_split_max"
    bool overwrite = false;  // "pano/render_overwrite"

public slots:
    void Abort();
    void Pause(bool enable);

signals:
    void ProgressOpen(const QString& weights, const QString& name = QString());
    void ProgressNextStage(int start, int steps, const QString& title = QString());
    void ProgressStep();
    void ProgressClose();
    void CanBePausedAborted(bool b);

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
    // One entry per picture: its pieces in output coordinates and pixels, its seam image.
    void fillPictureEntries(RenderPieceSet& cache) const;
    bool seamCacheMatches() const;
    void connectAlgorithm(ZICRenderAlgorithm* algorithm);
    void releaseBuffers();
    void clipPieces(int i, RenderPieceList& clipped) const;
    bool pictureUsed(int i) const;
    void fileBuffers(RenderBuffers* b, int i, bool patch, qint16& serial, RenderBuffersList& own);
    SeamCache* pieceCache() const { return seamCache; }
    // The warp map of piece slot `slot`: a new one to record, a recorded one to replay (replay
    // set), or none without a cache. False: the slot is skipped without a warp.
    bool cacheSlot(int slot, int picture, int width, int height, ZImageCached*& map, bool& replay);
    // Completes the entry cacheSlot added (the slot maps to it) or takes it back (the slot
    // maps to -1); nothing on a reused cache.
    void recordCacheEntry(int picture, bool patch, const QVector<QPair<QRect, QRectF>>& rects);
    void dropCacheEntry();
    QString pictureName(int layer) const;
    void writeEmptyLayer(int layer);
};
