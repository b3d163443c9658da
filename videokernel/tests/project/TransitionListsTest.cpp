/*
 * Checks the list functions of PanoVideoDef on plain QLists, without a document around them. The
 * update and apply functions pick the transition in force at a position, write a state into it
 * from a panorama or from the editor's parameters, and return whether the change was large enough
 * to report, adding its type and index to a change list. Stored value, result and change list are
 * checked apart, because a small change is stored without being reported. Further tests cover
 * adding, splitting and comparing cameras, with copies of a list taken beforehand as the
 * reference.
 */
#include "project/PanoVideoDef.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using PVD = PanoVideoDef;

// Starts 0, 1000, 5000 and ends 0, 2000, 6000; each transition's payload tagged by fill(i).
template <class T, class Fill> QList<T> threeTransitions(Fill&& fill)
{
    QList<T> list;
    const qint64 starts[] = {0, 1000, 5000};
    const qint64 ends[] = {0, 2000, 6000};
    for (int i = 0; i < 3; ++i) {
        T t;
        t.start = starts[i];
        t.end = ends[i];
        t.type = 3;
        fill(t, i);
        list.append(t);
    }
    return list;
}

QList<PVD::HorizonTransition> horizons()
{
    return threeTransitions<PVD::HorizonTransition>(
        [](PVD::HorizonTransition& t, int i) { t.R = rotationFromYawPitchRoll(0.2 * i, 0.0, 0.0); });
}

double maxDifference(const ZMatrix& a, const ZMatrix& b)
{
    double d = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::fabs(a.at(r, c) - b.at(r, c)));
    return d;
}

Camera rigCamera(int model, double yaw)
{
    Camera c;
    c.model = model;
    c.cx = 320;
    c.cy = 240;
    c.f = model == LensModel_fisheye ? 180.0 : 500.0;
    c.fisheye_radius = 300;
    c.rotation = rotationFromYawPitchRoll(yaw, 0.1, 0.0);
    return c;
}

} // namespace

TEST(TransitionLists, TransitionInForceStartsStrictlyBefore)
{
    QList<PVD::HorizonTransition> list = horizons();
    // The copy shares the list's storage until one of them detaches. at() does not detach, so the
    // differing addresses below stem from the lookup.
    const QList<PVD::HorizonTransition> copy = list;
    // A position before the first start falls back to index 0. A start equal to the position does
    // not count, so 1000 still gives 0 and 1001 gives 1.
    const std::pair<qint64, int> cases[] = {{-10, 0}, {0, 0}, {1000, 0}, {1001, 1}, {5000, 1}, {5001, 2}, {90000, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(PVD::findTransitionInForce(list, c.first) - list.begin(), c.second) << c.first;
    // The lookup hands out a modifiable transition: the list no longer shares the copy's.
    EXPECT_NE(&list.at(0), &copy.at(0));

    QList<PVD::ColorSubTransition> subs;
    subs.append(PVD::ColorSubTransition());
    EXPECT_EQ(PVD::findTransitionInForce(subs, 50) - subs.begin(), 0);
}

TEST(TransitionLists, UpdateFromPanoOnlyChangesAReachedState)
{
    PanoDef pano;
    pano.cameras = {rigCamera(0, 0.7), rigCamera(0, 1.5)};
    QList<PVD::HorizonTransition> list = horizons();
    PVD::ChangeList changes;

    // At 1500 transition 1 is still running, so there is no settled state to write and the list
    // stays as it was.
    EXPECT_FALSE(PVD::updateTransitionFromPano(list, 1500, pano, &changes));
    EXPECT_EQ(maxDifference(list[1].R, rotationFromYawPitchRoll(0.2, 0.0, 0.0)), 0.0);
    EXPECT_TRUE(changes.isEmpty());

    // At 2000 its end is reached: the first camera's rotation becomes the state, while start and
    // type are kept. The same call again finds no difference and reports nothing.
    EXPECT_TRUE(PVD::updateTransitionFromPano(list, 2000, pano, &changes));
    EXPECT_EQ(changes, (PVD::ChangeList{{PVD::PARAMETER_HORIZON, 1}}));
    EXPECT_EQ(maxDifference(list[1].R, pano.cameras[0].rotation), 0.0);
    EXPECT_EQ(list[1].start, 1000);
    EXPECT_EQ(list[1].type, 3);
    EXPECT_FALSE(PVD::updateTransitionFromPano(list, 2000, pano, &changes));
    EXPECT_EQ(changes.size(), 1);

    // Small moves are stored but not reported.
    pano.cameras[0].rotation.at(0, 1) += 0.9e-4;
    EXPECT_FALSE(PVD::updateTransitionFromPano(list, 3000, pano, &changes));
    EXPECT_EQ(list[1].R.at(0, 1), pano.cameras[0].rotation.at(0, 1));

    // Without cameras: the identity, reported once.
    PanoDef blank;
    QList<PVD::OrientationTransition> orientation;
    orientation.append(PVD::OrientationTransition());
    orientation[0].R = rotationFromYawPitchRoll(0.5, 0.0, 0.0);
    EXPECT_TRUE(PVD::updateTransitionFromPano(orientation, 0, blank, &changes));
    EXPECT_EQ(changes.last(), qMakePair(int(PVD::PARAMETER_ORIENTATION), 0));
    EXPECT_EQ(orientation[0].R.at(0, 0), 1.0);
    EXPECT_FALSE(PVD::updateTransitionFromPano(orientation, 0, blank, nullptr));
}

TEST(TransitionLists, CropAndMaskTolerances)
{
    PanoDef pano;
    // The panorama holds a raw pointer, so the old object is deleted before the pointer is
    // overwritten, and release() hands over the new one without leaving a second owner.
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(4).release();   // the panorama owns it
    pano.projectionObject->setParameters(0, 0.5);
    QList<PVD::CropTransition> crops;
    crops.append(PVD::CropTransition());
    PVD::ChangeList changes;
    EXPECT_TRUE(PVD::updateTransitionFromPano(crops, 0, pano, &changes));   // type 0 -> 4
    EXPECT_EQ(crops[0].projectionType, 4);

    struct Case { double delta; bool reported; };
    // Both deltas are stored, but 1e-6 is within the tolerance and 2e-5 beyond it. Each round
    // starts from the value stored last.
    for (const Case c : {Case{1e-6, false}, Case{2e-5, true}}) {
        changes.clear();
        const double before = crops[0].params[0];
        pano.projectionObject->setParameters(0, before + c.delta);
        EXPECT_EQ(PVD::updateTransitionFromPano(crops, 0, pano, &changes), c.reported) << c.delta;
        EXPECT_EQ(crops[0].params[0], before + c.delta);
        EXPECT_EQ(changes.size(), c.reported ? 1 : 0);
    }
    EXPECT_EQ(changes, (PVD::ChangeList{{PVD::PARAMETER_CROP, 0}}));

    QList<PVD::MaskTransition> masks = threeTransitions<PVD::MaskTransition>([](PVD::MaskTransition&, int) {});
    pano.maskPoints = {{1, 10.0, 20.0, 0}};
    changes.clear();
    EXPECT_TRUE(PVD::updateTransitionFromPano(masks, 2000, pano, &changes));
    // A coordinate difference of 1e-13 is ignored. A changed point type is reported, and so is a
    // NaN coordinate, for which no comparison with a tolerance holds.
    pano.maskPoints[0].x += 1e-13;
    EXPECT_FALSE(PVD::updateTransitionFromPano(masks, 2000, pano, &changes));
    pano.maskPoints[0].type = 1;
    EXPECT_TRUE(PVD::updateTransitionFromPano(masks, 2000, pano, &changes));
    pano.maskPoints[0].y = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(PVD::updateTransitionFromPano(masks, 2000, pano, &changes));
    EXPECT_EQ(changes, (PVD::ChangeList{{3, 1}, {3, 1}, {3, 1}}));
}

TEST(TransitionLists, ColourStateAndExposureScaler)
{
    PanoDef pano;
    pano.colors.resize(2);
    QList<PVD::ColorTransition> colours;
    colours.append(PVD::ColorTransition());
    PVD::ChangeList changes;
    EXPECT_TRUE(PVD::updateTransitionFromPano(colours, 0, pano, &changes));   // 0 -> 2 colours
    EXPECT_EQ(colours[0].transitions.last().colors.size(), 2);
    EXPECT_FALSE(PVD::updateTransitionFromPano(colours, 0, pano, &changes));

    pano.colorEqMode = 1;
    EXPECT_TRUE(PVD::updateTransitionFromPano(colours, 0, pano, &changes));
    EXPECT_EQ(colours[0].eqmode, 1);
    // The scaler starts at 1, so 1.00005 is stored but not reported, while 1.5 is. That makes
    // three entries in all: the colours, the mode and the scaler.
    EXPECT_FALSE(PVD::applyExposureScaler(colours, 0, &changes, 1.00005f));
    EXPECT_EQ(colours[0].colorDtScaler, 1.00005f);
    EXPECT_TRUE(PVD::applyExposureScaler(colours, 0, &changes, 1.5f));
    EXPECT_EQ(changes, (PVD::ChangeList{{2, 0}, {2, 0}, {2, 0}}));

    PVD::ColorTransition fixed;
    // Two sub-transitions make it non-editable. setTiming turns the flag back on although the
    // timing passed in says false, and moves the first start to 100 and the last end to 900.
    fixed.setTransitions({PVD::ColorSubTransition(), PVD::ColorSubTransition()});
    ASSERT_FALSE(fixed.editable);
    PVD::Transition timing;
    timing.start = 100;
    timing.end = 900;
    timing.type = 7;
    timing.editable = false;
    fixed.setTiming(timing);
    EXPECT_TRUE(fixed.editable);
    EXPECT_EQ(fixed.type, 7);
    EXPECT_EQ(fixed.transitions.first().start, 100);
    EXPECT_EQ(fixed.transitions.last().end, 900);
}

TEST(TransitionLists, CamerasCompareByTheirRays)
{
    PanoDef pano;
    pano.cameras = {rigCamera(LensModel_fisheye, 0.0), rigCamera(LensModel_fisheye, 1.6),
                    rigCamera(LensModel_standard, 3.0)};
    QList<PVD::CameraTransition> list;
    list.append(PVD::CameraTransition());
    PVD::ChangeList changes;
    EXPECT_TRUE(PVD::updateTransitionFromPano(list, 0, pano, &changes));

    // The whole rig turned by one rotation G: the relative rotations stay.
    const ZMatrix G = rotationFromYawPitchRoll(0.4, -0.3, 0.2);
    // G cancels in the relative rotations: A G times the transpose of B G is A times the transpose
    // of B. The turned rig thus counts as the same state, and the change list keeps its single
    // entry.
    for (Camera& c : pano.cameras)
        c.rotation = c.rotation * G;
    EXPECT_FALSE(PVD::updateTransitionFromPano(list, 0, pano, &changes));
    EXPECT_EQ(changes.size(), 1);

    PVD::CameraTransition a = list[0];
    // b is reset from a before each further change, so every refusal has one cause: focal length,
    // NaN radius, lens model or camera count.
    PVD::CameraTransition b = a;
    EXPECT_TRUE(PVD::camerasEquivalent(a, b));
    b.cameras[2].f += 2.0;
    EXPECT_FALSE(PVD::camerasEquivalent(a, b));
    b = a;
    b.cameras[1].fisheye_radius = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(PVD::camerasEquivalent(a, b));
    b = a;
    b.cameras[0].model = LensModel_standard;
    EXPECT_FALSE(PVD::camerasEquivalent(a, b));
    b = a;
    b.cameras.removeLast();
    EXPECT_FALSE(PVD::camerasEquivalent(a, b));
}

TEST(TransitionLists, AddCopiesTheStateInForce)
{
    QList<PVD::HorizonTransition> list = horizons();
    const QList<PVD::HorizonTransition> original = list;
    PVD::Transition timing;
    timing.start = 3000;
    timing.end = 3500;
    timing.type = 9;
    timing.editable = false;
    // At 3000 index 1 is in force, so its rotation is copied into a new entry at 2 and the one
    // starting at 5000 moves to 3.
    EXPECT_EQ(PVD::addTransitionToList(list, timing), 2);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(maxDifference(list[2].R, original[1].R), 0.0);
    EXPECT_EQ(list[2].start, 3000);
    EXPECT_EQ(list[2].end, 3500);
    EXPECT_EQ(list[2].type, 9);
    EXPECT_FALSE(list[2].editable);
    EXPECT_EQ(list[3].start, 5000);

    // No transition starts before 0, so index 0 is the source and the copy lands right after it.
    timing.start = 0;
    EXPECT_EQ(PVD::addTransitionToList(list, timing), 1);
    EXPECT_EQ(maxDifference(list[1].R, original[0].R), 0.0);
    EXPECT_EQ(original.size(), 3);
}

TEST(TransitionLists, SplitInterpolatesTheFirstHalf)
{
    QList<PVD::HorizonTransition> list = horizons();
    // Cleared to see that both halves take the flag over from the transition being split.
    list[1].editable = false;
    const QList<PVD::HorizonTransition> original = list;
    // The second half keeps the final state of the whole transition, while the first half ends in
    // the state reached at 1500.
    PVD::splitTransitionInList(list, 1, 1500);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[1].start, 1000);
    EXPECT_EQ(list[1].end, 1500);
    EXPECT_EQ(list[2].start, 1500);
    EXPECT_EQ(list[2].end, 2000);
    for (int i : {1, 2}) {
        EXPECT_EQ(list[i].type, 3);
        EXPECT_FALSE(list[i].editable);
    }
    EXPECT_EQ(maxDifference(list[2].R, original[1].R), 0.0);
    // Half way along an eased yaw from 0 to 0.2.
    PVD::HorizonTransition expected = original[1];
    // Called on the uncut 1000-2000 with the state before it, so 1500 is the middle. The last two
    // checks rule out that either end state was simply copied.
    expected.interpolateAt(1500, original[0]);
    EXPECT_EQ(maxDifference(list[1].R, expected.R), 0.0);
    EXPECT_GT(maxDifference(list[1].R, original[0].R), 1e-3);
    EXPECT_GT(maxDifference(list[1].R, original[1].R), 1e-3);
}

TEST(TransitionLists, ProjectionAndOrientationFromTheEditor)
{
    ProjectionParameters p;
    ZProjection::create(p.projection, 9);
    p.projection->setParameters(0, 150.0);
    p.cropX = 0.1;
    p.cropY = 0.2;
    p.cropWidth = 0.5;
    p.cropHeight = 0.25;
    QList<PVD::CropTransition> crops;
    crops.append(PVD::CropTransition());
    PVD::ChangeList changes;
    EXPECT_TRUE(PVD::applyProjectionToCrop(crops, 10, p, &changes));
    EXPECT_EQ(crops[0].xnMin, 0.1);
    // The sum is spelled out because EXPECT_EQ on doubles needs the same rounding on both sides.
    EXPECT_EQ(crops[0].xnMax, 0.1 + 0.5);
    EXPECT_EQ(crops[0].ynMin, 0.2);
    EXPECT_EQ(crops[0].ynMax, 0.2 + 0.25);
    EXPECT_EQ(crops[0].projectionType, 9);
    EXPECT_EQ(crops[0].params[0], 150.0);

    // A quarter turn about the axis of x composed on the right of the stored rotation.
    const double h = std::sqrt(0.5);
    // Both parts equal the cosine and sine of 45 degrees, half of the 90 degree turn; q below is
    // the matrix of that turn.
    p.rotation = ZQuaternion(h, h, 0.0, 0.0);
    QList<PVD::OrientationTransition> list;
    list.append(PVD::OrientationTransition());
    list[0].R = rotationFromYawPitchRoll(0.3, 0.0, 0.0);
    const ZMatrix before = list[0].R;
    EXPECT_TRUE(PVD::applyOrientation(list, 0, p, &changes));
    ZMatrix q(3, 3);
    q.setIdentity();
    q.at(1, 1) = 0.0;
    q.at(1, 2) = -1.0;
    q.at(2, 1) = 1.0;
    q.at(2, 2) = 0.0;
    EXPECT_LT(maxDifference(list[0].R, before * q), 1e-15);
    EXPECT_EQ(changes, (PVD::ChangeList{{4, 0}, {5, 0}}));
}
