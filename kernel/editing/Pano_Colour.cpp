// Colour correction, tone-mapping filters, levels, exposure weights and blend settings of the
// editing controller.

#include "editing/Pano.h"

#include "colour/ColorAtPoint.h"
#include "document/PanoDef.h"

#include <QMutexLocker>

namespace {

// Every step off, Blend included.
PreviewSteps noSteps()
{
    PreviewSteps s;
    s.reset();
    // Cleared by hand after reset(); this is the one difference from resetSteps().
    s.Blend = false;
    return s;
}

// The starting request for the colour slots that need more than a plain blend: callers switch on
// the one step they want on top of the reset state, then hand the record to the renderer.
PreviewSteps resetSteps()
{
    PreviewSteps s;
    s.reset();
    return s;
}

// A picked point of the GPU view (output pixels) as a pixel of the preview image: output width
// W over preview width w, rounded. Without either width the point passes unchanged.
void outputToPreviewRounded(int W, int w, int& x, int& y)
{
    if (W <= 0 || w <= 0)
        return;
    // With W = 4000 and w = 1000, r is 4, and x = 10 becomes 2.5 + 0.5, so pixel 3. The y
    // coordinate uses the width ratio too, which relies on output and preview having the same
    // proportions.
    const float r = float(W) / float(w);
    x = int(float(x) / r + 0.5f);
    y = int(float(y) / r + 0.5f);
}

// The same scale for reading colours, truncated.
void outputToPreviewTruncated(int W, int w, int& x, int& y)
{
    if (W <= 0 || w <= 0)
        return;
    const float fw = float(w);
    const float fW = float(W);
    // For W = 4000 and w = 1000, x = 10 gives 2.5 and reads pixel 2, where the rounded variant
    // gives 3. Truncation keeps the last output column inside the image: x = 3999 gives 999.75, so
    // column 999 of 1000.
    x = int(float(x) * fw / fW);
    y = int(float(y) * fw / fW);
}

} // namespace

int Pano::ColorCorrectionGetMode()
{
    return document->colorEqMode;
}

int Pano::ColorCorrectionGetLayerMode()
{
    return document->colorEqPerLayer;
}

// Changes the document inside an inner block so that the lock is released before the signal goes
// out; a directly connected slot can then take the mutex itself. A mode outside 0 to 3 still
// reaches RefreshColorModels() and still counts as an edit; it merely sets no history name.
void Pano::ColorCorrectionSetMode(int newmode, int layermode)
{
    {
        QMutexLocker lock(&document->mutex);
        switch (newmode) {
        case 0: SetHistoryName(tr("No color correction")); break;
        case 1: SetHistoryName(tr("LDR color correction")); break;
        case 2: SetHistoryName(tr("HDR color correction")); break;
        case 3: SetHistoryName(tr("GPU LDR color correction")); break;
        default: break; // stored, but named by nothing
        }
        document->RefreshColorModels(newmode, layermode);
        NoteEdit();
    }
    PreviewSteps s = resetSteps();
    // Mode 0 switches the correction step off but still asks for a render, so the preview loses
    // the earlier correction.
    s.ColorEq = newmode != 0;
    previewRenderer->setSteps(s);
    emit NeedRenderingPreview(this);
}

// Common tail of the three anchor setters, called once their lock is released. The ColorEq request
// is stored in the renderer in both cases; with autoUpdate at 0 only Updated() is sent, so the
// setter itself asks for no render.
void Pano::anchorsChanged(int autoUpdate)
{
    PreviewSteps s = resetSteps();
    s.ColorEq = true;
    previewRenderer->setSteps(s);
    if (autoUpdate != 0)
        emit NeedRenderingPreview(this);
    else
        emit Updated();
}

void Pano::ColorCorrectionSetAllAnchorsType(int new_type)
{
    // Declared outside the block because the flag is read under the lock but used after it.
    int autoUpdate;
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Change anchor type"));
        document->SetAllAnchorsType(new_type);
        autoUpdate = document->autoCCUpdate;
    }
    anchorsChanged(autoUpdate);
}

void Pano::ColorCorrectionSetAnchorType(int i, int new_type)
{
    int autoUpdate;
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Change Anchor Type"));
        document->SetAnchorType(i, new_type);
        autoUpdate = document->autoCCUpdate;
    }
    anchorsChanged(autoUpdate);
}

// Changes the whole list under one lock and one history name, followed by a single refresh, where
// calling the single-anchor overload in a loop would refresh once per anchor.
void Pano::ColorCorrectionSetAnchorType(std::vector<int> indexes, int new_type)
{
    int autoUpdate;
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Change Anchor Type"));
        document->SetAnchorType(indexes, new_type);
        autoUpdate = document->autoCCUpdate;
    }
    anchorsChanged(autoUpdate);
}

int Pano::ColorCorrectionGetAnchorType(std::vector<int> indexes)
{
    QMutexLocker lock(&document->mutex);
    return document->GetAnchorType(indexes);
}

// Requests the correction whatever autoCCUpdate says, so this applies anchor changes made while
// automatic updating was off.
void Pano::ColorCorrectionUpdate()
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Color optimize"));
    PreviewSteps s = resetSteps();
    s.ColorEq = true;
    previewRenderer->setSteps(s);
    emit NeedRenderingPreview(this);
}

void Pano::ColorCorrectionFlags(int autoCCAutoLevel, int autoCCUpdate)
{
    QMutexLocker lock(&document->mutex);
    // A value of -1 means "leave as it is": the call (1, -1) sets autoCCAutoLevel to 1 and keeps
    // autoCCUpdate. NoteEdit() runs even when both are -1.
    if (autoCCAutoLevel != -1)
        document->autoCCAutoLevel = autoCCAutoLevel;
    if (autoCCUpdate != -1)
        document->autoCCUpdate = autoCCUpdate;
    NoteEdit();
}

void Pano::ColorCorrectionSetExpoScaler(double expoScalerValue)
{
    QMutexLocker lock(&document->mutex);
    document->colorDtScaler = float(expoScalerValue);
    NoteEdit();
    previewRenderer->setSteps(resetSteps());
    emit NeedRenderingPreview(this);
}

void Pano::ColorCorrectionSetShowOverExposed(bool overExpo)
{
    QMutexLocker lock(&document->mutex);
    document->showOverExposed = overExpo;
    NoteEdit();
    previewRenderer->setSteps(resetSteps());
    emit NeedRenderingPreview(this);
}

void Pano::FilterSetEnable(int filter, bool enabled)
{
    QMutexLocker lock(&document->mutex);
    document->SetFilterEnabled(filter, enabled);
    NoteEdit();
    // The pending request stays: the filter runs in every blend.
    emit NeedRenderingPreview(this);
}

bool Pano::IsFilterEnabled(int filter)
{
    QMutexLocker lock(&document->mutex);
    return document->IsFilterEnabled(filter);
}

// Asks for a new blend without changing the document or its history; the history entry is made by
// FilterValidation().
void Pano::FilterUpdate()
{
    QMutexLocker lock(&document->mutex);
    previewRenderer->setSteps(noSteps());
    emit NeedRenderingPreview(this);
}

// Shared body of the four validation slots. The name has to be set before RecordHistory() so that
// the entry is recorded under it, and both happen under one lock so that no other holder of the
// mutex can change the name in between.
void Pano::validateNow(const QString& name)
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(name);
    document->modified = true;
    RecordHistory(true);
}

void Pano::FilterValidation()
{
    validateNow(tr("Filter"));
}

void Pano::ColorLevelUpdate()
{
    QMutexLocker lock(&document->mutex);
    previewRenderer->setSteps(noSteps());
    emit NeedRenderingPreview(this);
}

void Pano::ColorLevelAuto(int type, float clipW, float clipB)
{
    QMutexLocker lock(&document->mutex);
    PreviewSteps s = resetSteps();
    s.ColorAuto = true;
    // The mode and both clip values travel in the request itself; nothing is written to the
    // document here.
    s.ColorAutoMode = type;
    s.ColorClipW = clipW;
    s.ColorClipB = clipB;
    previewRenderer->setSteps(s);
    emit NeedRenderingPreview(this);
}

void Pano::pickLevelPoint(int x, int y, bool dark)
{
    QMutexLocker lock(&document->mutex);
    if (previewUsesGpu == 1) {
        // An empty image gives width 0, which makes the conversion return early and leave the
        // point unchanged.
        const int w = previewKernelImage.isEmpty() ? 0 : previewKernelImage.width();
        outputToPreviewRounded(document->panoWidth, w, x, y);
    }
    PreviewSteps s = resetSteps();
    // Exactly one of the two point flags is set, so a single request never moves both ends of the
    // levels.
    s.HistoDarkPoint = dark;
    s.HistoWhitePoint = !dark;
    s.pointX = x;
    s.pointY = y;
    previewRenderer->setSteps(s);
    emit NeedRenderingPreview(this);
}

void Pano::SetDarkPointColor(int x, int y)
{
    pickLevelPoint(x, y, true);
}

void Pano::SetWhitePointColor(int x, int y)
{
    pickLevelPoint(x, y, false);
}

bool Pano::IsHDRIAvailable()
{
    QMutexLocker lock(&document->mutex);
    return document->hdrAvailable;
}

void Pano::ColorlevelValidation()
{
    validateNow(tr("Colour levels"));
}

bool Pano::GetColorAtPoint(int x, int y, float& R, float& G, float& B)
{
    QMutexLocker lock(&document->mutex);
    if (previewUsesGpu == 1) {
        const int w = previewKernelImage.isEmpty() ? 0 : previewKernelImage.width();
        // x and y are by-value parameters, so the conversion changes only the local copies and the
        // caller's coordinates stay in output pixels.
        outputToPreviewTruncated(document->panoWidth, w, x, y);
    }
    return colorAtPoint(previewKernelImage, x, y, R, G, B);
}

void Pano::ExposureWeightsValidation()
{
    validateNow(tr("Exposure fusion"));
}

// Only announces the change; no render is requested and no history entry is made until another
// slot does so.
void Pano::BlendSettingsUpdate()
{
    emit Updated();
}

void Pano::BlendSettingsValidation()
{
    validateNow(tr("Blend settings"));
}
