// The controller's view-editing slots on four pictures without a pass: one table of what each
// slot names, which signals it sends and whether it still holds the document's lock while it
// sends them, and the preview steps it asks for; then the GPU preview's variants, the centres
// of moved pictures, the optimiser run of a validated placement, the real-time viewport and the
// optimisation groups.

#include "editing/Pano.h"

#include "KernelDatas.h"
#include "camera/ZProjection.h"
#include "document/ImageCamera.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "optimiser/OptimizePanorama.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QMutexLocker>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

class PanoView : public ::testing::Test
{
protected:
    void SetUp() override { build(); }

    // A fresh controller on the four pictures, its signals recorded.
    void build()
    {
        pano.reset();
        f = PanoFixture();
        events.clear();
        for (int i = 0; i < 4; ++i) {
            ImageDef* p = f.addPicture({QStringLiteral("/view%1.jpg").arg(i), 1200, 800});
            Camera& c = f.pano->cameras.back();
            ImageCamera::InitFromPicture(c, *p);
            c.f = c.cx / std::tan(M_PI / 6.0);
            c.rotation = rotationFromYawPitchRoll(0.6 * i - 0.9, 0.05 * i, 0.0);
            c.updateGeometry(0);
        }
        BlendedLayer layer;
        for (int i = 0; i < 4; ++i)
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
        PanoDef& d = *f.pano;
        d.layers = {layer};
        d.panoWidth = 1000;
        d.panoHeight = 500;
        d.fitMode = 0;
        d.optimOptions.groupingCriteria = 3;
        d.optimOptions.cbpLimit = 7;
        d.projectFilename = QStringLiteral("/nowhere/view.pano");
        pano = std::make_unique<Pano>(f.pano.release(), 0);
        pano->SetHistoryName(QString());
        pano->previewLayers.resize(4);
        doc().modified = false;
        // Every signal, with whether the document's lock was held when it was sent.
        QObject::connect(pano.get(), &Pano::NeedRenderingPreview, [this](Pano*) { record("preview"); });
        QObject::connect(pano.get(), &Pano::Updated, [this] { record("updated"); });
    }

    PanoDef& doc() { return *pano->document; }
    QString pending() { return pano->PendingHistoryName(); }
    PreviewSteps requested()
    {
        std::lock_guard<std::mutex> lock(pano->previewRenderer->requestMutex);
        return pano->previewRenderer->requestedSteps;
    }
    bool lockHeldElsewhere()
    {
        bool taken = false;
        std::thread probe([&] {
            taken = doc().mutex.tryLock();
            if (taken)
                doc().mutex.unlock();
        });
        probe.join();
        return !taken;
    }
    void record(const char* what)
    {
        events << QString::fromLatin1(what) + (lockHeldElsewhere() ? QStringLiteral("(locked)") : QString());
    }

    PanoFixture f;
    std::unique_ptr<Pano> pano;
    QStringList events;
};

} // namespace

TEST_F(PanoView, SlotsNameSignalAndLockByTheirForm)
{
    struct Case
    {
        const char* call;
        std::function<void(Pano&)> slot;
        const char* name;      // pending undo name afterwards
        QStringList signalsSent;
        std::function<void(const PreviewSteps&)> steps; // the steps asked for, when given
    };
    const auto pieces = [](const PreviewSteps& s) {
        EXPECT_TRUE(s.RenderPieces);
        EXPECT_FALSE(s.AutoLevel || s.Verticales || s.RTP || s.SkipAll);
    };
    const auto realTime = [](QVector<int> pictures) {
        return [pictures](const PreviewSteps& s) {
            EXPECT_TRUE(s.RenderPieces && s.RTP);
            EXPECT_EQ(s.pictures, pictures);
        };
    };
    const Case cases[] = {
        {"SetProjection(current)", [](Pano& p) { p.SetProjection(0); }, "", {}, nullptr},
        {"SetProjection(70000)", [](Pano& p) { p.SetProjection(70000); }, "", {"preview"}, pieces},
        {"SetProjection(-1)", [](Pano& p) { p.SetProjection(-1); }, "", {"preview"}, pieces},
        {"SetProjection(1)", [](Pano& p) { p.SetProjection(1); }, "Cylindrical projection", {"preview"}, pieces},
        {"SetProjection(6)", [](Pano& p) { p.SetProjection(6); }, "Mirror Ball projection", {"preview"}, pieces},
        {"SetProjection(9)", [](Pano& p) { p.SetProjection(9); }, "", {"preview"}, pieces},
        {"SetProjection(65535)", [](Pano& p) { p.SetProjection(65535); }, "", {"preview"}, pieces},
        {"SetProjectionParameter", [](Pano& p) { p.SetProjectionParameter(0, 0.5); }, "", {"preview(locked)"}, pieces},
        {"SetProjectionParameters", [](Pano& p) { p.SetProjectionParameters({0.5}); }, "", {"preview(locked)"}, pieces},
        {"ProjectionSettingsValidation", [](Pano& p) { p.ProjectionSettingsValidation(); }, "", {"updated(locked)"}, nullptr},
        {"PanoramaRotate(0, 0, 0)", [](Pano& p) { p.PanoramaRotate(0, 0, 0); }, "Rotate 0, 0, 0", {"preview"}, pieces},
        {"PanoramaRotate(12.5, -3, 1e6)", [](Pano& p) { p.PanoramaRotate(12.5f, -3.0f, 1e6f); },
         "Rotate 12.5, -3, 1e+06", {"preview"}, pieces},
        {"CamerasRotate", [](Pano& p) { p.CamerasRotate(1.25f, 2, 0.1f, {0, 2}); }, "Rotate 1.25, 2, 0.1", {"preview"}, pieces},
        {"PanoramaCenter", [](Pano& p) { p.PanoramaCenter(500, 250); }, "Center", {"preview"}, pieces},
        {"PanoramaFitOn", [](Pano& p) { p.PanoramaFitOn(); }, "Autofit on", {"preview(locked)"}, pieces},
        {"PanoramaFitOff", [](Pano& p) { p.PanoramaFitOff(); }, "", {"updated(locked)", "updated"}, nullptr},
        {"PanoramaLeveling", [](Pano& p) { p.PanoramaLeveling(); }, "Automatic horizon", {"preview(locked)"},
         [](const PreviewSteps& s) { EXPECT_TRUE(s.AutoLevel && s.RenderPieces); }},
        {"PanoramaSetVertical", [](Pano& p) { p.PanoramaSetVertical({1, 2, 3, 4}, {5, 6, 7, 8}); }, "Vertical lines",
         {"preview(locked)"},
         [](const PreviewSteps& s) {
             EXPECT_TRUE(s.Verticales && s.RenderPieces);
             EXPECT_EQ(s.verticalLines, std::vector<float>({1, 2, 3, 4}));
             EXPECT_EQ(s.horizontalLines, std::vector<float>({5, 6, 7, 8}));
         }},
        {"PanoramaCrop(pixels)", [](Pano& p) { p.PanoramaCrop(500.0f, 250.0f, 200.0f, 100.0f, 0.0f); }, "Crop",
         {"preview"}, pieces},
        {"PanoramaCrop(bounds)", [](Pano& p) { p.PanoramaCrop(0.1, 0.9, 0.2, 0.8); }, "Crop", {"preview"}, pieces},
        {"SetImageLocation", [](Pano& p) { p.SetImageLocation(1, 0.1, 0.2, 0.3, 1.0); }, "", {}, nullptr},
        {"SetMouseTranslation", [](Pano& p) { p.SetMouseTranslation({2, 1}, 400, 200); }, "", {"preview(locked)"},
         realTime({2, 1})},
        {"SetMouseRotation([])", [](Pano& p) { p.SetMouseRotation({}, 0.1f); }, "", {"preview(locked)"}, realTime({})},
        {"SetMouseZoom", [](Pano& p) { p.SetMouseZoom({3}, {1.1}); }, "", {"preview(locked)"}, realTime({3})},
        {"SetImageLocationValidate", [](Pano& p) { p.SetImageLocationValidate(); }, "Set image location",
         {"updated", "preview"}, pieces},
        {"SetImagesVisible(unchanged)", [](Pano& p) { p.SetImagesVisible({0, 1}, true); }, "", {}, nullptr},
        {"SetImagesVisible", [](Pano& p) { p.SetImagesVisible({1}, false); }, "Set image visibility",
         {"preview(locked)"}, nullptr},
        {"SetLayersValidate", [](Pano& p) { p.SetLayersValidate({}); }, "Layers", {"preview(locked)"}, nullptr},
        {"RegroupLayersBy(0)", [](Pano& p) { p.RegroupLayersBy(0); }, "Layers", {"preview(locked)"}, nullptr},
        {"RegroupLayersBy(6)", [](Pano& p) { p.RegroupLayersBy(6); }, "", {"preview(locked)"}, nullptr},
        {"RegroupLayersBy(7)", [](Pano& p) { p.RegroupLayersBy(7); }, "", {"preview(locked)"}, nullptr},
        {"RTPPanoMove", [](Pano& p) { p.RTPPanoMove(500, 250, 520, 240); }, "", {"preview(locked)"},
         realTime({0, 1, 2, 3})},
        {"RTPPanoRotate", [](Pano& p) { p.RTPPanoRotate(500, 250, 0.1f); }, "", {"preview(locked)"},
         realTime({0, 1, 2, 3})},
        {"RTPSetViewport", [](Pano& p) { p.RTPSetViewport(800, 0, 999, 0, 499); }, "", {}, nullptr},
        {"createNewOptimizationGroup", [](Pano& p) { p.createNewOptimizationGroup({1}); },
         "Optimization groups changed", {"preview(locked)"}, nullptr},
        {"optimizationGroupsChanged", [](Pano& p) { p.optimizationGroupsChanged(); }, "Optimization groups changed",
         {"preview(locked)"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        build();
        PreviewSteps marker;
        marker.reset();
        marker.SkipAll = true;
        pano->previewRenderer->setSteps(marker);
        c.slot(*pano);
        EXPECT_EQ(pending(), QString::fromLatin1(c.name));
        EXPECT_EQ(events, c.signalsSent);
        const PreviewSteps s = requested();
        if (c.steps)
            c.steps(s);
        else
            EXPECT_TRUE(s.SkipAll) << "the pending steps were replaced";
    }
}

// The slots that record at once add their entry; crops and rotations change the document as
// their operations do, the projection's slots under the definition's rules.
TEST_F(PanoView, ImmediateEntriesAndDocumentChanges)
{
    pano->ProjectionSettingsValidation();
    pano->PanoramaFitOn();
    EXPECT_EQ(pano->PanoramaFit(), 1);
    pano->PanoramaFitOff();
    EXPECT_EQ(pano->PanoramaFit(), 0);
    EXPECT_EQ(pano->GetHistoryList().mid(pano->GetHistoryList().size() - 2),
              QVector<QString>({"Projection settings edition", ">>>Autofit off"}));

    const ZMatrix r0 = doc().cameras[0].rotation;
    pano->PanoramaRotate(0, 0, 0);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(doc().cameras[0].rotation.item(k), r0.item(k));
    pano->CamerasRotate(10, 0, 0, {0});
    double yaw, pitch, roll, y0, p0, r;
    yawPitchRollFromRotation(r0, y0, p0, r);
    yawPitchRollFromRotation(doc().cameras[0].rotation, yaw, pitch, roll);
    EXPECT_NEAR(yaw, y0 + 10 * M_PI / 180.0, 1e-6);

    pano->SetProjection(ZProjection::PANINI);
    EXPECT_EQ(pano->GetProjection(), int(ZProjection::PANINI));
    pano->SetProjectionParameters({0.25, 0.5});
    EXPECT_EQ(pano->GetProjectionParameters().mid(0, 2), QVector<double>({0.25, 0.5}));

    pano->PanoramaCrop(-1.0, 0.5, 0.25, 2.0);
    EXPECT_EQ((std::array<double, 4>{doc().xnMin, doc().xnMax, doc().ynMin, doc().ynMax}),
              (std::array<double, 4>{0.0, 0.5, 0.25, 1.0}));
}

// With the GPU preview the rotations mark the document and send Updated before the preview
// request; the placement slots refresh the camera geometry only and send nothing. With the CPU
// preview a moved picture's centre follows in the preview layers.
TEST_F(PanoView, GpuAndCpuPreviewVariants)
{
    pano->previewUsesGpu = 1;
    pano->PanoramaRotate(5, 0, 0);
    EXPECT_EQ(events, QStringList({"updated", "preview"}));
    EXPECT_TRUE(doc().modified);
    events.clear();
    pano->CamerasRotate(5, 0, 0, {1});
    EXPECT_EQ(events, QStringList({"updated", "preview"}));
    events.clear();
    pano->previewLayers[1].centreX = -7;
    pano->SetMouseTranslation({1}, 300, 200);
    pano->SetImageLocation(1, 0.2, 0.1, 0.0, 1.0);
    pano->RTPPanoMove(500, 250, 510, 250);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(pano->previewLayers[1].centreX, -7.0f);

    pano->previewUsesGpu = 0;
    pano->SetImageLocation(1, 0.2, 0.1, 0.0, 1.0);
    double lon, lat, x, y;
    doc().cameras[1].centreDirection(false, lon, lat);
    doc().PanoThetaPhitoXY(lon, lat, x, y);
    EXPECT_EQ(pano->previewLayers[1].centreX, float(x));
    EXPECT_EQ(pano->previewLayers[1].centreY, float(y));
    EXPECT_NEAR(lon, 0.2, 1e-9);
    // Pictures without an entry in the preview layers are moved all the same.
    pano->previewLayers.resize(2);
    pano->SetMouseRotation({3}, 0.2f);
    EXPECT_EQ(pano->previewLayers.size(), 2);
}

// A validated placement asks the optimiser for one run on the document's options with the RMS
// step only, and names the entry first.
TEST_F(PanoView, ValidatedPlacementHandsTheDocumentOptions)
{
    pano->SetImageLocationValidate();
    std::lock_guard<std::mutex> lock(pano->optimizer->optionsMutex);
    const OptimOptions& o = pano->optimizer->options;
    EXPECT_TRUE(o.rmsOnly);
    EXPECT_EQ(o.groupingCriteria, 3);
    EXPECT_EQ(o.cbpLimit, 7);
    EXPECT_FALSE(doc().optimOptions.rmsOnly);
}

// The viewport is stored in the preview; the descriptors are refreshed (each picture takes the
// whole output) with "kernel/gpuFastRender" and rebuilt from the pictures' footprints without
// it, in the given list or in the controller's own.
TEST_F(PanoView, ViewportDescriptors)
{
    KernelDatas& k = globalKernelDatas();
    const bool saved = k.gpuFastRender;
    k.gpuFastRender = true;
    pano->RTPSetViewport(800, 10, 900, 20, 400);
    EXPECT_EQ(pano->previewRenderer->viewportWidth, 800);
    EXPECT_EQ(pano->previewRenderer->viewportXMin, 10.0f);
    EXPECT_EQ(pano->previewRenderer->viewportYMax, 400.0f);
    ASSERT_EQ(pano->rtpCells.size(), 4u);
    for (const RtpCell& cell : pano->rtpCells) {
        EXPECT_EQ(cell.rects.size(), 1u);
        EXPECT_EQ(cell.width, pano->rtpCells[0].width);
    }

    k.gpuFastRender = false;
    std::vector<RtpCell> given;
    pano->RTPSetViewport(640, 0, 999, 0, 499, &given);
    k.gpuFastRender = saved;
    ASSERT_EQ(given.size(), 4u);
    EXPECT_LT(given[0].width, pano->rtpCells[0].width); // one picture's footprint
    EXPECT_NE(given[0].x, given[3].x);
    EXPECT_EQ(pano->rtpCells[0].rects.size(), 1u); // the controller's list untouched
    EXPECT_EQ(pano->previewRenderer->viewportWidth, 640);
}

// A new group takes the number after the largest; the compaction, the ranks and the group
// layers follow. Selecting every picture brings them back to group 0; an empty selection
// still compacts, regroups and names the change; indices that name no picture are skipped.
TEST_F(PanoView, NewOptimizationGroups)
{
    auto groups = [this] {
        QVector<int> g;
        for (const Camera& c : doc().cameras)
            g.append(c.optimizationGroup);
        return g;
    };
    auto ranks = [this] {
        QVector<int> r;
        for (const Camera& c : doc().cameras)
            r.append(c.secondaryGroup);
        return r;
    };
    pano->createNewOptimizationGroup({1, 3, 9, -1});
    EXPECT_EQ(groups(), QVector<int>({0, 1, 0, 1}));
    EXPECT_EQ(ranks(), QVector<int>({0, 0, 1, 1}));
    QStringList names;
    for (const BlendedLayer& l : doc().regroupedLayers)
        names << l.name;
    names.sort();
    EXPECT_EQ(names, QStringList({"Optimization group #1", "Optimization group #2"}));
    EXPECT_EQ(doc().layers.size(), 1);

    pano->createNewOptimizationGroup({0, 1, 2, 3});
    EXPECT_EQ(groups(), QVector<int>({0, 0, 0, 0}));
    EXPECT_EQ(ranks(), QVector<int>({0, 1, 2, 3}));

    doc().cameras[2].optimizationGroup = 4;
    pano->SetHistoryName(QString());
    events.clear();
    pano->createNewOptimizationGroup({});
    EXPECT_EQ(groups(), QVector<int>({0, 0, 1, 0}));
    EXPECT_EQ(pending(), QStringLiteral("Optimization groups changed"));
    EXPECT_EQ(events, QStringList({"preview(locked)"}));
}
