#pragma once
// The panorama document of the still-panorama kernel: the settings record followed by the
// pictures and their cameras, the control points of linked picture pairs, stacks, masks, the
// projection and its crop window, output sizes, the exposure weight curve, layers, names, a
// thumbnail, stage timings and the definition's recursive mutex.
//
// Pictures are shared records held through guarded pointers: copies of a definition refer to
// the same records, never to copies of them. Everything else is duplicated by CopyFrom/Clone.
// No operation here takes the mutex; callers that copy or read a definition another thread may
// change hold it. The two link tables carry their own spin locks, taken one access at a time.

#include "document/MaskPoint.h"
#include "document/PanoDatas.h"
#include "document/PanoLink.h"

#include "camera/BlendedLayer.h"
#include "camera/Camera.h"
#include "ExposureWeightCurve.h"
#include "records/ImageDef.h"
#include "SpinLockedHash.h"

#include <QDir>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include <memory>

#include "colour/ColorHistogram.h"
#include "colour/ColorTrf.h"

class ZProjection;
class ZImage;

class PanoDef : public QObject, public PanoDatas
{
    Q_OBJECT

public:
    // Positions in benchmark (milliseconds; a negative total: the stage was not measured).
    enum Benchmark {
        DetectionImages,
        DetectionSift,
        DetectionKdtree,
        DetectionValidation,
        DetectionTotal,
        OptimLocal,
        OptimFirst,
        OptimFinal,
        OptimLdcMv,
        OptimTotal,
        PreviewComputePosition,
        PreviewRenderPieces,
        PreviewColorEq,
        PreviewBlending,
        PreviewTotal,
        RenderInit,
        RenderWarping,
        RenderCutting,
        RenderBlending,
        RenderSaving,
        RenderTempRead,
        RenderTempWrite,
        RenderTotal,
        BenchmarkCount
    };
    static constexpr int ToneMappingCount = 11;

    int panoId = 0;
    int groupNumber = 0;
    // Made by the panorama finder, with the process-wide count of detected panoramas before it.
    bool detected = false;
    int detectionNumber = 0;
    bool modified = true;
    QVector<QPointer<ImageDef>> pictures;
    QVector<QVector<int>> stacks;
    bool rmsValid = true;
    double rms = 0.0;
    // Set by the optimiser: a stage changed the links; the last run gave new cameras.
    bool linksChanged = false;
    bool camerasUpdated = false;
    SpinLockedHash<PanoLink> links;
    SpinLockedHash<int> linkPointCounts;
    // The matches of every pair (i, j) before validation, [i][j], when the panorama keeps them;
    // null when it does not.
    std::shared_ptr<const QVector<QVector<PanoLink>>> initialMatches;
    QVector<MaskPoint> maskPoints;
    QVector<Camera> cameras;
    double xnMin = 0.0, xnMax = 1.0, ynMin = 0.0, ynMax = 1.0;
    ZProjection* projectionObject = nullptr; // owned
    int panoWidth = 0, panoHeight = 0;
    int optimalWidth = 0, optimalHeight = 0;
    int nRows = 0, nCols = 0;
    QVector<float> positionValues;
    bool colorConstraintsDirty = true;
    bool colorEqDirty = true;
    double colorEqError = 0.0; // final error of the last colour equalisation, 8-bit levels; -1 when it failed
    QVector<ColorTrf> colors;  // one colour transform per picture
    QVector<float> exposureFactors;
    ExposureWeightCurve exposureWeightCurve;
    bool hdrAvailable = false;
    ColorHistogram colorHistogram;
    float colorDtScaler = 1.0f;
    int filterFlags = 0;
    float toneMapping[ToneMappingCount];
    QVector<BlendedLayer> layers;
    QVector<BlendedLayer> regroupedLayers;
    QString projectFilename;
    // The panorama file of the render under way (or of the last one), set by the final render so
    // that every later name of that render stays the same; empty: derived from the templates.
    QString explicitRenderName;
    // The explicit name the last final render chose itself (empty when it kept a name it was
    // given): a later render that finds that name still set chooses anew instead of reusing it.
    QString renderChosenName;
    QString lastRenderFolder;
    QImage thumbnail;
    mutable QRecursiveMutex mutex;
    qint64 benchmark[BenchmarkCount];

    explicit PanoDef(int groupNumber = 0);
    ~PanoDef() override;

    PanoDef(const PanoDef&) = delete;
    PanoDef& operator=(const PanoDef&) = delete;

    // The state of a new panorama (pictures, cameras, masks, layers, thumbnail and the last
    // render folder are kept).
    void Init(int groupNumber);
    // Empties the links, drops the projection and calls Init.
    void Reset();
    // Makes this object a copy of other (nothing when other is this object).
    void CopyFrom(const PanoDef* other);
    // A new definition owned by the caller, filled by CopyFrom.
    PanoDef* Clone() const;

    // Rebuilds the per-picture colour companions after the picture set changed: default colour
    // models when there are none (colour correction switched to LDR when the automatic colour
    // step is on and it was off), then the relative exposures from the EXIF values, ISO / 100
    // (1 without ISO) x exposure time / f-number squared, scaled so that the geometric mean of
    // the smallest and largest becomes 1; every exposure is 1 when a picture lacks its time or
    // f-number (hdrAvailable tells whether all were known). Each colour model takes its
    // picture's exposure as its EXIF factor in HDR colour mode, 1 otherwise.
    void UpdateColorData();
    // Every colour model takes the type word of the initial-anchors setting (the flag is unused).
    void InitColorModels(bool hdr);

    // Full path of the project file: projectFilename, else the name built from the templates.
    QString ProjectFilename() const;
    QString ProjectName() const;
    QString ProjectFolder() const;

    // The crop window as angles (radians): longitudes of its left and right edges along the
    // equator, latitudes of its bottom and top edges along the meridian of longitude 0.
    void XYnCropToThetaPhiCrop(double xnMin, double xnMax, double ynMin, double ynMax,
                               double& lonMin, double& lonMax, double& latMin,
                               double& latMax) const;

    // Output pixels and the normalised plane of the projection through the crop window and the
    // output size panoWidth x panoHeight: pixel 0 is the window's first edge, W - 1 its last.
    // A window of zero width or an output of one pixel maps every position to the window's
    // first edge instead of dividing by zero.
    void PanoXYToXYn(double x, double y, double& xn, double& yn) const;
    void XYnToPanoXY(double xn, double yn, double& x, double& y) const;
    // Longitude and latitude (radians) shown at output pixel (x, y); both are
    // ZProjection::OUT_ZONE (a longitude above 10) where the projection shows nothing.
    // Read-only and safe from several threads at once.
    void PanoXYtoThetaPhi(double x, double y, double& theta, double& phi) const;
    // The keep and remove points that apply to one picture, in its full-resolution pixels: its
    // own marks of every kind (keep kinds 0 and 2, remove kinds 1 and 3), the stack marks of
    // other pictures of its stack that it sees, and first of all its centre when
    // keepPictureCentre is set. Both lists are empty for an index that names no picture.
    void GetPictureMaskPoints(int picture, QVector<QPointF>& keep, QVector<QPointF>& remove) const;

    // Output naming. layer and picture index layers and pictures, -1 for none (picture wins).
    // An empty text when an index is out of range or the expanded name would not stay inside
    // the render folder.
    QString RenderFilename(int layer, int picture, bool overwrite, bool sequence,
                           bool forcePath) const;
    // The explicit render name when one is set, else the templates' name of the whole panorama.
    QString PanoramaRenderFilename(bool sequence) const;
    QString RenderShortFilename(int layer, int picture, bool overwrite, bool sequence) const;
    QString RenderFolder() const;
    QStringList LayerRenderFilenames() const;
    QStringList RenderOutputList() const;
    static QString RenderNameHelp();
    static QString RenderFolderHelp();
    // The extension of rendered files, from the fixed list of output types ("jpg" when
    // fileType is none of them).
    QString RenderExtension() const;

    // Summaries.
    QString InfoText() const;
    QString ExifSummary() const;
    QString ShortInfoText() const;
    // Settles "psd" against "psb" from the output size; returns fileType.
    QString EstimateRenderSize();
    qint64 MemorySize() const;
    // Every mask mark expanded to the pictures it applies to, in output pixels; stack marks
    // become keep (0) or remove (1) marks of every member of the picture's stack.
    QVector<MaskPoint> MaskPointsInPano() const;
    bool IsFull360() const;
    bool IsFull180() const;
    bool CropReachesTop() const;
    bool CropReachesBottom() const;
    bool AllPicturesFloat() const;

    // Exports; each returns false (and leaves an explanation in errorText when given) when a
    // file could not be written.
    bool ExportFisheyeCalibration(QString* errorText = nullptr) const;
    bool ExportPapywizard(const QString& path, QString* errorText = nullptr) const;
    bool ExportPTGui(const QString& path, QString* errorText = nullptr) const;
    bool ExportPanoTools(const QString& path, bool ptoVariant = true,
                         QString* errorText = nullptr) const;

    // Project files. Save writes the XML layout, or the older tag-per-line text with
    // legacyText, through a temporary file renamed over the target; ".pano" is appended when the
    // name lacks it. False (the definition unchanged) when the file could not be written; the
    // reason is left in errorText when given.
    bool Save(const QString& path, bool legacyText, QString* errorText = nullptr);
    // The escaping of texts in the text layout: & < > " and ' as entities.
    static QString XmlEscape(QString text);
    // A quarter turn of the cameras and control points of pictures whose EXIF orientation is 6
    // or 8.
    void ApplyExifOrientation();
    // One camera per picture, every camera reset from its picture (ImageCamera::InitFromPicture):
    // earlier orientations and lens values are lost.
    void SyncCameraArray();
    // Cameras reset from their pictures, then: one focal value for all (a list of one) or one per
    // picture, in 35 mm millimetres for standard lenses and as given for the others; the
    // distortion a, b, c; yaw, pitch and roll of each picture when the list holds exactly three
    // values per picture.
    void SetCamerasFromOptions(bool setFocal, std::vector<float> focals, bool setDistortion,
                               bool setOrientations, std::vector<float> orientations, double a,
                               double b, double c);
    // Brings the cameras in line with their pictures after a lens type or focal length was
    // edited (the second flag is not used).
    void ValidateExifChange(bool focalChanged, bool lensModelChanged);
    // Pictures with a control point towards any picture, and the others, in picture order.
    void splitLinkedPictures(std::vector<int>& linked, std::vector<int>& unlinked) const;

    // Links and control points. A pair (a, b) is read as (min, max) without exchanging the
    // point sets; the caller holds the document's mutex, the tables are locked per access.
    // Point count, RMS (negated while outdated), mean similarity (0 without scores) and a copy
    // of the residual column of the pair; RMS and residuals stay as given for an unlinked pair.
    void Link(int a, int b, int& count, double& rms, double& similarity, QVector<double>& residuals) const;
    // Unlinks the pair: no counts, both records cleared; the pair needs re-optimising.
    void RemoveLink(int a, int b);
    // A copy of the record of (min, max), the cleared record when there is none.
    void GetControlPoints(int a, int b, PanoLink& out) const;
    // Stores points as (min, max) (points1 in the lower picture) keeping the pair's old RMS,
    // counts both orders (none for no point) and rebuilds the mirror.
    void SetControlPoints(int a, int b, const PanoLink& points);
    // Deletes points named by (picture, picture, point index) triples (an incomplete last triple
    // and triples naming a picture outside the panorama are ignored), pair by pair.
    void DeleteControlPoints(std::vector<int> triples);
    // Pictures that overlap reference and are not linked to it, in index order.
    void LocalHardLinkGetList(int reference, std::vector<int>& out) const;
    // Links an overlapping, unlinked pair by four points around the middle of the overlap;
    // points the other picture does not see are dropped, and with none left nothing is linked.
    void LocalHardLinkSet(int reference, int other);
    // Rotations for unlinked pictures extrapolated from their neighbours in picture order.
    void GuessUnlinkedPictureCamera();
    // The largest group of pictures joined by links (the first of equal ones), sorted; empty
    // when no two pictures are linked.
    void LargestLinkedGroup(std::vector<int>& out) const;
    // Per picture, the colour transform's gamma before rendering: 1 for float pictures.
    void PrepareColorModels();
    // Editing operations used by the preview.
    // Every camera's rotation := rotation x R (R on the right); marks the document modified.
    void RotatePanorama(const ZMatrix& rotation);
    // Covered rectangle (non-zero alpha) of a float RGBA picture, in output pixels: with
    // rescale scaled by output width / picture width, shrunk by floor(1 + 10 x output width /
    // full width) on every side, except on axes where the panorama is a full 360 or 180 degrees
    // (those take 0..W or 0..H). A picture without pixels leaves the outputs unchanged.
    void GetAutoCrop(const ZImage& image, bool rescale, float& xMin, float& xMax, float& yMin,
                     float& yMax) const;
    // Rolls the panorama by minus rotation, then narrows the crop window to the rectangle of
    // centre (xc, yc) and half sizes (vx, vy) in output pixels, clamped to 0..1 (a window that
    // would be inverted or narrower than one output pixel is refused: the window stays); sets
    // the fit mode to 0.
    void Crop(double xc, double yc, double vx, double vy, double rotation);
    // Output pixels of the normalised corners (0, 0) and (1, 1).
    void GetExtentPixels(double& x0, double& x1, double& y0, double& y1) const;
    // Preview size for a largest side of maxSize: the crop window's aspect in plane units,
    // fitted into maxSize x 0.75 maxSize (truncated). 0 x 0 without a projection or for an
    // empty window.
    void GetPreviewSize(int maxSize, int& width, int& height) const;
    // Output pixels of a direction (no clipping).
    void PanoThetaPhitoXY(double theta, double phi, double& x, double& y) const;
    // Output pixels of the projection plane's edges (GetExtentPixels), truncated toward zero.
    void GetProjectionExtend(int& xMin, int& xMax, int& yMin, int& yMax) const;
    // Output column of longitude theta on the equator, output row of latitude phi on the
    // meridian 0; straight lines only where the projection keeps verticals. Always true.
    bool GetThetaLine(double theta, double& x) const;
    bool GetPhiLine(double phi, double& y) const;
    // The preview flag of the first layer entry that names the picture; false when none does.
    bool IsImageVisible(int picture) const;
    // Shown pictures whose camera sees output pixel (x, y), in index order; empty outside
    // 0 < x < W, 0 < y < H and where the projection shows nothing.
    QVector<int> GetPictureIndexesAtCoordinates(int x, int y) const;
    // Percentage of picture hits on 100 x 100 output samples that fall where two or more
    // pictures overlap (every hit counted); 0 without an output or a covered sample.
    float AverageOverlap() const;
    // Groups of two or more pictures joined by control points, the largest first (equal sizes
    // in the order their first link appears), each in index order.
    QVector<QVector<int>> LinkedPictureGroups() const;
    // The stitching-quality report (HTML) and its short summary; either pointer may be null.
    void AdvisorReport(QString* report, QString* summary) const;
    // Crop window of an angular rectangle: longitudes along the equator, latitudes along the
    // meridian 0 (the top latitude gives ynMin).
    void ThetaPhiCropToXYnCrop(double thetaMin, double thetaMax, double phiMin, double phiMax,
                               double& cropXnMin, double& cropXnMax, double& cropYnMin,
                               double& cropYnMax) const;
    // Angle of the segment between two output pixels: in pixels (counter-clockwise positive)
    // for the planar projection, in longitude and latitude for the equirectangular one, 0
    // otherwise.
    double LineAngle(double x0, double y0, double x1, double y1) const;
    // Output size at which one output pixel spans the pixel angle of the finest picture; a full
    // sphere gets width = 2 x height. Writes nothing without pictures.
    void ComputeOptimalSize(int& width, int& height) const;
    // Per picture, output pixels per source pixel at the full output size (1 when no sample of
    // the picture lands in the output), and the 101-bin histogram of the samples by the render
    // percentage at which they are rendered 1:1.
    void ComputeScaleRatios(QVector<int>& histogram, QVector<double>& ratios);
    // Stores the colour-equalisation mode and, unless layerMode is -1, the per-layer flag (1
    // re-initialises every colour model); marks the document modified and colour
    // equalisation pending.
    void RefreshColorModels(int mode, int layerMode);
    // Rebuilds the layers by a criterion: 0 one layer, 1 focal length, 2 exposure time,
    // 3 aperture, 4 exposure bias, 5 position in the stack, 6 optimisation group, 7 rank in the
    // optimisation group (6 and 7 fill regroupedLayers and keep layers).
    void RegroupLayersBy(int mode);
    static QString formatExposureTime(double seconds);
    // Histogram of the last ComputeScaleRatios of the preview (entry p: samples rendered 1:1
    // at p percent of the full size).
    QVector<int> renderScaleTable;

    // Drops, with a warning in the log, stack members, mask points and layer entries whose
    // picture index does not name a picture.
    void DropOutOfRangeIndices();

private:
    // Field of view of the crop (degrees); false when the projection does not keep verticals.
    bool FieldOfView(double& hFov, double& vFov, double& vCentre) const;
    QString BenchmarkReport() const;
    void WriteControlPoints(QTextStream& out, int pictureOffset) const;
    // The text layout; *unwritable (when given) receives UnwritableText().
    QByteArray LegacyText(const QDir& folder, QString* unwritable = nullptr) const;

public:
    // Empty, or why the names and texts of the definition cannot be saved: one holds a character
    // XML cannot carry (the XML writer would drop it silently and save another name).
    QString UnwritableText(const QDir& folder) const;

    // Colour editing: anchor types and the filter word. Each anchor setter marks the document
    // modified and colour equalisation pending when it changed a model (SetAllAnchorsType
    // always).
    // With every picture an anchor, all take the type; otherwise the corrected pictures take it
    // and the anchors take only its option bits.
    void SetAllAnchorsType(int type);
    // The type on the listed pictures in list order (repeats applied again); indices that name
    // no picture are skipped.
    void SetAnchorType(int index, int type);
    void SetAnchorType(const std::vector<int>& indexes, int type);
    // The type the listed pictures share (an empty list is filled with every picture): the
    // option bits common to all, and the model common to the corrected ones, colour ranking
    // above exposure and gamma. 0xFFFF when no entry names a picture.
    int GetAnchorType(std::vector<int>& indexes) const;
    void SetFilterEnabled(int filter, bool enabled);
    // True when every bit of filter is set (so always for 0).
    bool IsFilterEnabled(int filter) const;

    // Mask editing. Positions given and returned are output pixels; marks are stored in the
    // pixels of their picture. A picture index that names no picture adds and finds nothing.
    void AddMaskPoint(int picture, MaskPoint::Type type, double x, double y);
    // Every mark in list order, in output pixels.
    QVector<MaskPoint> GetMaskPoints() const;
    // Out-of-range indices change nothing.
    void RemoveMaskPoint(int pointIndex);
    void MoveMaskPoint(int pointIndex, double x, double y);
    // Marks whose own picture is the given one (-1: every picture), of every kind, of the keep
    // kinds (Keep, KeepStack) or of the remove kinds (Remove, RemoveStack); order kept.
    void RemoveAllMaskPoints(int picture);
    void RemoveAllKeepMaskPoints(int picture);
    void RemoveAllRemoveMaskPoints(int picture);
    // The nearest mark of the picture, however far, the earlier one on a tie: its index, and
    // position moved onto it. False (nothing written) when the picture has no mark.
    bool FoundClosestMaskPoint(QPointF& position, int& pointIndex, int& picture) const;
    // Renumbers the marks' pictures by old index -> new index, dropping those mapped to -1.
    void ReindexMaskPoints(const QVector<int>& reindexer);

    // The picture set. Every structure indexed by picture follows: cameras, colour models,
    // exposures, link tables (rebuilt through the index mapping, never renumbered in place),
    // the initial matches, layers, stacks, hard-link groups, MLG entries, given positions and
    // mask marks.
    // Removes the listed pictures (bad and repeated indices ignored) and returns the reindexer:
    // old index -> new index, -1 for a removed picture. Unlinked pairs, empty stacks and
    // groups and MLG entries of fewer than two members are dropped; layers stay, maybe empty.
    // Marks the document modified and the colour samples stale.
    std::vector<int> RemovePictures(const QList<int>& indexes);
    // Appends a picture in a stack of its own, with empty link records towards every picture,
    // a camera from the picture and a colour model of the initial anchor type, into the given
    // layer (layer 0 when there is no such layer; a default layer when there is none). It takes
    // over the first picture's fisheye circle when it has none of its own, or when its focal
    // length is unknown and the first picture is a fisheye. Not marked modified.
    void AddPicture(ImageDef* picture, int layer);
    // A new definition, owned by the caller, holding only the listed pictures of this one:
    // unnamed, with given positions, some picture visible.
    void ExtractPictures(const QList<int>& indexes, PanoDef*& out) const;
    // Pictures without any link-count row, ascending.
    QList<int> OrphanPictures() const;
    // Adds the other definition's pictures (matched by lower-cased file name), its links (they
    // win over this one's for the pairs it links), its new pictures' cameras turned by the
    // rotation that carries its orientation of the shared pictures onto this one's, and one
    // layer listing every picture of it. Its stacks, layers, masks and options are not taken;
    // no flag is set.
    void MergePanorama(const PanoDef* other);

    // Layers: replaces the list (always true); sets the preview flag of every entry of the
    // listed pictures (true when a flag changed); makes every picture visible when none is.
    bool SetLayers(const QVector<BlendedLayer>& newLayers);
    bool SetImagesVisible(const std::vector<int>& indexes, bool visible);
    void EnsureSomeImageVisible();
    // Per picture, whether an entry of any layer shows it in the preview.
    void GetVisibleImages(QVector<bool>& visible) const;

    // Projection and framing. The type id of the projection object (-1 without one).
    int ProjectionType() const;
    // Replaces the projection by the class of id (Equirect for ids it does not know; ids above
    // 65535 and negative ones are ignored) and re-frames the crop window: a window within 0.001
    // of the whole plane becomes exactly 0..1; with fit mode 0 a window between two projections
    // that keep verticals keeps its angles unless one of them reaches a bound of the new
    // projection; otherwise, with fit mode 0, the window becomes the coverage window. Sizes are
    // left to the next preview.
    void SetProjection(int id);
    // The window of the 100 x 100 plane samples (step 1/99) that some picture sees, one step
    // wider on every side; when no sample sees one, the box of the pictures' outlines snapped
    // outward to the grid. Clamped to 0..1; the whole plane without pictures.
    void CoverageWindow(double& xnMin, double& xnMax, double& ynMin, double& ynMax) const;
    // rotation on the right of each listed camera's rotation, in list order; a list naming a
    // camera that does not exist changes nothing.
    void RotateCameras(const ZMatrix& rotation, const QVector<int>& indexes);
    // Turns the panorama so that the direction under output pixel (x, y) comes to the centre:
    // its longitude first, then its latitude. Nothing outside the projection.
    void CenterPanorama(double x, double y);
    // Carries the direction under (x0, y0) to the one under (x1, y1); nothing when either
    // lies outside the projection.
    void DragPanorama(double x0, double y0, double x1, double y1);
    // Rolls the panorama by angle about the direction under (x, y).
    void RollPanorama(double x, double y, double angle);
    // The crop window from normalised bounds, clamped to 0..1 and refused as Crop does; a
    // wrapping (full-sphere) window within 0.01 of both sides becomes exactly 0..1; fit mode 0.
    void SetCrop(double xnMin, double xnMax, double ynMin, double ynMax);
    void SetModified();

    // Placement of one picture: yaw, pitch and roll of its camera, its 35 mm focal length and
    // field of view (a fisheye's stored angle, else the horizontal 2 atan(cx / f)), its
    // distortion, offsets and viewpoint matrix. An index that names no camera reads and
    // changes nothing. Setting leaves the derived geometry to Camera::updateGeometry and marks
    // the document modified and its colour samples stale.
    void GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal, double& fov,
                          double& k1, double& k2, double& k3, double& offx, double& offy) const;
    void GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal, double& fov,
                          double& k1, double& k2, double& k3, double& offx, double& offy, bool& doH,
                          double H[9]) const;
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov);
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1, double k2,
                          double k3, double offx, double offy);
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1, double k2,
                          double k3, double offx, double offy, bool doH, const double H[9]);
    // Mouse placement of a group moved rigidly with its first picture: its yaw and pitch to
    // the direction under output pixel (xc, yc) (nothing outside the projection), its roll
    // turned by dRoll, or the listed fields of view (0 keeps one; a list of another length
    // changes nothing).
    void SetMouseTranslation(const QVector<int>& indexes, double xc, double yc);
    void SetMouseRotation(const QVector<int>& indexes, double dRoll);
    void SetMouseZoom(const QVector<int>& indexes, const QVector<double>& fov);
    // kind 0 translation, 1 rotation, 2 zoom; list entries naming no camera are skipped.
    void MoveCameras(const QVector<int>& indexes, int kind, const QVector<double>& fov, double xc, double yc,
                     double dRoll);

    // Optimisation groups. The largest group number, at least 0; the numbers compacted to
    // 0, 1, 2 ... in their order (negative ones taken as 0); each picture's rank among the
    // pictures of its group, in picture order.
    int LargestOptimizationGroup() const;
    void MinimizeNumberOfOptimizationGroups();
    void UpdateRankInOptimizationGroup();

private:
    // Takes the window (x0, x1, y0, y1) unless it is inverted or narrower than one output pixel
    // of the current window, then snaps it to full 360 and 180 degrees; false when refused.
    bool AcceptCropWindow(double x0, double x1, double y0, double y1);
    // Output pixel -> pixel of the picture (no clipping) and back; false without the picture's
    // camera or a projection.
    bool maskOutputToPicture(int picture, double x, double y, double& px, double& py) const;
    bool maskPictureToOutput(int picture, double px, double py, double& x, double& y) const;
    // Removes the marks of the picture (-1 all) whose kind without the stack bit is kind (-1
    // any).
    void removeMaskPointsIf(int picture, int kind);
};
