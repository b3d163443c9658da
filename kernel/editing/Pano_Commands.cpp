// The controller's control-point and optimisation commands, and the viewpoint, RMS, EXIF and
// validator slots around them. A command describes its work in optimiser options; the next
// background pass carries it out and records the entry under the command's name.

#include "editing/Pano.h"

#include "document/PanoDef.h"
#include "optimiser/OptimizePanorama.h"

#include <QMutexLocker>

namespace {

// A reset record with the automatic settings of the document's options.
OptimOptions freshOptions(const OptimOptions& document)
{
    OptimOptions o;
    // The parameter named document is an options record, not the controller's document. Fields not
    // copied below keep their Reset() value, so a new automatic setting has to be added to this
    // list or commands built here will ignore it.
    o.Reset();
    o.automaticSettings = document.automaticSettings;
    o.automaticSteps = document.automaticSteps;
    o.groupingCriteria = document.groupingCriteria;
    o.FocalHandling = document.FocalHandling;
    o.DistoHandling = document.DistoHandling;
    o.OffsetsHandling = document.OffsetsHandling;
    o.MultipleVPHandling = document.MultipleVPHandling;
    o.Rscope = document.Rscope;
    o.Fscope = document.Fscope;
    o.Dscope = document.Dscope;
    o.Oscope = document.Oscope;
    o.Hscope = document.Hscope;
    return o;
}

// Of the four final stages only the last enabled one stays; none enabled gives the first.
void reduceFinalStages(OptimOptions& o)
{
    // The tests run from the last stage to the first: optLens2, optFinal2, optLens1, optFinal1.
    // With optFinal1, optLens1 and optFinal2 on and optLens2 off, the second branch leaves
    // optFinal2 alone. Each branch clears only the earlier stages, since the later ones were
    // already found to be off.
    if (o.optLens2) {
        o.optLens1 = o.optFinal2 = o.optFinal1 = false;
    } else if (o.optFinal2) {
        o.optLens1 = o.optFinal1 = false;
    } else if (o.optLens1) {
        o.optFinal1 = false;
    } else {
        // Reached both when optFinal1 is the only stage on and when none is, so exactly one stage
        // is on after the call.
        o.optFinal1 = true;
    }
}

QVector<int> toVector(const std::vector<int>& v)
{
    return QVector<int>(v.begin(), v.end());
}

} // namespace

// The tail of every command, under the document's lock: the options to the optimiser, then
// the preview request.
#define PANO_ISSUE_COMMAND(options, skip)                                                        \
    do {                                                                                         \
        optimizer->setOptions(options);                                                          \
        previewRenderer->setSteps((skip) ? SkipRequest() : RedrawRequest());                     \
        emit NeedRenderingPreview(this);                                                         \
    } while (false)

PreviewSteps Pano::SkipRequest() const
{
    PreviewSteps s;
    s.reset();
    // SkipAll is set only when the preview does not use the GPU; with the GPU the request is the
    // plain reset one.
    if (previewUsesGpu != 1)
        s.SkipAll = true;
    return s;
}

void Pano::CtrlPointCreate(int pictA, QRectF rectA, int pictB, QRectF rectB)
{
    // Checked before the lock and the history name, so a missing picture leaves no trace in the
    // document.
    if (pictA == -1 || pictB == -1)
        return;
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Create control points"));
    OptimOptions o = freshOptions(document->optimOptions);
    // The command is limited to the two pictures, and zero neighbour rounds keeps the selection
    // from growing beyond them.
    o.selectedPictures = {pictA, pictB};
    o.neighbourRounds = 0;
    o.geoDetectPair = true;
    o.detectPairFirst = pictA;
    o.detectPairSecond = pictB;
    // Order matters: x, y, width and height of the first picture's zone in slots 0 to 3, then the
    // second's in 4 to 7, matching detectPairFirst and detectPairSecond. std::copy does not check
    // the size, so detectPairParameters must hold at least eight values.
    const double zones[8] = {rectA.x(), rectA.y(), rectA.width(), rectA.height(),
                             rectB.x(), rectB.y(), rectB.width(), rectB.height()};
    std::copy(std::begin(zones), std::end(zones), std::begin(o.detectPairParameters));
    PANO_ISSUE_COMMAND(o, true);
}

void Pano::CtrlPointGeometryAnalysis(int gaMode, float Threshold)
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Geometry analysis"));
    OptimOptions o = freshOptions(document->optimOptions);
    o.geoAnalyse = true;
    o.gaMode = gaMode;
    // The analysis shares the cbpThreshold field with the cleaning command; each builds a fresh
    // record, so one command's threshold does not carry over to the other.
    o.cbpThreshold = Threshold;
    PANO_ISSUE_COMMAND(o, true);
}

void Pano::CtrlPointCleanBadPoint(int mode, float Threshold, int Limit, float LinkThreshold)
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Clean bad control points"));
    OptimOptions o = freshOptions(document->optimOptions);
    // Mode 2 cleans whole links and any other value cleans points; the mode is passed on in
    // cbpMode either way.
    if (mode == 2)
        o.cleanLinks = true;
    else
        o.cleanPoints = true;
    o.cbpMode = mode;
    o.cbpThreshold = Threshold;
    o.cbpLimit = Limit;
    o.cbpLinkThreshold = LinkThreshold;
    PANO_ISSUE_COMMAND(o, true);
}

void Pano::CtrlPointOptimize()
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Optimize control points"));
    // These two flags are cleared in the document's own options, so they stay off after the
    // command. The quick and local variants change only a copy.
    document->optimOptions.rmsOnly = false;
    document->optimOptions.stopAfterLG = false;
    const OptimOptions o = document->optimOptions;
    PANO_ISSUE_COMMAND(o, false);
}

void Pano::CtrlPointQuickOptimize()
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Quick optimize control points"));
    // Working on a copy keeps the user's full stage selection in the document while this run drops
    // the early stages, the cleaning and all but one final stage.
    OptimOptions o = document->optimOptions;
    o.resetPositions = o.rmsOnly = o.stopAfterLG = false;
    o.matrixLG = o.gridLG = o.optLG = false;
    o.cleanPoints = o.stepGeomAnalysis = false;
    reduceFinalStages(o);
    PANO_ISSUE_COMMAND(o, false);
}

void Pano::CtrlPointLocalGeometryAnalysis(std::vector<int> indexes, std::vector<int> indexesToCompare)
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Local geometry analysis"));
    OptimOptions o = freshOptions(document->optimOptions);
    o.selectedPictures = toVector(indexes);
    o.otherPictures = toVector(indexesToCompare);
    o.neighbourRounds = 0;
    o.geoAnalyse = true;
    // Taken from the document explicitly because freshOptions() does not carry gaMode over.
    o.gaMode = document->optimOptions.gaMode;
    PANO_ISSUE_COMMAND(o, true);
}

void Pano::CtrlPointLocalOptimize(std::vector<int> indexes, int neightboorhood)
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Local optimize control points"));
    OptimOptions o = document->optimOptions;
    o.optLG = o.gridLG = o.matrixLG = o.cleanPoints = false;
    // Runs on the copy, so the document keeps its own choice of final stages.
    reduceFinalStages(o);
    o.selectedPictures = toVector(indexes);
    o.neighbourRounds = neightboorhood;
    o.groupingCriteria = 6;
    PANO_ISSUE_COMMAND(o, false);
}

#undef PANO_ISSUE_COMMAND

void Pano::AddLinksToManuallyLocatedPictures() {}

void Pano::ValidateExifChange(bool focaleChanged, bool lensmodelChanged)
{
    QMutexLocker lock(&document->mutex);
    document->ValidateExifChange(focaleChanged, lensmodelChanged);
    NoteEdit();
    // Colour constraints are marked for rebuilding only when the focal length or lens model
    // changed; the redraw below is requested in any case.
    if (focaleChanged || lensmodelChanged)
        document->colorConstraintsDirty = true;
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

void Pano::OptimizationSetValidator(ValidatorFct fct)
{
    QMutexLocker lock(&document->mutex);
    // Only stores the callback, under the same lock the commands hold while they set the
    // optimiser's options.
    optimizer->runAndValidate = fct;
}

void Pano::OptimizeViewpointPictures(QList<int> indexes, bool optimize)
{
    QMutexLocker lock(&document->mutex);
    bool changed = false;
    for (int i : indexes) {
        if (i < 0 || i >= document->cameras.size())
            continue;
        Camera& c = document->cameras[i];
        // The comparison must come before the assignment below, which would otherwise hide the
        // difference. Indexes out of range were skipped above and never count as a change.
        changed = changed || c.optimizeViewpoint != optimize;
        c.optimizeViewpoint = optimize;
    }
    if (changed) {
        // The stored RMS belongs to the earlier set of optimised viewpoints, so it is invalidated
        // on a real change only; Updated() is sent regardless.
        document->rmsValid = false;
        NoteEdit();
    }
    emit Updated();
}

void Pano::OptimizeViewpointAll(bool optimize)
{
    QMutexLocker lock(&document->mutex);
    bool changed = false;
    for (Camera& c : document->cameras) {
        changed = changed || c.optimizeViewpoint != optimize;
        c.optimizeViewpoint = optimize;
    }
    // The first picture is the reference viewpoint.
    if (!document->cameras.isEmpty())
        document->cameras[0].optimizeViewpoint = false;
    if (changed) {
        document->rmsValid = false;
        NoteEdit();
    }
    emit Updated();
}

bool Pano::GetOptimizeViewpointPictures(QList<int> pictures)
{
    QMutexLocker lock(&document->mutex);
    for (int i : pictures) {
        // One flagged picture is enough for true. Invalid indexes are passed over, and an empty
        // list gives false.
        if (i >= 0 && i < document->cameras.size() && document->cameras[i].optimizeViewpoint)
            return true;
    }
    return false;
}

double Pano::RMS()
{
    return document->rms;
}
