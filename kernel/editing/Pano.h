#pragma once
// The editing controller of one panorama definition. Its slots are the still-panorama editing
// API: an editing slot changes the document under the document's recursive mutex and stores the
// undo name of the change; a background pass (run, on the controller's own thread or called
// synchronously by the video side) copies the document into a work copy, optimises it, renders
// the preview, copies the result back, rebuilds the stitching-quality report and records the
// undo entry.
//
// Threads: the owner's thread runs the slots, StartCalculation, Abort and the destructor; the
// pass runs on the controller's thread; the GPU renderer fetches the document and the preview
// layer list through Lock/Unlock. The optimiser and the preview renderer only touch the work
// copy. Every access to the document and to the pass results holds the document's mutex.

#include "document/MaskPoint.h"
#include "document/PanoLink.h"
#include "editing/History.h"
#include "camera/BlendedLayer.h"
#include "records/ImageDef.h"
#include "preview/RenderPreview.h"
#include "ZImage.h"
#include "ZMessageConnector.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <vector>

class OptimizePanorama;
class PanoDef;

class Pano : public QThread, public ZMessageProvider
{
    Q_OBJECT

public:
    // The optimiser's run-and-validate function type.
    using ValidatorFct = double (*)(OptimizePanorama&);

    // Takes ownership of definition. Emits nothing and does not start the thread.
    Pano(PanoDef* definition, int logTag);
    ~Pano() override;

    Pano(const Pano&) = delete;
    Pano& operator=(const Pano&) = delete;

    // Locks the document's mutex and hands out the document and the preview layer list (each
    // only through a non-null pointer); Unlock releases it.
    void Lock(PanoDef** definition, QVector<PreviewLayer>** layers);
    void Unlock();

    void SetHistoryName(const QString& name);
    // Records the pending change in the history (under the document's lock).
    void RecordHistory(bool emitUpdated);

    bool Save();
    bool SaveAs(const QString& fileName, bool legacy);
    void SetFileName(const QString& name);
    // ".ptp" and ".pto" (case-sensitive) as PanoTools scripts, anything else for PTGui.
    bool Export(const QString& path);
    bool ExportPapywizard(const QString& path);

    qint64 MemoryUsage() const;

    // The background pass.
    void run() override;

    // Results of the last pass and state, read under the document's lock.
    QString SummaryText() const;
    QString ReportText() const;
    QString InfoText() const;
    int PreviewUsesGpu() const;
    QImage PreviewImage() const;
    QString PendingHistoryName() const;
    PanoDef* SavedSnapshot() const;

    History history;
    // The history's definition that equals the last loaded or saved state; reads as null once
    // the history has deleted it, so that a later definition made at the same address is never
    // taken for the saved state.
    QPointer<PanoDef> savedSnapshot;
    int logTag = 0;
    PanoDef* document = nullptr;
    PanoDef* workCopy = nullptr;
    QString summaryText;
    QString reportText;
    QString infoText;
    int previewUsesGpu = 0;
    QVector<PreviewLayer> previewLayers;
    QImage previewImage;
    ZImage previewKernelImage;
    OptimizePanorama* optimizer = nullptr;
    CRenderPreview* previewRenderer = nullptr;
    QString pendingHistoryName;

    // The preview requests the controller itself makes.
    static PreviewSteps RedrawRequest();
    PreviewSteps LoadedRequest() const;
    PreviewSteps GeneratedRequest() const;
    PreviewSteps DetectedRequest() const;
    // A command's request: the steps skipped, unless the preview runs on the GPU.
    PreviewSteps SkipRequest() const;

signals:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();
    void NeedRenderingPreview(Pano*);
    void PreviewRenderStart();
    void PreviewRenderDone();
    void UpdatedCtrlPoints();
    void Updated();
    void NameChanged(QString);
    void DeleteReindexing(QVector<int> reindexer);

public slots:
    void StartCalculation();
    // Cancels the running pass after its current step: nothing is written back or recorded.
    void Abort();
    void SetOptical(int status);
    void PreRun();
    void PostRun();
    void SetDirty(bool dirty = true);
    bool Reload();
    void _Log(QString text, QVariant variant = QVariant());

    QVector<QString> GetHistoryList();
    void HistoryUndo(int index);
    bool HistoryCanUndo();
    void HistoryUndo();
    bool HistoryCanRedo();
    void HistoryRedo();
    void SetEditorOpen(bool state);
    bool IsEditorOpen();

    // Coordinate queries: each reads the document under its lock.
    void GetMaxSize(int& width, int& height);
    void GetProjectionExtend(int& x_min, int& x_max, int& y_min, int& y_max);
    void GetProjectionExtendThetaPhi(double& theta_min, double& theta_max, double& phi_min, double& phi_max);
    bool isThetaPhiRangeValid();
    void PanoXYtoThetaPhi(double x, double y, double& theta, double& phi);
    void PanoThetaPhitoXY(double theta, double phi, double& xp, double& yp);
    void PanoXYToXYn(double x_p, double y_p, double& x_n, double& y_n);
    void XYnToPanoXY(double x_n, double y_n, double& x_p, double& y_p);
    void XYnCropToThetaPhiCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax, double& thetaMin,
                               double& thetaMax, double& phiMin, double& phiMax);
    void ThetaPhiCropToXYnCrop(double thetaMin, double thetaMax, double phiMin, double phiMax, double& x_nMin,
                               double& x_nMax, double& y_nMin, double& y_nMax);
    bool GetThetaLine(double theta, double& X);
    bool GetPhiLine(double phi, double& Y);
    QVector<int> GetPictureIndexesAtCoordinates(int x, int y);

    // Colour correction, filters, levels, exposure weights and blending. The anchor and mode
    // slots ask for a colour equalisation; the anchor slots emit Updated instead of
    // NeedRenderingPreview when the document's autoCCUpdate is 0 (the request is stored all the
    // same). Picked points are output pixels when the preview runs on the GPU, else preview
    // pixels.
    int ColorCorrectionGetMode();
    int ColorCorrectionGetLayerMode();
    void ColorCorrectionSetMode(int newmode, int layermode = -1);
    void ColorCorrectionSetAllAnchorsType(int new_type);
    void ColorCorrectionSetAnchorType(int i, int new_type);
    void ColorCorrectionSetAnchorType(std::vector<int> indexes, int new_type);
    int ColorCorrectionGetAnchorType(std::vector<int> indexes);
    void ColorCorrectionUpdate();
    // -1 leaves a field as it is.
    void ColorCorrectionFlags(int autoCCAutoLevel = -1, int autoCCUpdate = -1);
    void ColorCorrectionSetExpoScaler(double expoScalerValue);
    void ColorCorrectionSetShowOverExposed(bool overExpo);
    void FilterSetEnable(int filter, bool enabled);
    bool IsFilterEnabled(int filter);
    void FilterUpdate();
    void FilterValidation();
    void ColorLevelUpdate();
    void ColorLevelAuto(int type, float clipW = 0.0005f, float clipB = 0.0005f);
    void SetDarkPointColor(int x, int y);
    void SetWhitePointColor(int x, int y);
    bool IsHDRIAvailable();
    void ColorlevelValidation();
    bool GetColorAtPoint(int x, int y, float& R, float& G, float& B);
    void ExposureWeightsValidation();
    void BlendSettingsUpdate();
    void BlendSettingsValidation();

    // Masks. Positions are output pixels. The editing slots neither name an undo entry nor mark
    // the document modified; MaskValidation records the whole run of edits as one entry.
    void AddMaskPoint(QPointF position, int index, MaskPoint::Type type);
    QVector<MaskPoint> GetMaskPoints();
    void RemoveMaskPoint(int pointIndex);
    void RemoveAllMaskPoints(int imageIndex = -1);
    void RemoveAllKeepMaskPoints(int imageIndex = -1);
    void RemoveAllRemoveMaskPoints(int imageIndex = -1);
    void MoveMaskPoint(int pointIndex, QPointF newPosition);
    // layerIndex carries a picture index.
    bool FoundClosestMaskPoint(QPointF& position, int& pointIndex, int& layerIndex);
    void MaskValidation();

    // The picture set. Removals emit DeleteReindexing (old index -> new index, -1 removed)
    // after unlocking; adding and merging never renumber.
    void LinkAddPicture(QVector<ImageDef*> pIDs, int layer = 0);
    // An empty list does nothing at all.
    void LinkRemovePictures(QList<int> indexes);
    void LinkRemoveOrphanPictures();
    // The given layers (indices from before the removal) are installed, then renumbered.
    void LinkRemovePicturesLayers(QList<int> indexes, QVector<BlendedLayer> layers);
    // newPano receives a new definition owned by the caller.
    void MoveToNewPanorama(QList<int> indexes, PanoDef*& newPano);
    void CopyToNewPanorama(QList<int> indexes, PanoDef*& newPano);
    // Colour samples and equalisation redone, the optimiser asked for RMS values only.
    void RefreshImageDef();
    void MergePanoramas(QVector<PanoDef*> pano2merge);
    void SetLayersValidate(QVector<BlendedLayer> layers);
    // Stitching-quality report: rebuilt from the document under its lock, emits nothing.
    void RefreshAdvisor();
    // Full automatic re-stitch on the calling thread: every link dropped, every picture analysed
    // against all others, a pass, a full optimisation, a pass, the automatic fit, a pass.
    void StitchAs();

    // Links and control points. Pairs are read as (lower index, higher index). The
    // history-making ones record their entry at once; the guess asks for a new preview.
    void GuessUnlinkedPictureCamera();
    void LinkRemoveLinks(QList<LinkAB> links);
    // Leaves pts as it was for an unlinked pair.
    void LinkGetControlPoints(int im1, int im2, PanoLink& pts);
    void LinkSetControlPoints(int im1, int im2, PanoLink pts);
    void Link(int im1, int im2, int& NbPts, double& RMS, double& visualSimilarity, QVector<double>& allRMS);
    void CtrlPointDelete(std::vector<int> cp_2_delete);
    void CtrlPointLocalHardLinkGetList(int id_ref, std::vector<int>& indexes);
    void CtrlPointLocalHardLinkSet(int id_ref, int index);

    // Control-point and optimisation commands: each stores its undo name, hands its options to
    // the optimiser and asks for a pass (still under the document's lock); the pass runs them.
    void CtrlPointCreate(int pictA, QRectF rectA, int pictB, QRectF rectB);
    void CtrlPointGeometryAnalysis(int gaMode, float Threshold);
    void CtrlPointCleanBadPoint(int mode, float Threshold, int Limit, float LinkThreshold);
    void CtrlPointOptimize();
    void CtrlPointQuickOptimize();
    void CtrlPointLocalGeometryAnalysis(std::vector<int> indexes, std::vector<int> indexesToCompare = {});
    void CtrlPointLocalOptimize(std::vector<int> indexes, int neightboorhood);
    void AddLinksToManuallyLocatedPictures();
    void ValidateExifChange(bool focaleChanged, bool lensmodelChanged);
    void OptimizationSetValidator(ValidatorFct fct);
    void OptimizeViewpointPictures(QList<int> indexes, bool optimize);
    void OptimizeViewpointAll(bool optimize);
    bool GetOptimizeViewpointPictures(QList<int> pictures);
    double RMS();

    // Projection and framing. The slots that ask for a preview leave their entry to the next
    // pass; ProjectionSettingsValidation and PanoramaFitOff record theirs at once. Rotations
    // take degrees.
    void SetProjection(int proj);
    int GetProjection();
    void SetProjectionParameter(int idx, double value);
    void SetProjectionParameters(QVector<double> values);
    QVector<double> GetProjectionParameters();
    void ProjectionSettingsValidation();
    void PanoramaRotate(float yaw_degre, float pitch_degre, float roll_degre);
    void CamerasRotate(float yaw_degre, float pitch_degre, float roll_degre, QVector<int> cameras);
    void PanoramaCenter(float x, float y);
    // The covered rectangle of the last preview picture in output pixels; the outputs stay as
    // given without one.
    void GetAutoCrop(float& xmin, float& xmax, float& ymin, float& ymax);
    int PanoramaFit();
    void PanoramaFitOn();
    void PanoramaFitOff();
    void PanoramaLeveling();
    void PanoramaSetVertical(std::vector<float> vertVertexes, std::vector<float> horiVertexes);
    void PanoramaCrop(float xc, float yc, float vx, float vy, float rotation);
    void PanoramaCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax);

    // Placement by hand and real-time navigation. The placement slots name nothing: a run of
    // them is one placement, named by SetImageLocationValidate, which also asks the optimiser
    // for one run. With the CPU preview the moved pictures' centres follow in previewLayers
    // and a real-time preview of them is asked for; the GPU preview draws from the cameras.
    void GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal, double& fov,
                          double& k1, double& k2, double& k3, double& offx, double& offy);
    void GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal, double& fov,
                          double& k1, double& k2, double& k3, double& offx, double& offy, bool& doH, double* H);
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov);
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1, double k2,
                          double k3, double offx, double offy);
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1, double k2,
                          double k3, double offx, double offy, bool doH, const double* H);
    // Takes no lock: the caller holds the one of pPanoDef.
    void RtpPreviewUpdate(PanoDef* pPanoDef, QVector<int>& indexes);
    void SetMouseTranslation(QVector<int> indexes, float xc, float yc);
    void SetMouseRotation(QVector<int> indexes, float dRoll);
    void SetMouseZoom(QVector<int> indexes, QVector<double> fov);
    void SetImageLocationValidate();

    // Layers and visibility: the changing slots ask for a preview under the document's lock
    // with the steps already pending.
    bool IsImageVisible(int index);
    void SetImagesVisible(std::vector<int> indexes, bool visible);
    void RegroupLayersBy(int layerMode);
    void RTPPanoMove(float xs, float ys, float current_x, float current_y);
    void RTPPanoRotate(float xs, float ys, float dangle);
    // Stores the viewport in the preview and refreshes ("kernel/gpuFastRender") or rebuilds the
    // given descriptors, or the controller's own rtpCells without a list.
    void RTPSetViewport(int windows_width, int w_xmin, int w_xmax, int w_ymin, int w_ymax,
                        std::vector<RtpCell>* layers = nullptr);

    // Optimisation groups.
    void createNewOptimizationGroup(QList<int> selection);
    void optimizationGroupsChanged();
    void MinimizeNumberOfOptimizationGroups();
    void UpdateRankInOptimizationGroup();

public:
    // The real-time viewport descriptors RTPSetViewport builds when it is given no list.
    std::vector<RtpCell> rtpCells;

protected:
    // The definitions the project file yields, run as a command on this thread (Reload's
    // loader); the caller owns them.
    virtual QVector<PanoDef*> LoadProjectFile(const QString& file);

private:
    // The write-back half of a pass, under the document's lock. False, with nothing written,
    // when the document was edited since the pass copied it: the pass then starts over, so
    // that no edit made meanwhile is overwritten by the work copy.
    bool WriteBack();
    bool AbortRequested() const;
    // Counts an edit of the document (under its lock). Every slot that changes the document
    // counts its edit, also those that ask for no new pass.
    void NoteEdit();

    // Edits of the document so far, and the count when the running pass copied it; both under
    // the document's lock.
    quint64 editCount = 0;
    quint64 passEditCount = 0;

    // Set by Abort, cleared when a pass starts: the pass ends after its current step.
    std::atomic<bool> cancelRequested{false};

    // Colour editing helpers: the request of an anchor change and its signal; an immediate
    // validation under name; a picked dark or white point.
    void anchorsChanged(int autoUpdate);
    void validateNow(const QString& name);
    void pickLevelPoint(int x, int y, bool dark);

    // Picture-set helpers: the removal shared by the removal slots, under the document's lock;
    // the controller's preview records of removed pictures erased.
    QVector<int> removePicturesLocked(const QList<int>& indexes, bool dropRanges);
    // The placement refresh of one picture of pano: its camera geometry, and with the CPU
    // preview its centre in previewLayers (when the list has an entry for it).
    void refreshPlacement(PanoDef& pano, int index);
    void erasePreviewLayers(const std::vector<int>& reindexer);
};
