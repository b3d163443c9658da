/*
 * Tests the rig cameras and rolling shutter ratios that a PanoVideoDef derives from its panorama,
 * and how mapCamerasToVideos adapts a PanoDef to one eye of a stereo output. Both fixtures name a
 * frame picture after its video plus ".jpg", which is what ties a camera to a video, and add a
 * photograph that belongs to none. Picture order and video order are separate, and much of the
 * checking is about which of the two a result follows. Rotations are copied before a call so that
 * they can be compared with the result.
 */
#include "project/PanoVideoDef.h"
#include "project/StereoMapping.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Largest absolute difference between the elements of two 3x3 matrices, for results where a matrix
// product may round differently.
double maxDifference(const ZMatrix& a, const ZMatrix& b)
{
    double d = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::fabs(a.at(r, c) - b.at(r, c)));
    return d;
}

// Exact comparison without tolerance, for rotations that must be left alone or that the test
// computes by the same expression as the code.
bool sameMatrix(const ZMatrix& a, const ZMatrix& b)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a.at(r, c) != b.at(r, c))
                return false;
    return true;
}

ZMatrix identity3()
{
    ZMatrix m(3, 3);
    m.setIdentity();
    return m;
}

Camera standardCamera(double yaw, double pitch, double roll)
{
    Camera c;
    c.model = LensModel_standard;
    c.f = 1000.0;
    // The stereo tests measure their expected mask point shifts from this centre, 960 by 540, so
    // changing it changes their tables.
    c.cx = 960.0;
    c.cy = 540.0;
    c.rotation = rotationFromYawPitchRoll(yaw, pitch, roll);
    return c;
}

// Pictures of a panorama, owned here (the definition only points to them).
class PictureFixture
{
public:
    // Appends picture and camera together, so that both lists use the same index. The raw pointer
    // stays valid when the owning vector grows, because only the unique_ptr moves and not the
    // picture itself.
    void addPicture(PanoDef& pano, const QString& path, int height, const Camera& camera)
    {
        auto picture = std::make_unique<ImageDef>();
        picture->filePath = path;
        picture->height = height;
        picture->width = 2 * height;
        pano.pictures.append(picture.get());
        pano.cameras.append(camera);
        owned.push_back(std::move(picture));
    }

private:
    // As a base class member this outlives the doc and pano members of the derived fixtures, so
    // their picture pointers do not dangle while those are destroyed.
    std::vector<std::unique_ptr<ImageDef>> owned;
};

// A project of three videos a, b, c in a folder; the panorama holds the frame pictures of b
// (height 1000) and a (height 2000), in that order, and a plain photograph. c has no picture.
class RigFixture : public ::testing::Test, public PictureFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The files are created empty; only their paths matter here.
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
            const QString path = dir.filePath(name);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            doc.videoSet.videos.insert(path, PanoVideoDef::VideoEntry());
        }
        // Each video gets a different ratio, so a value in a result shows which video it came
        // from.
        doc.videoSet.videos[video("a")].rollingShutterPercentage = 0.75;
        doc.videoSet.videos[video("b")].rollingShutterPercentage = 0.5;
        doc.videoSet.videos[video("c")].rollingShutterPercentage = 0.25;
        // Picture b goes in before a on purpose: a result in picture order then differs from one
        // in video order.
        addPicture(doc.panoDef, video("b") + ".jpg", 1000, standardCamera(0.3, 0.1, -0.2));
        addPicture(doc.panoDef, video("a") + ".jpg", 2000, standardCamera(-1.2, 0.4, 0.05));
        addPicture(doc.panoDef, dir.filePath("photo.png"), 500, standardCamera(2.0, 0.0, 0.0));
    }

    QString video(const char* name) const { return dir.filePath(QString::fromLatin1(name) + ".mp4"); }

    QTemporaryDir dir;
    PanoVideoDef doc;
};

} // namespace

TEST_F(RigFixture, RigCamerasInVideoOrderRelativeToTheFirstRecord)
{
    // Copies, so the last check can tell whether getRigCameras changed the document.
    const ZMatrix R0 = doc.panoDef.cameras[0].rotation;
    const ZMatrix R1 = doc.panoDef.cameras[1].rotation;
    for (bool correction : {false, true}) {
        SCOPED_TRACE(correction);
        doc.setRollingShutterCorrection(correction);
        const QVector<Camera> rig = doc.getRigCameras();
        // a (picture 1), then b (picture 0); c has no picture.
        ASSERT_EQ(rig.size(), 2);
        // The reference is the first camera record, which is b, and not the first entry of the
        // result. The transpose of a rotation is its inverse, so a becomes its turn relative to b,
        // and b relative to itself is the identity.
        EXPECT_LT(maxDifference(rig[0].rotation, ZMatrix::transposed(R0) * R1), 1e-15);
        EXPECT_LT(maxDifference(rig[1].rotation, identity3()), 1e-15);
        // The row count is the height of the matching picture, 2000 for a and 1000 for b, and is
        // filled in whether or not the correction is on.
        EXPECT_EQ(rig[0].rollingShutterRows, 2000);
        EXPECT_EQ(rig[1].rollingShutterRows, 1000);
        for (const Camera& c : rig)
            EXPECT_EQ(c.rollingShutterCorrectionLevel, correction ? 5 : 0);
    }
    // The document's own cameras are not touched.
    EXPECT_TRUE(sameMatrix(doc.panoDef.cameras[0].rotation, R0));
}

TEST_F(RigFixture, RigCamerasPreferTheFirstCameraTransition)
{
    PanoVideoDef::CameraTransition first;
    // The first of these cameras has no turn, so the second one's rotation relative to it is
    // simply its own yaw of 0.5.
    first.cameras = {standardCamera(0.0, 0.0, 0.0), standardCamera(0.5, 0.0, 0.0)};
    // The document starts with its default transition; the one given here takes its place.
    doc.cameraTransitions = {first};
    const QVector<Camera> rig = doc.getRigCameras();
    ASSERT_EQ(rig.size(), 2);
    EXPECT_LT(maxDifference(rig[0].rotation, rotationFromYawPitchRoll(0.5, 0.0, 0.0)), 1e-15);

    // A transition without cameras falls back to the panorama's.
    doc.cameraTransitions.first().cameras.clear();
    EXPECT_EQ(doc.getRigCameras().size(), 2);

    // With both sources of cameras gone the result is empty rather than an error.
    doc.panoDef.cameras.clear();
    EXPECT_TRUE(doc.getRigCameras().isEmpty());
}

TEST_F(RigFixture, RollingShutterRatios)
{
    const QVector<double> zeros3 = {0.0, 0.0, 0.0};
    // Available but disabled, then enabled but not available: zeros, one per entry.
    doc.videoSet.rollingShutterAvailable = true;
    doc.setRollingShutterCorrection(false);
    EXPECT_EQ(doc.getImageRollingShutterPercentages(), zeros3);
    EXPECT_EQ(doc.getRollingShutterPercentages(), zeros3);
    doc.videoSet.rollingShutterAvailable = false;
    doc.setRollingShutterCorrection(true);
    // The switch keeps its value even while the correction is not available; the two are combined
    // only when ratios are asked for.
    EXPECT_TRUE(doc.getRollingShutterCorrection());
    EXPECT_FALSE(doc.isRollingShutterAvailable());
    EXPECT_EQ(doc.getImageRollingShutterPercentages(), zeros3);

    doc.videoSet.rollingShutterAvailable = true;
    // Pictures b, a, photograph.
    EXPECT_EQ(doc.getImageRollingShutterPercentages(), (QVector<double>{0.5, 0.75, 0.0}));
    // This list follows the videos a, b, c, while the one above follows the pictures and has 0.0
    // for the photograph.
    EXPECT_EQ(doc.getRollingShutterPercentages(), (QVector<double>{0.75, 0.5, 0.25}));
    EXPECT_EQ(doc.getRollingShutterPercentage(video("c")), 0.25);
    EXPECT_EQ(doc.getRollingShutterPercentage(dir.filePath("photo.png")), 0.0);

    // Values go to the videos in order. A shorter list leaves the remaining videos alone, so c
    // keeps 0.25, and surplus values such as the 0.9 below are ignored.
    doc.setRollingShutterPercentages({0.1, 0.2});
    EXPECT_EQ(doc.getRollingShutterPercentages(), (QVector<double>{0.1, 0.2, 0.25}));
    doc.setRollingShutterPercentages({0.3, 0.4, 0.6, 0.9});
    EXPECT_EQ(doc.getRollingShutterPercentages(), (QVector<double>{0.3, 0.4, 0.6}));
    // The single value form sets every video at once.
    doc.setRollingShutterPercentage(0.8);
    EXPECT_EQ(doc.getRollingShutterPercentages(), (QVector<double>{0.8, 0.8, 0.8}));
}

namespace {

// A panorama of one frame picture per video /v/<k>.mp4, each in one layer, plus a plain
// photograph; a stale mask point.
class StereoFixture : public ::testing::Test, public PictureFixture
{
protected:
    // Pictures, cameras and files are appended while layers and mask points are replaced, so a
    // second call needs the first three cleared. The photograph always comes last, at index
    // videos.
    void build(int videos)
    {
        for (int k = 0; k < videos; ++k) {
            files << QStringLiteral("/v/%1.mp4").arg(k);
            addPicture(pano, files.last() + ".jpg", 1080, standardCamera(0.1 * k, 0.0, 0.0));
        }
        addPicture(pano, "/v/photo.png", 1080, standardCamera(1.0, 0.0, 0.0));
        BlendedLayer layer;
        for (int n = 0; n < pano.pictures.size(); ++n)
            layer.images.append(LayerImageEntry(n));
        pano.layers = {layer};
        // These start values differ from what splitting a picture sets, so a test can see whether
        // it took place.
        pano.maskPoints = {MaskPoint{0, 1.0, 2.0, 1}};
        pano.keepPictureCentre = true;
        pano.cutting = 1;
    }

    // Returns the raw output number rather than a bool, since a test also stores 7 there as a
    // marker.
    int visible(int n) const { return pano.layers[0].images[n].output; }

    PanoDef pano;
    QStringList files;
};

} // namespace

TEST_F(StereoFixture, VisibilityByAssignmentAndEye)
{
    struct Case {
        int assignment;
        int eye;
        int visible;
    };
    // Assignment 0 is shown to each eye tried, even 7. Assignment 1 is hidden from eye 1 and
    // assignment 2 from eye 0, while the layout eyes 3 and 4 still show assignment 2. The nonzero
    // assignments paired with eyes 5, 9 and -1 are hidden.
    const Case cases[] = {
        {0, 0, 1}, {0, 1, 1}, {0, 7, 1},
        {1, 0, 1}, {1, 1, 0}, {1, 2, 1},
        {2, 0, 0}, {2, 1, 1}, {2, 3, 1}, {2, 4, 1}, {2, 5, 0}, {2, -1, 0},
        {3, 0, 1}, {6, 1, 1}, {5, 9, 0},
    };
    build(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "assignment " << c.assignment << " eye " << c.eye);
        // Starts at the opposite of the expected value, so the check passes only if the mapping
        // writes it.
        pano.layers[0].images[0].output = 1 - c.visible;
        pano.layers[0].images[1].output = 7;
        mapCamerasToVideos(pano, files, {c.assignment}, c.eye, 0.0, 0.0);
        EXPECT_EQ(visible(0), c.visible);
        EXPECT_EQ(visible(1), 7); // the photograph matches no video
    }
}

TEST_F(StereoFixture, PlainAssignmentsChangeOnlyVisibility)
{
    build(3);
    const ZMatrix R1 = pano.cameras[1].rotation;
    // Shift and convergence are nonzero here to show that assignments 0 to 2 do not use them.
    mapCamerasToVideos(pano, files, {0, 1, 2}, 0, 0.5, 10.0);
    EXPECT_EQ(visible(2), 0);
    EXPECT_EQ(pano.cutting, 1);
    EXPECT_TRUE(pano.keepPictureCentre);
    EXPECT_EQ(pano.maskPoints, (QVector<MaskPoint>{MaskPoint{0, 1.0, 2.0, 1}}));
    EXPECT_TRUE(sameMatrix(pano.cameras[1].rotation, R1));
}

TEST_F(StereoFixture, ListsOfDifferentLengthChangeNothing)
{
    build(2);
    // One assignment for two videos, then three: neither call may apply even the part that would
    // fit.
    mapCamerasToVideos(pano, files, {2}, 0, 0.5, 10.0);
    EXPECT_EQ(visible(1), 1);
    mapCamerasToVideos(pano, files, {4, 4, 4}, 0, 0.5, 10.0);
    EXPECT_EQ(pano.cutting, 1);
    EXPECT_EQ(pano.maskPoints.size(), 1);
}

TEST_F(StereoFixture, SplitPicturesShiftMaskPointsAndTurnCameras)
{
    struct Case {
        int eye;
        int assignment;
        bool fisheye;
        double x, y;
        double yawSign;
    };
    // With the argument 0.5 a point moves by half the centre coordinate: 960 + 480 = 1440, or 540
    // + 270 = 810. A fisheye moves by half its radius instead: 540 + 400 = 940. Assignments 3 and
    // 4 move x, 5 and 6 move y; for 3 and 4 the other eye gets the opposite direction. The yaw
    // sign follows the direction of the shift.
    const Case cases[] = {
        {0, 4, false, 1440.0, 540.0, +1.0},
        {1, 4, false, 480.0, 540.0, -1.0},
        {0, 3, false, 480.0, 540.0, -1.0},
        {1, 3, false, 1440.0, 540.0, +1.0},
        {0, 5, false, 960.0, 270.0, -1.0},
        {0, 6, false, 960.0, 810.0, +1.0},
        {0, 6, true, 960.0, 940.0, +1.0},
        {1, 3, true, 1360.0, 540.0, +1.0},
    };
    const double convergence = 3.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "eye " << c.eye << " assignment " << c.assignment
                                        << (c.fisheye ? " fisheye" : ""));
        PanoDef fresh;
        pano.CopyFrom(&fresh);
        // build appends, so leftovers of the previous case would put this case's pictures at the
        // wrong indexes.
        pano.pictures.clear();
        pano.cameras.clear();
        files.clear();
        build(2);
        if (c.fisheye) {
            pano.cameras[0].model = LensModel_fisheye;
            pano.cameras[0].fisheye_radius = 800.0;
        }
        const ZMatrix R0 = pano.cameras[0].rotation;
        const ZMatrix R1 = pano.cameras[1].rotation;
        const ZMatrix R2 = pano.cameras[2].rotation;

        // Video 0 is split and video 1 feeds both eyes, so one call covers both kinds next to the
        // photograph.
        mapCamerasToVideos(pano, files, {c.assignment, 0}, c.eye, 0.5, convergence);

        EXPECT_EQ(pano.cutting, 2);
        EXPECT_FALSE(pano.keepPictureCentre);
        // The stale point is replaced by one point per picture, the photograph included.
        ASSERT_EQ(pano.maskPoints.size(), 3);
        EXPECT_EQ(pano.maskPoints[0], (MaskPoint{0, c.x, c.y, 0}));
        // A video feeding both eyes: no shift, but the eye's half convergence all the same.
        EXPECT_EQ(pano.maskPoints[1], (MaskPoint{1, 960.0, 540.0, 0}));
        EXPECT_EQ(pano.maskPoints[2], (MaskPoint{2, 960.0, 540.0, 0}));
        // The shift lives only in the mask point; the lens centre itself must not move.
        EXPECT_EQ(pano.cameras[0].cx, 960.0);
        EXPECT_EQ(pano.cameras[0].cy, 540.0);

        // The factor equals pi / 360, half a degree in radians, so a convergence of 3.0 gives
        // about 0.02618.
        const double half = convergence * 0.008726646259971648;
        // The turn is multiplied on the right of the camera's own rotation. The comparison is
        // exact, so the order of the product and the factor above have to match the code's
        // arithmetic.
        EXPECT_TRUE(sameMatrix(pano.cameras[0].rotation,
                               R0 * rotationFromYawPitchRoll(c.yawSign * half, 0.0, 0.0)));
        const double bothEyes = c.eye == 0 ? -half : half;
        EXPECT_TRUE(sameMatrix(pano.cameras[1].rotation, R1 * rotationFromYawPitchRoll(bothEyes, 0.0, 0.0)));
        EXPECT_LT(maxDifference(pano.cameras[2].rotation, R2), 1e-15); // the photograph
    }
}

TEST_F(StereoFixture, SplitPicturesForALayoutEyeOnlyCutIso)
{
    build(1);
    const ZMatrix R0 = pano.cameras[0].rotation;
    // Eye 3 still gets cutting 2, but no mask points are rebuilt and no camera is turned, despite
    // the nonzero shift and convergence.
    mapCamerasToVideos(pano, files, {4}, 3, 0.5, 3.0);
    EXPECT_EQ(pano.cutting, 2);
    EXPECT_TRUE(pano.keepPictureCentre);
    EXPECT_EQ(pano.maskPoints.size(), 1);
    EXPECT_TRUE(sameMatrix(pano.cameras[0].rotation, R0));
}

TEST_F(StereoFixture, VisibilityMatchesCleanedPathsButSplittingOnlyExactOnes)
{
    files << "/v/0.mp4";
    // The doubled slash makes this path equal to the video's only after cleaning.
    addPicture(pano, "/v//0.mp4.jpg", 1080, standardCamera(0.0, 0.0, 0.0));
    BlendedLayer layer;
    layer.images.append(LayerImageEntry(0));
    pano.layers = {layer};
    const ZMatrix R0 = pano.cameras[0].rotation;
    mapCamerasToVideos(pano, files, {4}, 1, 0.5, 3.0);
    EXPECT_EQ(visible(0), 1);
    ASSERT_EQ(pano.maskPoints.size(), 1);
    // The split did not recognise the picture: its point sits at the plain centre, where a match
    // would have shifted it to x 480.
    EXPECT_EQ(pano.maskPoints[0], (MaskPoint{0, 960.0, 540.0, 0}));
    EXPECT_LT(maxDifference(pano.cameras[0].rotation, R0), 1e-15);

    mapCamerasToVideos(pano, files, {2}, 0, 0.0, 0.0);
    // Hiding it proves that the visibility step did match the path, since the 1 seen above could
    // also have been the start value.
    EXPECT_EQ(visible(0), 0);
}
