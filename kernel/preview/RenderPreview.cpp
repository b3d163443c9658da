// The preview driver, its shared thread and the position calculus with levelling.

#include "preview/RenderPreview.h"

#include "document/PanoDef.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZFits.h"
#include "camera/ZProjection.h"
#include "ZQuaternion.h"
#include "ZRotation.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <memory>
#include <omp.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Guards both the creation of the shared thread object by the first preview constructed and the
// reading of its pointer in start().
std::mutex previewThreadMutex;
RenderPreviewThread* previewThread = nullptr;


// The first factor is widened to 64 bits so that the whole product is: 20000 x 10000 pixels of 16
// bytes give 3.2e9, which no 32-bit int holds.
qint64 imageBytes(const ZImage& image)
{
    return image.isEmpty() ? 0 : qint64(image.width()) * image.height() * image.bytesPerPixel();
}

double rollOf(const ZMatrix& m)
{
    double y, p, r;
    yawPitchRollFromRotation(m, y, p, r);
    return r;
}

// Emits ProgressClose when the render leaves, also through an exception.
struct CloseGuard
{
    CRenderPreview* preview;
    bool done = false;
    void close()
    {
        // renderStages closes the progress itself before the timing report; the flag keeps the
        // destructor from emitting the signal a second time.
        if (!done) {
            done = true;
            emit preview->ProgressClose();
        }
    }
    ~CloseGuard() { close(); }
};

// The timers of the stages and their parts, read by the timing report of each render.
void resetStageTimers()
{
    // The names must match those given to the timers in the stages. A timer added to the report
    // belongs here too, or its time would carry over into the next render's report.
    for (const char* t : {"RenderPreview::Render", "RenderPreview::ComputePosition",
                          "RenderPreview::RenderPieces", "RenderPreview::ColorEqualization",
                          "RenderPreview::Blending", "R2_Lock", "R2_RenderBloc", "R2_Pairs",
                          "B2_ColorTrf", "B2_Blend", "B2_Filter", "B2_Histo", "B2_Layers"})
        ZChronometer::reset(t);
}

// The candidate levelling is multiplied in on the right of the camera's rotation, and the roll
// left in the product is the residual. p holds pitch and roll in radians; yaw is fixed at 0
// because these residuals do not determine a heading. With holdPitch the solver may still vary
// p[0], but it has no effect.
double rollResidual(const LevelRotations* data, int i, double const* p)
{
    const double pitch = data->holdPitch ? 0.0 : p[0];
    return rollOf(data->rotations[std::size_t(i)] * rotationFromYawPitchRoll(0.0, pitch, p[1]));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Residuals

bool DifLevelFloatError::operator()(double const* const* parameters, double* residuals) const
{
    for (int i = 0; i < data->count; ++i)
        residuals[i] = rollResidual(data, i, parameters[0]);
    return true;
}

// Zero when the levelled roll is -90 degrees, for a set of cameras all turned by that quarter.
bool DifLevelFloat90Error::operator()(double const* const* parameters, double* residuals) const
{
    for (int i = 0; i < data->count; ++i)
        residuals[i] = rollResidual(data, i, parameters[0]) + kPi / 2.0;
    return true;
}

// The opposite quarter turn: zero when the levelled roll is +90 degrees.
bool DifLevelFloat270Error::operator()(double const* const* parameters, double* residuals) const
{
    for (int i = 0; i < data->count; ++i)
        residuals[i] = rollResidual(data, i, parameters[0]) - kPi / 2.0;
    return true;
}

// Gives a signed distance, so upright and quarter-turned cameras can share one solve. A roll of
// 100 degrees folds to -80 and b = 10 is within 45, so the residual is 10; a roll of 80 gives a =
// -10; 30 stays 30.
bool DifLevelVerticalError::operator()(double const* const* parameters, double* residuals) const
{
    for (int i = 0; i < data->count; ++i) {
        double r = rollResidual(data, i, parameters[0]);
        // Folding by half a turn makes an upside-down camera count like an upright one: -170
        // degrees becomes 10.
        if (r < -kPi / 2.0)
            r += kPi;
        if (r > kPi / 2.0)
            r -= kPi;
        const float a = float(r - kPi / 2.0);
        const float b = float(r + kPi / 2.0);
        const float c = float(r);
        if (std::fabs(b) < kPi / 4.0)
            residuals[i] = b;
        else if (std::fabs(a) < kPi / 4.0)
            residuals[i] = a;
        else
            residuals[i] = c;
    }
    return true;
}

// Turns the end points of each line by the candidate pitch and roll and compares them in planar
// coordinates, x = tan(yaw) and y = tan(pitch) / cos(yaw). A vertical line is right when its ends
// share x, a horizontal one when they share y. The yaw parameter stays out of R and enters only
// the horizontal residuals.
bool DifLevelHorizontalError::operator()(double const* const* parameters, double* residuals) const
{
    const double* p = parameters[0];
    const ZMatrix R = rotationFromYawPitchRoll(0.0, p[1], p[2]);
    auto ends = [&](const std::vector<float>& v, int k, ZMatrix& e0, ZMatrix& e1) {
        const std::size_t o = std::size_t(k) * 4;
        e0 = rotationFromYawPitchRoll(v[o], v[o + 1], 0.0) * R;
        e1 = rotationFromYawPitchRoll(v[o + 2], v[o + 3], 0.0) * R;
    };
    ZMatrix e0, e1;
    double y0, p0, r0, y1, p1, r1;
    for (int j = 0; j < data->verticalCount; ++j) {
        ends(data->verticalAngles, j, e0, e1);
        yawPitchRollFromRotation(e0, y0, p0, r0);
        yawPitchRollFromRotation(e1, y1, p1, r1);
        residuals[j] = float(std::fabs(std::tan(y0) - std::tan(y1)));
    }
    // Horizontal residuals follow the vertical ones, so the residual array needs verticalCount +
    // horizontalCount places.
    for (int k = 0; k < data->horizontalCount; ++k) {
        ends(data->horizontalAngles, k, e0, e1);
        yawPitchRollFromRotation(e0, y0, p0, r0);
        yawPitchRollFromRotation(e1, y1, p1, r1);
        residuals[data->verticalCount + k] = float(
            std::fabs(std::tan(p0) / std::cos(y0 + p[0]) - std::tan(p1) / std::cos(y1 + p[0])));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Steps record

void PreviewSteps::reset()
{
    *this = PreviewSteps();
}

// Since Blend is set by default, a freshly reset record reads " Blend" and not an empty string.
QString PreviewSteps::toString() const
{
    QString s;
    const std::pair<bool, const char*> flags[] = {
        {SkipAll, " SkipAll"},          {AutoLevel, " AutoLevel"},
        {AutoTheta, " AutoTheta"},      {Verticales, " Verticales"},
        {RenderPieces, " RenderPieces"}, {ColorEq, " ColorEq"},
        {Blend, " Blend"},              {HistoDarkPoint, " HistoDarkPoint"},
        {HistoWhitePoint, " HistoWhitePoint"}, {RTP, " RTP"}};
    for (const auto& f : flags)
        if (f.first)
            s += QLatin1String(f.second);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Shared thread

bool RenderPreviewThread::runFor(CRenderPreview* preview)
{
    // Held until the thread has finished, which is what queues the renders of several previews. A
    // render must not call this itself: its caller holds the mutex and waits for that render, so
    // neither would proceed.
    std::lock_guard<std::mutex> lock(runMutex);
    {
        std::lock_guard<std::mutex> handoff(m_handoff);
        target = preview;
        m_failed = false;
    }
    start(QThread::InheritPriority);
    // Once wait() returns, run() has stored its result, so m_failed is final and the target can be
    // dropped before the next caller takes its turn.
    wait();
    std::lock_guard<std::mutex> handoff(m_handoff);
    target = nullptr;
    return !m_failed;
}

void RenderPreviewThread::run()
{
    CRenderPreview* preview;
    {
        // The hand-over lock covers just the copy of the pointer. Held during the render, it would
        // serve nothing, as runFor is waiting anyway.
        std::lock_guard<std::mutex> handoff(m_handoff);
        preview = target;
    }
    if (!preview)
        return;
    // Errors go to the preview being rendered, so every editor sees only its own.
    const bool ok = zRunReporting([&] { preview->Render(); }, preview->messageConnector(),
                                  ZException::sourceLocation("RenderPreview", 89));
    std::lock_guard<std::mutex> handoff(m_handoff);
    m_failed = !ok;
}

// ---------------------------------------------------------------------------------------------
// Preview

CRenderPreview::CRenderPreview(PanoDef* definition) : QObject(nullptr)
{
    steps.reset();
    requestedSteps.reset();
    {
        std::lock_guard<std::mutex> lock(previewThreadMutex);
        if (!previewThread)
            previewThread = new RenderPreviewThread;
    }
    // The address, padded to 16 hexadecimal digits, tells several previews apart by object name.
    setObjectName(QString("(0x%1)CRenderPreview")
                      .arg(quintptr(this), 16, 16, QLatin1Char('0')));
    panoDef = definition;
    editorOpen = true;
}

CRenderPreview::~CRenderPreview() = default;

// The request waits here until renderStages copies it; one that arrives after the copy applies to
// the next render.
void CRenderPreview::setSteps(const PreviewSteps& request)
{
    std::lock_guard<std::mutex> lock(requestMutex);
    requestedSteps = request;
}

bool CRenderPreview::start()
{
    // Cleared before queueing, so an Abort() that comes while another preview is rendering still
    // holds and stops this render after its first stage. An aborted render returns true all the
    // same, since the result reports exceptions alone.
    aborted = false;
    RenderPreviewThread* thread;
    {
        // The pointer is copied and the mutex released before the long wait, so previews can be
        // constructed elsewhere in the meantime.
        std::lock_guard<std::mutex> lock(previewThreadMutex);
        thread = previewThread;
    }
    return thread->runFor(this);
}

// An estimate: pixel buffers by their size plus fixed amounts per record.
int CRenderPreview::memoryUsage() const
{
    qint64 bytes = 40 * qint64(colorConstraints.size());
    for (const RenderPieceList& list : pictureRanges) {
        bytes += 24;
        for (const RenderPiece& p : list.pieces)
            bytes += imageBytes(p.image) + imageBytes(p.image2) + 40;
    }
    for (const RenderPiece& c : cells)
        bytes += imageBytes(c.image) + imageBytes(c.image2) + 40;
    bytes += imageBytes(displayImage) + imageBytes(blendedImage) + imageBytes(panoramaImage);
    for (const PreviewLayer& l : layers)
        bytes += (l.image ? imageBytes(*l.image) : 0) + 256;
    // Saturates instead of wrapping: 3e9 bytes are reported as 2147483647.
    return int(std::min<qint64>(bytes, std::numeric_limits<int>::max()));
}

void CRenderPreview::Render()
{
    try {
        renderStages();
    } catch (...) {
        // A render that fails leaves no timer running or counted into the next one's report.
        resetStageTimers();
        throw;
    }
}

void CRenderPreview::renderStages()
{
    ZMessageConnector* log = messageConnector();
    ZChronometer::start("RenderPreview::Render");
    {
        std::lock_guard<std::mutex> lock(requestMutex);
        // The stages work on this copy and may change it, as the auto-crop pass and Blending do,
        // without disturbing the pending request.
        steps = requestedSteps;
    }
    log->log(QString("PREVIEWING %1\n").arg(steps.toString()), QVariant());
    const int n = panoDef->pictures.size();
    // The lists survive from render to render while the number of pictures stays the same; any
    // change discards them.
    if (int(pictureRanges.size()) != n) {
        pictureRanges.clear();
        pictureRanges.resize(std::size_t(n));
    }
    CloseGuard guard{this};
    bool completed = false;
    // Runs one stage under its timer and tells whether to go on. Abort is looked at after the
    // stage, so the && chains below skip the stages that follow. If the stage throws, stop() is
    // not reached and Render resets the timers.
    auto timed = [&](const char* name, auto&& stage) {
        ZChronometer::start(name);
        stage();
        ZChronometer::stop(name);
        return !aborted;
    };
    if (!steps.SkipAll) {
        // Read before the stages run, so a change they make to the flag does not alter what this
        // render decided.
        const bool colorEqPending = panoDef->colorEqDirty;
        const bool autoCrop = (panoDef->autoSteps & PanoDatas::AutoCrop) != 0;
        // With a pending auto-crop the four stages can run twice, hence the doubled list.
        emit ProgressOpen(autoCrop ? "10 100 100 100 10 100 100 100" : "10 100 100 100",
                          tr("Previewing"));
        bool ok = timed("RenderPreview::ComputePosition", [&] { ComputePosition(); })
                  && timed("RenderPreview::RenderPieces", [&] { RenderPieces(); });
        if (ok) {
            // Runs once the pieces are rendered and outside the stage timers, so its time shows up
            // in the last "Autres" line of the report.
            if (steps.ColorEq && panoDef->colorConstraintsDirty)
                cameraConstraints();
            ok = timed("RenderPreview::ColorEqualization", [&] {
                if (colorEqPending)
                    ColorEqualization();
            });
        }
        ok = ok && timed("RenderPreview::Blending", [&] { Blending(); });
        if (ok && !steps.RTP && autoCrop) {
            float xMin = 0.0f, xMax = 0.0f, yMin = 0.0f, yMax = 0.0f;
            panoDef->GetAutoCrop(panoramaImage, false, xMin, xMax, yMin, yMax);
            // A preview that shows no picture has nothing to crop to: the window stays.
            if (xMin < xMax && yMin < yMax) {
                // The second pass starts from default steps, so levelling is not repeated on the
                // cropped window, while Blend is back at true.
                steps.reset();
                steps.RenderPieces = true;
                // Crop takes a centre and half sizes: columns 100 to 500 give the centre 300 and
                // the half width 200.
                const double cx = (xMin + xMax) * 0.5, cy = (yMin + yMax) * 0.5;
                panoDef->Crop(cx, cy, xMax - cx, yMax - cy, 0.0);
                ok = timed("RenderPreview::ComputePosition", [&] { ComputePosition(); })
                     && timed("RenderPreview::RenderPieces", [&] { RenderPieces(); })
                     && timed("RenderPreview::ColorEqualization", [&] { ColorEqualization(); })
                     && timed("RenderPreview::Blending", [&] { Blending(); });
            }
        }
        // The requests for automatic steps are dropped after a full run only; after an abort they
        // stay set for the next render.
        if (ok) {
            panoDef->autoSteps &= ~(PanoDatas::AutoCrop | PanoDatas::AutoColor | PanoDatas::AutoLevel);
        }
    }
    completed = true;
    (void)completed;
    if (!editorOpen)
        clearBuffers();
    ZChronometer::stop("RenderPreview::Render");
    guard.close();
    writeTimingReport();
}

void CRenderPreview::writeTimingReport()
{
    auto el = [](const char* name) { return ZChronometer::elapsed(name, -1); };
    auto dt = [](qint64 t) { return ZChronometer::durationText(t); };
    const qint64 total = el("RenderPreview::Render");
    const qint64 pos = el("RenderPreview::ComputePosition");
    const qint64 pieces = el("RenderPreview::RenderPieces");
    const qint64 colour = el("RenderPreview::ColorEqualization");
    const qint64 blend = el("RenderPreview::Blending");
    QString r = "TIMING RenderPreview\n";
    r += QString("  TOTAL             : %1\n").arg(dt(total));
    r += QString("  ComputePosition   : %1\n").arg(dt(pos));
    r += QString("  RenderPieces      : %1\n").arg(dt(pieces));
    const char* pieceTimers[] = {"R2_Lock", "R2_RenderBloc", "R2_Pairs"};
    // The "Autres" line is what remains of the stage after its named parts: 100 in total with
    // parts of 10, 60 and 10 leaves 20.
    qint64 rest = pieces;
    for (const char* t : pieceTimers) {
        r += QString("    %1 : %2\n").arg(QString(t).leftJustified(15), dt(el(t)));
        rest -= el(t);
    }
    r += QString("    Autres          : %1\n").arg(dt(rest));
    r += QString("  ColorEqualization : %1\n").arg(dt(colour));
    r += QString("  Blending          : %1\n").arg(dt(blend));
    const char* blendTimers[] = {"B2_ColorTrf", "B2_Blend", "B2_Filter", "B2_Histo", "B2_Layers"};
    rest = blend;
    for (const char* t : blendTimers) {
        r += QString("    %1 : %2 / %3\n")
                 .arg(QString(t).leftJustified(15), dt(el(t)))
                 .arg(ZChronometer::count(t, -1));
        rest -= el(t);
    }
    r += QString("    Autres          : %1\n").arg(dt(rest));
    auto ms = [](qint64 t) { return qint64(ZChronometer::convert(ZChronometer::Milliseconds, t)); };
    panoDef->benchmark[PanoDef::PreviewComputePosition] = ms(pos);
    panoDef->benchmark[PanoDef::PreviewRenderPieces] = ms(pieces);
    panoDef->benchmark[PanoDef::PreviewColorEq] = ms(colour);
    panoDef->benchmark[PanoDef::PreviewBlending] = ms(blend);
    panoDef->benchmark[PanoDef::PreviewTotal] = ms(total);
    r += QString("  Autres            : %1\n").arg(dt(total - pos - pieces - colour - blend));
    if (aborted) {
        r += QString("TIMING RenderPreview : aborted : %1\n").arg(dt(total));
        r += "==============================\n";
    }
    messageConnector()->log(r + "\n", QVariant());
    // The log gets the timings alone; the kept report also receives the projection's bounds and
    // extent.
    timingReport = r;
    timingReport += "\n";
    double l0 = 0, l1 = 0, p0 = 0, p1 = 0;
    // Without a projection object the angles are printed as 0.00.
    if (panoDef->projectionObject)
        panoDef->projectionObject->bounds(l0, l1, p0, p1);
    const double deg = 180.0 / kPi;
    timingReport += QString("Projection Theta/Phi : %1 %2 - %3 %4\n")
                        .arg(l0 * deg, 0, 'f', 2).arg(l1 * deg, 0, 'f', 2)
                        .arg(p0 * deg, 0, 'f', 2).arg(p1 * deg, 0, 'f', 2);
    double x0, x1, y0, y1;
    panoDef->GetExtentPixels(x0, x1, y0, y1);
    timingReport += QString("Projection X/Y       : %1 %2 - %3 %4\n")
                        .arg(x0, 0, 'f', 2).arg(x1, 0, 'f', 2).arg(y0, 0, 'f', 2).arg(y1, 0, 'f', 2);
    // Has to come last, because the figures above are read from these timers.
    resetStageTimers();
}
