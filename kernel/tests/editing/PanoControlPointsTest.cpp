// The controller's link slots on eight pictures: the history-making slots record at once and
// emit Updated before UpdatedCtrlPoints, the report follows, reading slots change nothing, the
// hard link on a linked pair still records its entry, and the guess asks for a redraw (and
// says Updated first with the GPU preview).

#include "editing/Pano.h"

#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

namespace {

class PanoLinks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int k = 0; k < 8; ++k) {
            f.addPicture({QStringLiteral("/p%1.jpg").arg(k), 1200, 800});
            f.pano->cameras[k] = rotscene::makeCamera(1200, 800, 900.0, rotationFromYawPitchRoll(k * 0.7, 0.0, 0.0));
        }
        PanoLink link(6);
        link.rms = 1.5;
        f.pano->SetControlPoints(3, 7, link);
        f.pano->SetControlPoints(0, 1, link);
        f.pano->projectFilename = QStringLiteral("/nowhere/x.pano");
        pano = std::make_unique<Pano>(f.pano.release(), 0);
        pano->SetHistoryName(QString());
    }

    // The order of the two signals of one call.
    QStringList order(const std::function<void()>& call)
    {
        QStringList seen;
        auto a = QObject::connect(pano.get(), &Pano::Updated, [&] { seen << QStringLiteral("Updated"); });
        auto b = QObject::connect(pano.get(), &Pano::UpdatedCtrlPoints, [&] { seen << QStringLiteral("UpdatedCtrlPoints"); });
        call();
        QObject::disconnect(a);
        QObject::disconnect(b);
        return seen;
    }

    PanoFixture f;
    std::unique_ptr<Pano> pano;
};

} // namespace

TEST_F(PanoLinks, HistorySlotsRecordAtOnce)
{
    EXPECT_EQ(order([&] { pano->LinkRemoveLinks({LinkAB{7, 3}}); }), QStringList({"Updated", "UpdatedCtrlPoints"}));
    EXPECT_EQ(pano->GetHistoryList().back(), QStringLiteral(">>>Remove links"));
    EXPECT_FALSE(pano->document->linkPointCounts.contains(3, 7));
    EXPECT_TRUE(pano->document->modified);
    // The report is rebuilt after the change: 1 link is left.
    EXPECT_TRUE(pano->ReportText().contains(QStringLiteral("<li>1 links between images</li>")));

    EXPECT_EQ(order([&] { pano->CtrlPointDelete({1, 0, 0, 0, 1, 5}); }), QStringList({"Updated", "UpdatedCtrlPoints"}));
    EXPECT_EQ(pano->GetHistoryList().back(), QStringLiteral(">>>Delete control points"));
    EXPECT_EQ(pano->document->linkPointCounts.valueCopy(0, 1), 4);
    EXPECT_TRUE(pano->ReportText().contains(QStringLiteral("<li>4 control points</li>")));

    // A hard link on a linked pair adds nothing but still records its entry.
    const int entries = pano->history.EntryCount();
    EXPECT_EQ(order([&] { pano->CtrlPointLocalHardLinkSet(0, 1); }), QStringList({"Updated", "UpdatedCtrlPoints"}));
    EXPECT_EQ(pano->history.EntryCount(), entries + 1);
    EXPECT_EQ(pano->GetHistoryList().back(), QStringLiteral(">>>Create hard link"));
    EXPECT_EQ(pano->document->linkPointCounts.valueCopy(0, 1), 4);
    // Pictures 1 and 2 overlap and are not linked: the slot links them.
    std::vector<int> list;
    pano->CtrlPointLocalHardLinkGetList(2, list);
    EXPECT_EQ(list, std::vector<int>({1, 3}));
    pano->CtrlPointLocalHardLinkSet(2, 1);
    EXPECT_EQ(pano->document->linkPointCounts.valueCopy(1, 2), 4);
}

TEST_F(PanoLinks, ReadingAndSettingPoints)
{
    PanoLink pts(2);
    pts.rms = 42.0;
    pano->LinkGetControlPoints(2, 5, pts); // unlinked: left as it was
    EXPECT_EQ(pts.pointCount(), 2);
    EXPECT_EQ(pts.rms, 42.0);
    pano->LinkGetControlPoints(7, 3, pts);
    EXPECT_EQ(pts.pointCount(), 6);

    const int entries = pano->history.EntryCount();
    EXPECT_EQ(order([&] { pano->LinkSetControlPoints(5, 2, PanoLink(3)); }), QStringList({"UpdatedCtrlPoints"}));
    EXPECT_EQ(pano->history.EntryCount(), entries);
    int count = 0;
    double rms = 0, similarity = 0;
    QVector<double> residuals;
    pano->Link(2, 5, count, rms, similarity, residuals);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(rms, -0.0);
    EXPECT_EQ(residuals.size(), 6);
}

TEST_F(PanoLinks, GuessAsksForARedraw)
{
    for (int gpu = 0; gpu <= 1; ++gpu) {
        pano->previewUsesGpu = gpu;
        pano->document->modified = false;
        QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
        QStringList seen = order([&] { pano->GuessUnlinkedPictureCamera(); });
        EXPECT_EQ(seen, gpu ? QStringList({"Updated"}) : QStringList()) << gpu;
        EXPECT_EQ(need.count(), 1);
        EXPECT_EQ(pano->document->modified, gpu == 1);
        EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("Guess unlinked picture position"));
        EXPECT_TRUE(pano->previewRenderer->requestedSteps.RenderPieces);
        EXPECT_EQ(pano->history.EntryCount(), 0);
    }
}
