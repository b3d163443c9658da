// The controller's view editing: projection and framing, placement of pictures by hand with the
// real-time preview, layers and visibility, real-time navigation and optimisation groups.

#include "editing/Pano.h"

#include "KernelDatas.h"
#include "camera/ZProjection.h"
#include "document/PanoDef.h"
#include "optimiser/OptimizePanorama.h"
#include "ZRotation.h"

#include <QMutexLocker>

#include <cmath>

namespace {

constexpr double kDegree = M_PI / 180.0;

ZMatrix rotationOfDegrees(float yaw, float pitch, float roll)
{
    return rotationFromYawPitchRoll(double(yaw) * kDegree, double(pitch) * kDegree, double(roll) * kDegree);
}

// Lists 0 to n - 1, for edits that touch the whole panorama. It reads the picture count, so the
// caller must hold the mutex.
QVector<int> allPictures(const PanoDef& pano)
{
    QVector<int> all(pano.pictures.size());
    for (int i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Projection and framing

void Pano::SetProjection(int proj)
{
    {
        // The current projection: nothing to do, not even a name.
        QMutexLocker lock(&document->mutex);
        if (proj == document->ProjectionType())
            return;
        // Only the name depends on the case; a value without a case of its own is still passed to
        // SetProjection below.
        switch (proj) {
        case ZProjection::EQUIRECT: SetHistoryName(tr("Spherical projection")); break;
        case ZProjection::CYLINDRICAL: SetHistoryName(tr("Cylindrical projection")); break;
        case ZProjection::PLANAR: SetHistoryName(tr("Planar projection")); break;
        case ZProjection::MERCATOR: SetHistoryName(tr("Mercator projection")); break;
        case ZProjection::PANINI: SetHistoryName(tr("Panini projection")); break;
        case ZProjection::HAMMER: SetHistoryName(tr("Hammer projection")); break;
        case ZProjection::MIRRORBALL: SetHistoryName(tr("Mirror Ball projection")); break;
        case ZProjection::ORTHOGRAPHIC: SetHistoryName(tr("Orthographic projection")); break;
        case ZProjection::STEREOGRAPHIC: SetHistoryName(tr("Stereographic projection")); break;
        default: break; // the pending name stays
        }
        document->SetProjection(proj);
        NoteEdit();
    }
    // The request goes out after the lock has ended, so a slot that runs at once finds the new
    // projection already stored.
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

int Pano::GetProjection()
{
    QMutexLocker lock(&document->mutex);
    return document->ProjectionType();
}

// Meant for a run of small changes: it sets no history name, and ProjectionSettingsValidation
// records the run as one step. Without a projection object the value is dropped, but the edit is
// still noted and a redraw requested.
void Pano::SetProjectionParameter(int idx, double value)
{
    QMutexLocker lock(&document->mutex);
    if (document->projectionObject)
        document->projectionObject->setParameters(idx, value);
    NoteEdit();
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

void Pano::SetProjectionParameters(QVector<double> values)
{
    QMutexLocker lock(&document->mutex);
    // Values are matched to parameters by position, starting at 0. Parameters beyond the end of a
    // shorter list are not touched.
    if (document->projectionObject)
        for (int i = 0; i < values.size(); ++i)
            document->projectionObject->setParameters(i, values[i]);
    NoteEdit();
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

// Returns a copy, so the caller can keep it after the lock is gone. Without a projection object
// the list is empty.
QVector<double> Pano::GetProjectionParameters()
{
    QMutexLocker lock(&document->mutex);
    if (!document->projectionObject)
        return {};
    const std::vector<double> p = document->projectionObject->parameters();
    return QVector<double>(p.begin(), p.end());
}

// Ends a run of parameter changes. The setters have already asked for their redraws, so nothing is
// requested here, and the history entry is recorded on the spot.
void Pano::ProjectionSettingsValidation()
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Projection settings edition"));
    document->SetModified();
    RecordHistory(true);
}

// Turns the whole panorama by angles in degrees. With the GPU preview the document is marked as
// modified and Updated is emitted right here; otherwise the method leaves it at the redraw
// request.
void Pano::PanoramaRotate(float yaw_degre, float pitch_degre, float roll_degre)
{
    bool gpu = false;
    {
        QMutexLocker lock(&document->mutex);
        // Six significant digits keep the name short: 12.3456789 is shown as 12.3457. Passing the
        // three texts in one arg call fills all places in one go, so no inserted text is searched
        // for place markers.
        SetHistoryName(tr("Rotate %1, %2, %3")
                           .arg(QString::number(double(yaw_degre), 'g', 6),
                                QString::number(double(pitch_degre), 'g', 6),
                                QString::number(double(roll_degre), 'g', 6)));
        document->RotatePanorama(rotationOfDegrees(yaw_degre, pitch_degre, roll_degre));
        gpu = previewUsesGpu == 1;
        if (gpu)
            document->SetModified();
    }
    if (gpu)
        emit Updated();
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

// Works like PanoramaRotate, with the same naming and GPU handling, but hands the document a list
// of cameras to turn.
void Pano::CamerasRotate(float yaw_degre, float pitch_degre, float roll_degre, QVector<int> cameras)
{
    bool gpu = false;
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Rotate %1, %2, %3")
                           .arg(QString::number(double(yaw_degre), 'g', 6),
                                QString::number(double(pitch_degre), 'g', 6),
                                QString::number(double(roll_degre), 'g', 6)));
        // The angles are converted to one matrix first, so every listed camera is given the same
        // rotation.
        document->RotateCameras(rotationOfDegrees(yaw_degre, pitch_degre, roll_degre), cameras);
        gpu = previewUsesGpu == 1;
        if (gpu)
            document->SetModified();
    }
    if (gpu)
        emit Updated();
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

// Changes the document under the lock and asks for the redraw after it. No history entry is
// recorded here; only the name is set.
void Pano::PanoramaCenter(float x, float y)
{
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Center"));
        document->CenterPanorama(double(x), double(y));
    }
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

// The limits come back through the four references. The lock is held throughout because the
// document works from the preview image that is passed along with the GPU flag.
void Pano::GetAutoCrop(float& xmin, float& xmax, float& ymin, float& ymax)
{
    QMutexLocker lock(&document->mutex);
    document->GetAutoCrop(previewKernelImage, previewUsesGpu == 1, xmin, xmax, ymin, ymax);
}

int Pano::PanoramaFit()
{
    QMutexLocker lock(&document->mutex);
    return document->fitMode;
}

// Stores the mode and requests a redraw without recording a history entry itself, unlike
// PanoramaFitOff, which starts no pass and so records its own.
void Pano::PanoramaFitOn()
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Autofit on"));
    document->fitMode = 1;
    document->SetModified();
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

// Turning the fit off requests no redraw. The step is therefore recorded directly, and Updated is
// emitted once the lock is released.
void Pano::PanoramaFitOff()
{
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Autofit off"));
        document->fitMode = 0;
        document->SetModified();
        RecordHistory(true);
    }
    emit Updated();
}

// Changes no camera here: the levelling is asked for as an extra step of the redraw, so its result
// is there only after the pass has run.
void Pano::PanoramaLeveling()
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Automatic horizon"));
    PreviewSteps steps = RedrawRequest();
    steps.AutoLevel = true;
    previewRenderer->setSteps(steps);
    emit NeedRenderingPreview(this);
}

// The lines travel inside the steps to the renderer. Both lists are taken by value and then moved,
// so large lists are not copied a second time and the caller's own are left alone.
void Pano::PanoramaSetVertical(std::vector<float> vertVertexes, std::vector<float> horiVertexes)
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Vertical lines"));
    PreviewSteps steps = RedrawRequest();
    steps.Verticales = true;
    steps.verticalLines = std::move(vertVertexes);
    steps.horizontalLines = std::move(horiVertexes);
    previewRenderer->setSteps(steps);
    emit NeedRenderingPreview(this);
}

// Overload with five values, including a rotation. The four-value one below sets the limits
// directly through SetCrop, so the number of arguments decides which is called.
void Pano::PanoramaCrop(float xc, float yc, float vx, float vy, float rotation)
{
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Crop"));
        document->Crop(double(xc), double(yc), double(vx), double(vy), double(rotation));
    }
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

void Pano::PanoramaCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax)
{
    {
        // The lock covers the name and the new limits together, and ends before the redraw is
        // requested.
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Crop"));
        document->SetCrop(x_nMin, x_nMax, y_nMin, y_nMax);
    }
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

// ---------------------------------------------------------------------------------------------
// Placement and real-time navigation

void Pano::GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal, double& fov,
                            double& k1, double& k2, double& k3, double& offx, double& offy)
{
    QMutexLocker lock(&document->mutex);
    document->GetImageLocation(index, yaw, pitch, roll, focal, fov, k1, k2, k3, offx, offy);
}

void Pano::GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal, double& fov,
                            double& k1, double& k2, double& k3, double& offx, double& offy, bool& doH, double* H)
{
    QMutexLocker lock(&document->mutex);
    document->GetImageLocation(index, yaw, pitch, roll, focal, fov, k1, k2, k3, offx, offy, doH, H);
}

// Sets one picture's placement and refreshes what depends on it, without a history name or a
// preview request. SetImageLocationValidate supplies both when the change is complete.
void Pano::SetImageLocation(int index, double yaw, double pitch, double roll, double fov)
{
    QMutexLocker lock(&document->mutex);
    document->SetImageLocation(index, yaw, pitch, roll, fov);
    refreshPlacement(*document, index);
    NoteEdit();
}

void Pano::SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1, double k2,
                            double k3, double offx, double offy)
{
    QMutexLocker lock(&document->mutex);
    document->SetImageLocation(index, yaw, pitch, roll, fov, k1, k2, k3, offx, offy);
    // Must follow the document's change, since it works from the camera values just stored.
    refreshPlacement(*document, index);
    NoteEdit();
}

void Pano::SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1, double k2,
                            double k3, double offx, double offy, bool doH, const double* H)
{
    QMutexLocker lock(&document->mutex);
    document->SetImageLocation(index, yaw, pitch, roll, fov, k1, k2, k3, offx, offy, doH, H);
    refreshPlacement(*document, index);
    NoteEdit();
}

// Brings a picture's derived data up to date after its camera changed; an index outside the
// cameras is ignored. It takes no lock, so the caller must hold the mutex when the panorama is the
// shared document.
void Pano::refreshPlacement(PanoDef& pano, int index)
{
    if (index < 0 || index >= pano.cameras.size())
        return;
    Camera& camera = pano.cameras[index];
    // Has to come before the centre is computed below, which relies on the new geometry, and
    // before the GPU return, because that mode needs it as well.
    camera.updateGeometry(0);
    if (previewUsesGpu == 1 || index >= previewLayers.size())
        return;
    // The camera's centre direction is projected to panorama coordinates and kept as the layer's
    // centre, so the layer follows the picture without a full pass.
    double lon = 0.0, lat = 0.0, x = 0.0, y = 0.0;
    camera.centreDirection(false, lon, lat);
    pano.PanoThetaPhitoXY(lon, lat, x, y);
    previewLayers[index].centreX = float(x);
    previewLayers[index].centreY = float(y);
}

// Shared last step of the drag, rotate and zoom slots: it refreshes the placement of the given
// pictures and then requests a preview of just these. It does not lock; the slots call it while
// holding the mutex.
void Pano::RtpPreviewUpdate(PanoDef* pPanoDef, QVector<int>& indexes)
{
    if (!pPanoDef)
        return;
    // Done ahead of the GPU test because the cameras must be up to date in both modes; only the
    // request below is left out with the GPU preview.
    for (int index : indexes)
        refreshPlacement(*pPanoDef, index);
    if (previewUsesGpu == 1)
        return;
    PreviewSteps steps = RedrawRequest();
    steps.pictures = indexes;
    steps.RTP = true;
    previewRenderer->setSteps(steps);
    emit NeedRenderingPreview(this);
}

// One step of a drag. The camera change comes first, then the note of the edit, then the preview
// that reads the changed cameras. No history name is set, so many such steps can follow each other
// until SetImageLocationValidate.
void Pano::SetMouseTranslation(QVector<int> indexes, float xc, float yc)
{
    QMutexLocker lock(&document->mutex);
    document->SetMouseTranslation(indexes, double(xc), double(yc));
    NoteEdit();
    RtpPreviewUpdate(document, indexes);
}

void Pano::SetMouseRotation(QVector<int> indexes, float dRoll)
{
    QMutexLocker lock(&document->mutex);
    // The angle is a change relative to the current roll, as its name in the parameter list says,
    // and goes to the document in the unit it came in.
    document->SetMouseRotation(indexes, double(dRoll));
    NoteEdit();
    RtpPreviewUpdate(document, indexes);
}

// The fields of view go along with the indexes, so both lists should be in the same order. The
// rest follows SetMouseTranslation.
void Pano::SetMouseZoom(QVector<int> indexes, QVector<double> fov)
{
    QMutexLocker lock(&document->mutex);
    document->SetMouseZoom(indexes, fov);
    NoteEdit();
    RtpPreviewUpdate(document, indexes);
}

// Ends a run of placement changes: it names the step, announces the change, passes fresh options
// to the optimiser and asks for a full redraw in place of the partial ones of the drag.
void Pano::SetImageLocationValidate()
{
    SetHistoryName(tr("Set image location"));
    emit Updated();
    {
        QMutexLocker lock(&document->mutex);
        OptimOptions options;
        options.Reset();
        options = document->optimOptions;
        // The flag is set on a copy, so the document's options are not changed by it.
        options.rmsOnly = true;
        optimizer->setOptions(options);
    }
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

// ---------------------------------------------------------------------------------------------
// Layers, visibility and the real-time view

bool Pano::IsImageVisible(int index)
{
    QMutexLocker lock(&document->mutex);
    return document->IsImageVisible(index);
}

void Pano::SetImagesVisible(std::vector<int> indexes, bool visible)
{
    QMutexLocker lock(&document->mutex);
    // A false result means there is nothing to follow up, so no name is set, the document is not
    // marked and no pass is started.
    if (!document->SetImagesVisible(indexes, visible))
        return;
    SetHistoryName(tr("Set image visibility"));
    document->SetModified();
    emit NeedRenderingPreview(this);
}

void Pano::RegroupLayersBy(int layerMode)
{
    QMutexLocker lock(&document->mutex);
    // The group layers (modes 6 and 7) are a view of the optimisation groups, not an edit.
    if (layerMode != 6 && layerMode != 7)
        SetHistoryName(tr("Layers"));
    // Runs for every mode. Modes 6 and 7 leave out the history name, but the edit is still noted
    // and the preview requested.
    document->RegroupLayersBy(layerMode);
    NoteEdit();
    document->SetModified();
    emit NeedRenderingPreview(this);
}

void Pano::RTPPanoMove(float xs, float ys, float current_x, float current_y)
{
    QMutexLocker lock(&document->mutex);
    document->DragPanorama(double(xs), double(ys), double(current_x), double(current_y));
    NoteEdit();
    // Dragging the view affects every picture, so all placements are refreshed. The list needs a
    // variable of its own because RtpPreviewUpdate takes it by non-const reference.
    QVector<int> all = allPictures(*document);
    RtpPreviewUpdate(document, all);
}

void Pano::RTPPanoRotate(float xs, float ys, float dangle)
{
    QMutexLocker lock(&document->mutex);
    // Same sequence as RTPPanoMove: document first, then the note, then the placements of all
    // pictures.
    document->RollPanorama(double(xs), double(ys), double(dangle));
    NoteEdit();
    QVector<int> all = allPictures(*document);
    RtpPreviewUpdate(document, all);
}

void Pano::RTPSetViewport(int windows_width, int w_xmin, int w_xmax, int w_ymin, int w_ymax,
                          std::vector<RtpCell>* layers)
{
    QMutexLocker lock(&document->mutex);
    CRenderPreview& preview = *previewRenderer;
    // The viewport is kept in the renderer and the calls below read it back from there, so the
    // stored values and the ones used are the same.
    preview.viewportWidth = windows_width;
    preview.viewportXMin = float(w_xmin);
    preview.viewportXMax = float(w_xmax);
    preview.viewportYMin = float(w_ymin);
    preview.viewportYMax = float(w_ymax);
    // A caller without a cell list of its own passes null and gets the controller's rtpCells
    // filled instead.
    std::vector<RtpCell>& cells = layers ? *layers : rtpCells;
    if (globalKernelDatas().gpuFastRender)
        preview.rtpUpdateViewport(*document, cells, preview.viewportWidth, preview.viewportXMin,
                                  preview.viewportXMax, preview.viewportYMin, preview.viewportYMax);
    else
        preview.rtpSetViewport(*document, cells, preview.viewportWidth, preview.viewportXMin,
                               preview.viewportXMax, preview.viewportYMin, preview.viewportYMax);
}

// ---------------------------------------------------------------------------------------------
// Optimisation groups

void Pano::createNewOptimizationGroup(QList<int> selection)
{
    QMutexLocker lock(&document->mutex);
    // One above the largest number in use cannot clash with an existing group: with 0, 1 and 2
    // taken the selection gets 3.
    const int next = document->LargestOptimizationGroup() + 1;
    for (int i : selection)
        if (i >= 0 && i < document->cameras.size())
            document->cameras[i].optimizationGroup = next;
    NoteEdit();
    // The mutex is still held here and the called methods lock it again, so it has to be one that
    // the same thread may lock repeatedly.
    optimizationGroupsChanged();
}

// The group numbers are settled first, because the ranks within groups and the layers of mode 6
// are both built on them. RegroupLayersBy sets no name for mode 6, so the name is given here.
void Pano::optimizationGroupsChanged()
{
    MinimizeNumberOfOptimizationGroups();
    UpdateRankInOptimizationGroup();
    RegroupLayersBy(6);
    SetHistoryName(tr("Optimization groups changed"));
}

void Pano::MinimizeNumberOfOptimizationGroups()
{
    QMutexLocker lock(&document->mutex);
    document->MinimizeNumberOfOptimizationGroups();
    NoteEdit();
}

void Pano::UpdateRankInOptimizationGroup()
{
    QMutexLocker lock(&document->mutex);
    document->UpdateRankInOptimizationGroup();
    NoteEdit();
}
