// Groups, lens options, unknowns and their write-back, and the dumps of an optimisation run.

#include "kernel/tests/PanoDefFixture.h"

#include "optimiser/OptimizationProblem.h"
#include "optimiser/OptimizePanorama.h"

#include "document/OptimOptions.h"
#include "camera/Camera.h"
#include "ZRotation.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The picture indices 0 to n - 1, for tests that pass the whole panorama as the list of pictures.
std::vector<int> range(int n)
{
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

Camera standardCamera(double focal, double yaw = 0.0, double pitch = 0.0, double roll = 0.0)
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = 500;
    c.cy = 375;
    c.radius = 625;
    c.f = focal;
    c.pixelsPer35mm = 1250 / 43.266615305567875;
    c.rotation = rotationFromYawPitchRoll(yaw, pitch, roll);
    c.updateGeometry(0);
    return c;
}

// Groups into a fresh problem on every call, so that no groups carry over from one mode to the
// next. The result keeps the order of the groups, which the tests compare too.
std::vector<std::vector<int>> groupsOf(int mode, const std::vector<int>& pictures, PanoFixture& f,
                                       const QVector<QVector<int>>& stacks = {})
{
    OptimizationProblem problem;
    OptimizePanorama::groupImages(problem, pictures, f.pano->cameras, f.pano->pictures, mode, stacks);
    return problem.groups;
}

} // namespace

// Each mode turns a picture into a key; groups come out in key order, while the pictures inside a
// group keep the order of the list passed in. The fixture gives the first pictures differing
// names, focals, camera models and lens models so that the modes split them differently.
TEST(OptimizationProblem, GroupingModes)
{
    PanoFixture f;
    f.addPicture({QStringLiteral("/a/12-left.jpg")});
    f.addPicture({QStringLiteral("/a/7-left.jpg")});
    f.addPicture({QStringLiteral("/b/front.jpg")});
    f.addPicture({QStringLiteral("/b/3.jpg")});
    f.addPicture({QStringLiteral("/b/4.jpg")});
    // Eleven more pictures take the indices up to 15, so that a two-digit index exists for the
    // text sort of mode 7.
    for (int i = 0; i < 11; ++i)
        f.addPicture({QStringLiteral("/c/%1.jpg").arg(i)});
    setFocal35mm(*f.records[0], 24.0);
    setFocal35mm(*f.records[1], 24.0);
    setFocal35mm(*f.records[2], 35.0);
    f.records[0]->info.model = QStringLiteral("B");
    f.records[1]->info.model = QStringLiteral("A");
    f.records[2]->info.model = QStringLiteral("B");
    f.pano->cameras[1].model = LensModel_fisheye;
    f.pano->cameras[0].optimizationGroup = 3;
    f.pano->cameras[1].optimizationGroup = 1;
    f.pano->cameras[2].optimizationGroup = 3;

    using G = std::vector<std::vector<int>>;
    // The name key: front.jpg has the empty key, the two others "left.jpg".
    EXPECT_EQ(groupsOf(4, {0, 1, 2}, f), (G{{2}, {0, 1}}));
    // Stacks {0, 1} and {2}: keys 0, 0, 1, then 2 and 3 for the pictures in no stack.
    EXPECT_EQ(groupsOf(5, {0, 1, 2, 3, 4}, f, {{0, 1}, {2}}), (G{{0, 1}, {2}, {3}, {4}}));
    // Without stacks every picture counts on from -1.
    EXPECT_EQ(groupsOf(5, {0, 1, 2}, f), (G{{0}, {1}, {2}}));
    // Key texts sort as text: "10" before "2".
    EXPECT_EQ(groupsOf(7, {2, 10}, f), (G{{10}, {2}}));
    EXPECT_EQ(groupsOf(1, {0, 1, 2, 3}, f), (G{{1}, {0, 2}, {3}}));      // A, B, NO_EXIF
    // The list starts with 3 and 2, yet the groups follow their keys: the two 24 mm pictures
    // first, the one without a focal last.
    EXPECT_EQ(groupsOf(2, {3, 2, 0, 1}, f), (G{{0, 1}, {2}, {3}}));      // "24", "35", NO_EXIF
    // Only picture 1 had its camera made a fisheye, so it stands alone.
    EXPECT_EQ(groupsOf(3, {0, 1, 2}, f), (G{{0, 2}, {1}}));
    EXPECT_EQ(groupsOf(6, {0, 1, 2}, f), (G{{1}, {0, 2}}));
    EXPECT_EQ(groupsOf(8, {3, 0, 1}, f), (G{{3}, {0, 1}}));
    // Picture 3 is in no stack and takes key "0", the key of the stack holding picture 0, so the
    // two share a group. 3 is named first because it is listed first.
    EXPECT_EQ(groupsOf(9, {3, 4, 0}, f, {{0}, {4}}), (G{{3, 0}, {4}}));  // first free picture "0"
    EXPECT_EQ(groupsOf(10, {3, 4, 0}, f, {{0}, {4}}), (G{{3, 0}, {4}})); // last stack "1"
    EXPECT_EQ(groupsOf(10, {0, 3, 1}, f, {{0}, {4}}), (G{{0, 3}, {1}})); // last listed free picture "1"
    // A mode outside the known ones puts everything in a single group, in the order given and
    // unsorted.
    EXPECT_EQ(groupsOf(-1, {4, 0, 2}, f), (G{{4, 0, 2}}));
}

// Two interleaved stacks make group number, rank and picture index all differ, so that mixing them
// up would show.
TEST(OptimizationProblem, GroupMembershipAndRanks)
{
    PanoFixture f;
    for (int i = 0; i < 5; ++i)
        f.addPicture({QStringLiteral("/p%1.jpg").arg(i)});
    OptimizationProblem problem;
    OptimizePanorama::groupImages(problem, range(5), f.pano->cameras, f.pano->pictures, 5, {{1, 3}, {0, 2, 4}});
    problem.assignOptimizationGroups(range(5), f.pano->cameras);
    const int groups[] = {1, 0, 1, 0, 1};
    // The rank is the position inside the group: picture 4 is the third of {0, 2, 4} and gets 2,
    // picture 3 the second of {1, 3} and gets 1.
    const int ranks[] = {0, 0, 1, 1, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f.pano->cameras[i].optimizationGroup, groups[i]) << i;
        EXPECT_EQ(f.pano->cameras[i].secondaryGroup, ranks[i]) << i;
    }
    // A picture in no group reads as group 0, so the answer alone does not tell it from a real
    // member of that group.
    EXPECT_EQ(problem.groupOf(99), 0);
    EXPECT_EQ(OptimizePanorama::dumpGroups(problem), QStringLiteral("Group #0: 1 3 \nGroup #1: 0 2 4 \n"));
}

// lm2o is a set of bits: 1 for K1, 2 for K2 and 8 for the offsets. The automatic choice is 1 + 2 +
// 8 = 11 for 999 pictures, and 3 once the offsets are dropped at 1000.
TEST(OptimizationProblem, LensOptionsOffsetsStopAtAThousandPictures)
{
    OptimOptions options;
    for (int n : {999, 1000}) {
        PanoFixture f;
        for (int i = 0; i < n; ++i) {
            ImageDef* p = f.addPicture({QStringLiteral("/p%1.jpg").arg(i)});
            // A mean focal above 50 mm would take K2 out of the automatic choice; 35 mm leaves the
            // number of pictures as the only cause of a change.
            setFocal35mm(*p, 35.0);
        }
        OptimizationProblem problem;
        const ProblemOptions o =
            problem.lensOptionsForPictures(range(n), options, f.pano->cameras, f.pano->pictures);
        EXPECT_EQ(o.lm2o, n == 999 ? 11 : 3) << n;
        EXPECT_FALSE(o.fixedFov);
        EXPECT_EQ(o.fixedID0, 0);
    }
}

// In the handling columns -1 is the automatic choice, while -2 and 0 add no terms. Positive
// distortion and offset values go into lm2o as bits, so 4 with 0 gives 4, and -2 with 8 gives 8.
// For the focal, -2 and 0 hold the field of view fixed, and -1 and 3 leave it free.
TEST(OptimizationProblem, LensOptionsTable)
{
    struct Case
    {
        int disto, offsets, focal, lens;
        bool exif;
        double focal35;
        int lm2o;
        bool fixedFov;
    } cases[] = {
        {-1, -1, -1, 0, true, 35.0, 11, false},   // standard, mean <= 50
        {-1, -1, -1, 0, true, 85.0, 9, false},    // long standard lenses: K1 only
        {-1, -1, -1, 0, false, 85.0, 11, false},  // not every picture has EXIF values
        {-1, -1, -1, 1, true, 85.0, 11, false},   // fisheye
        {-2, -2, -2, 0, true, 35.0, 0, true},
        {4, 0, 0, 0, true, 35.0, 4, true},
        {-2, 8, 3, 0, true, 35.0, 8, false},
    };
    // A new panorama and problem for each row, so that no row sees values left by the one before.
    for (const Case& c : cases) {
        PanoFixture f;
        for (int i = 0; i < 2; ++i) {
            ImageDef* p = f.addPicture({QStringLiteral("/p%1.jpg").arg(i), 1000, 750, c.lens});
            setFocal35mm(*p, c.focal35);
            p->hasExifValues = c.exif;
            // The lens passed to addPicture describes the picture; the camera has a model of its
            // own, set here to match, since this test does not call SyncCameraArray.
            f.pano->cameras[i].model = c.lens;
        }
        OptimOptions options;
        options.DistoHandling = c.disto;
        options.OffsetsHandling = c.offsets;
        options.FocalHandling = c.focal;
        OptimizationProblem problem;
        const ProblemOptions o = problem.lensOptionsForPictures({0, 1}, options, f.pano->cameras, f.pano->pictures);
        EXPECT_EQ(o.lm2o, c.lm2o) << c.disto << " " << c.offsets << " " << c.lens;
        EXPECT_EQ(o.fixedFov, c.fixedFov) << c.focal;
    }
}

// The automatic choice solves distortion and offsets only where the links can determine them:
// two fisheye pictures linked once (a dual-fisheye rig) solve the focal alone, a ring of four
// solves K1, K2 and the offsets; a choice the user made is kept either way.
TEST(OptimizationProblem, LensOptionsFollowTheLinkedPairs)
{
    struct Case
    {
        int pictures;
        std::vector<std::pair<int, int>> links;
        int disto, offsets;
        // The last row mixes both kinds of choice: K1 was asked for and stays, the automatic
        // offsets go once the single pair is known, so 1 + 8 = 9 becomes 1.
        int unknownLinks, knownLinks;   // lm2o without and with the panorama's links
    } cases[] = {
        {2, {{0, 1}, {1, 0}}, -1, -1, 11, 0},                 // one pair, stored both ways
        {2, {}, -1, -1, 11, 0},                               // nothing links
        {3, {{0, 1}, {1, 2}}, -1, -1, 11, 11},                // a chain of two pairs
        {4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, -1, -1, 11, 11}, // a ring
        {2, {{0, 1}}, 3, 8, 11, 11},                          // the user's choice
        {2, {{0, 1}}, 1, -1, 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pictures << " pictures, " << c.links.size() << " links, "
                                        << c.disto << " " << c.offsets);
        PanoFixture f;
        for (int i = 0; i < c.pictures; ++i) {
            ImageDef* p = f.addPicture({QStringLiteral("/p%1.jpg").arg(i), 1440, 1440, 1});
            setFocal35mm(*p, 8.35);
            f.pano->cameras[i].model = 1;
        }
        // Each entry has the same 141 points, so only the number of distinct pairs varies between
        // the rows. (0, 1) and (1, 0) make one pair however many points they hold.
        for (const std::pair<int, int>& link : c.links)
            f.pano->linkPointCounts.insert(link.first, link.second, 141);
        f.pano->linkPointCounts.insert(0, 0, 5);   // a picture's own entry is no pair
        OptimOptions options;
        options.DistoHandling = c.disto;
        options.OffsetsHandling = c.offsets;
        OptimizationProblem problem;
        // Asked before the problem has been told about any links: it must then choose as if they
        // sufficed and not take unknown links for missing ones.
        EXPECT_EQ(problem.lensOptionsForPictures(range(c.pictures), options, f.pano->cameras, f.pano->pictures).lm2o,
                  c.unknownLinks);
        // Hands over the pairs of the panorama. The order matters: only a choice made after this
        // call can take them into account.
        problem.setLinkedPairs(*f.pano);
        EXPECT_EQ(problem.lensOptionsForPictures(range(c.pictures), options, f.pano->cameras, f.pano->pictures).lm2o,
                  c.knownLinks);
    }
}

// Circular fisheyes whose image circles were found are centred on them: the automatic choice
// leaves their offsets alone (solved, a shared offset trades against the cameras' common tilt
// and ends most of a pixel off); a circle not found, or the user's choice, still solves them.
TEST(OptimizationProblem, LensOptionsKeepTheCentresOfFoundImageCircles)
{
    struct Case
    {
        const char* name;
        // Dealt out in turn to the four pictures, so the second value applies to pictures 1 and 3.
        // 0.88 still counts as a found circle and 0.2 does not; a single low value in the pair is
        // enough to bring the offsets back.
        double confidence[2];
        int offsets;
        int lm2o;
    } cases[] = {
        {"both circles found", {0.93, 0.88}, -1, 3},
        {"one circle not found", {0.93, 0.2}, -1, 11},
        {"no circle found", {0.2, 0.2}, -1, 11},
        {"the user solves the offsets", {0.93, 0.88}, 8, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanoFixture f;
        for (int i = 0; i < 4; ++i) {
            ImageDef* p = f.addPicture({QStringLiteral("/p%1.jpg").arg(i), 1440, 1440, 1});
            setFocal35mm(*p, 8.35);
            p->fisheyeCircleConfidence = c.confidence[i % 2];
            f.pano->cameras[i].model = 1;
        }
        OptimOptions options;
        options.OffsetsHandling = c.offsets;
        // setLinkedPairs is not called, so the links cannot narrow the choice and the circles
        // alone decide between 3 and 11, which differ by the offset bit 8.
        OptimizationProblem problem;
        EXPECT_EQ(problem.lensOptionsForPictures(range(4), options, f.pano->cameras, f.pano->pictures).lm2o, c.lm2o);
    }
}

// Lens terms that the run will not optimise must go back to the picture's own values, otherwise an
// earlier result would stay frozen in the camera. Terms that will be optimised keep the camera's
// present value as their start.
TEST(OptimizationProblem, LensTermsNotOptimisedAreReset)
{
    PanoFixture f;
    ImageDef* standard = f.addPicture({QStringLiteral("/s.jpg"), 6000, 4000, 0});
    ImageDef* fisheye = f.addPicture({QStringLiteral("/f.jpg"), 4000, 4000, 1});
    setFocal35mm(*standard, 24.0);
    setFocal35mm(*fisheye, 8.0);
    standard->info.k1 = 0.1;
    standard->info.k2 = 0.3; // kept as a float
    fisheye->fisheyeRadius = 1500;
    f.pano->SyncCameraArray();
    // Values that could not come from the pictures, written after the sync: whatever still holds
    // them later was left alone, whatever differs was reset.
    for (Camera& c : f.pano->cameras) {
        c.f = 1.0;
        c.offset_x = 3;
        c.offset_y = 4;
    }

    OptimOptions options;
    // Holds the focal fixed, which is why both cameras must get f back from the picture's 35 mm
    // focal below.
    options.FocalHandling = 0;
    options.cam_k1 = 0.05f;
    OptimizationProblem problem;
    problem.maxDistortionTerms = 1; // K1 and offsets may move, K2 and K3 not
    problem.lensOptionsForPictures({0, 1}, options, f.pano->cameras, f.pano->pictures);
    // References into the camera array, so the writes and the second call further down are seen
    // through them. Anything that makes the vector reallocate in between would leave them
    // dangling.
    const Camera& s = f.pano->cameras[0];
    const Camera& fe = f.pano->cameras[1];
    EXPECT_NEAR(s.f, 24.0 * s.pixelsPer35mm, 1e-9);
    // For a fisheye f is an angle in radians and not a length in pixels: the diameter of the image
    // circle, 2 * 1500 px, divided by the focal length in pixels.
    EXPECT_NEAR(fe.f, 2.0 * 1500 / (fe.pixelsPer35mm * 8.0), 1e-12);
    EXPECT_EQ(s.offset_x, 3.0);       // offsets are optimised
    EXPECT_EQ(s.k1, 0.1);             // K1 is optimised: left alone
    // 0.3 has no exact binary form, so its float and double values differ; the exact comparison
    // needs the same detour through float.
    EXPECT_EQ(s.k2, double(0.3f));    // the picture's value in single precision
    EXPECT_TRUE(s.doKX);

    // Nothing optimised and every coefficient zero: distortion off.
    standard->info.k2 = 0.0;
    fisheye->info.k1 = fisheye->info.k2 = fisheye->info.k3 = 0.0;
    options.cam_k1 = 0.0f;
    problem.maxDistortionTerms = 0;
    // A leftover K1 that the picture does not have. It has to be gone after the call, now that not
    // even K1 is optimised.
    f.pano->cameras[0].k1 = 0.2;
    standard->info.k1 = 0.0;
    problem.lensOptionsForPictures({0, 1}, options, f.pano->cameras, f.pano->pictures);
    EXPECT_EQ(s.k1, 0.0);
    EXPECT_EQ(s.offset_x, 0.0);
    EXPECT_FALSE(s.doKX);
    EXPECT_FALSE(fe.doKX);
}

// Scope 0 keeps a value per picture, 1 shares it within a group and 2 across the panorama. Sharing
// writes the mean focal into every camera of the scope.
TEST(OptimizationProblem, FocalSharingByScope)
{
    QVector<Camera> cams = {standardCamera(400), standardCamera(600), standardCamera(1000), standardCamera(2000)};
    OptimizationProblem problem;
    problem.groups = {{0, 1}, {2, 3}};
    // The same grouping seen from the picture: its index leads to its position in groups. The two
    // tables are filled by hand here and have to agree.
    problem.pictureGroup = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    problem.focalScope = 1;
    problem.shareFocalByScope(range(4), cams);
    // (400 + 600) / 2 for the first group; the second gives (1000 + 2000) / 2 = 1500.
    EXPECT_EQ(cams[0].f, 500.0);
    EXPECT_EQ(cams[3].f, 1500.0);
    problem.focalScope = 2;
    problem.shareFocalByScope(range(4), cams);
    // Averages what the group step left behind, 500, 500, 1500 and 1500, which gives 1000 for all
    // four.
    EXPECT_EQ(cams[1].f, 1000.0);
    // An empty list yields 0 in place of a division by zero.
    EXPECT_EQ(OptimizationProblem::averageFocal({}, cams), 0.0);
    EXPECT_TRUE(problem.sharesFocal(0, 3));
    problem.focalScope = 1;
    EXPECT_FALSE(problem.sharesFocal(0, 3));
    EXPECT_TRUE(problem.sharesFocal(2, 3));
    problem.distoScope = 0;
    // The two pictures are in one group, but with scope 0 even that does not make them share.
    EXPECT_FALSE(problem.sharesDistortion(2, 3));
}

namespace {

// Three standard pictures in two groups, focal global, distortion per group, rotations per picture.
struct SmallProblem
{
    QVector<Camera> cams;
    OptimizationProblem problem;

    SmallProblem()
    {
        cams = {standardCamera(800, 0.1, 0.05, 0.01), standardCamera(800, 0.9, -0.1, 0.02),
                standardCamera(800, 1.7, 0.2, -0.03)};
        // Only this camera has a viewpoint matrix, so H unknowns may appear for picture 2 and for
        // no other.
        cams[2].hasH = true;
        cams[2].H.setIdentity();
        problem.groups = {{0, 1}, {2}};
        problem.pictureGroup = {{0, 0}, {1, 0}, {2, 1}};
        problem.yprScope = 0;
        problem.focalScope = 2;
        problem.distoScope = 1;
        problem.offsetScope = 9; // never
        problem.hScope = 0;
        // The fields are lm2o, fixedFov and fixedID0. As distortion is shared per group, the bits
        // in groupOptions decide: 3 gives group 0 K1 and K2, 1 gives group 1 K1 alone.
        problem.globalOptions = {1, false, 0};
        problem.groupOptions = {{3, false, 0}, {1, false, 0}};
    }

    // Turns the unknowns into short texts, with a star after the fixed ones, so that order, scope
    // and fixed state can be compared in one go.
    QStringList labels(const std::vector<OptimUnknown>& u) const
    {
        QStringList l;
        for (const OptimUnknown& x : u)
            l << x.label(false) + (x.fixed ? QStringLiteral("*") : QString());
        return l;
    }
};

} // namespace

// The order is global unknowns, then groups, then pictures, and write-back and dumps rely on the
// same list. If no picture is fixed, the rotation of the first moved one is held, because links
// only determine rotations relative to each other and the whole panorama could otherwise turn
// freely.
TEST(OptimizationProblem, UnknownOrderAndFixedRotations)
{
    SmallProblem s;
    std::vector<OptimUnknown> u;
    s.problem.buildUnknowns(s.cams, {1, 2}, {}, u, false, false);
    EXPECT_EQ(s.labels(u), (QStringList{"global/F", "group[0]/K1", "group[0]/K2", "group[1]/K1", "image[1]/Y*",
                                        "image[1]/P*", "image[1]/R*", "image[2]/Y", "image[2]/P", "image[2]/R",
                                        "image[2]/H20", "image[2]/H21", "image[2]/H00", "image[2]/H11"}));
    // The focal is scaled down to the size of the other unknowns: 800 px becomes about 0.16. The
    // factor is a float widened to double, which the expected value has to copy.
    EXPECT_NEAR(u[0].value, 800 * double(0.0002f), 1e-15);

    // A fixed picture: the global unknowns and the groups holding it are fixed, rotations free.
    s.problem.buildUnknowns(s.cams, {1, 2}, {0}, u, false, false);
    // Picture 0 is fixed and belongs to group 0, so the distortion of that group is held even
    // though picture 1 moves. Group 1 has no fixed picture and its K1 stays free. Picture 0 now
    // anchors the panorama, so picture 1 may rotate.
    EXPECT_EQ(s.labels(u), (QStringList{"global/F*", "group[0]/K1*", "group[0]/K2*", "group[1]/K1", "image[1]/Y",
                                        "image[1]/P", "image[1]/R", "image[2]/Y", "image[2]/P", "image[2]/R",
                                        "image[2]/H20", "image[2]/H21", "image[2]/H00", "image[2]/H11"}));

    // Step switches: no focal, no viewpoint matrix, one distortion term.
    s.problem.optimiseFocal = false;
    s.problem.optimiseH = false;
    s.problem.maxDistortionTerms = 1;
    s.problem.buildUnknowns(s.cams, {2}, {0}, u, false, false);
    // Group 0 has vanished from the list: of its pictures none is moved, so it contributes no
    // unknowns.
    EXPECT_EQ(s.labels(u), (QStringList{"group[1]/K1", "image[2]/Y", "image[2]/P", "image[2]/R"}));

    // No distortion terms: no K or offset unknown whatever lm2o says.
    s.problem.maxDistortionTerms = 0;
    // Offsets get a usable scope and both groups ask for every term, so that the limit of zero
    // terms is the only thing left to keep them out.
    s.problem.offsetScope = 1;
    s.problem.groupOptions = {{15, false, 0}, {15, false, 0}};
    s.problem.buildUnknowns(s.cams, {2}, {0}, u, false, false);
    EXPECT_EQ(s.labels(u), (QStringList{"image[2]/Y", "image[2]/P", "image[2]/R"}));
}

// Building the unknowns and writing them straight back must leave the cameras as they were, with
// and without normalisation. The second half feeds single values outside the permitted ranges.
TEST(OptimizationProblem, WriteBackRoundTripAndClamps)
{
    SmallProblem s;
    std::vector<OptimUnknown> u;
    const QVector<Camera> before = s.cams;
    for (bool normalise : {false, true}) {
        // The flag given here and the one given to levmar2Cameras must agree: one call divides the
        // angles, the other has to multiply them back.
        s.problem.buildUnknowns(s.cams, {0, 1, 2}, {}, u, normalise, false);
        s.problem.levmar2Cameras(u, s.cams, {0, 1, 2}, normalise, 2, -1);
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(s.cams[i].rotation.item(k), before[i].rotation.item(k), 1e-12) << i;
            EXPECT_NEAR(s.cams[i].f, 800.0, 1e-9);
        }
    }
    // Normalised yaw and pitch are divided by the picture's field of view.
    s.problem.buildUnknowns(s.cams, {0, 1, 2}, {}, u, true, false);
    // Entry 7 follows four shared unknowns (F, two K of group 0, one K of group 1) and the three
    // angles of picture 0. The field of view is 2 * atan(500 / 800), about 1.117, so a yaw of 0.9
    // becomes about 0.806.
    EXPECT_NEAR(u[7].value, 0.9 / (2 * std::atan(500.0 / 800.0)), 1e-12); // image[1]/Y

    // Values are given as the solver sees them, scaled, and expected as the camera stores them. A
    // standard focal of 50 px is raised to 100; a fisheye angle, scaled by 10, is kept between 60
    // and 300 degrees, so 0.5 becomes pi / 3 and 6.0 becomes 5 pi / 3. The offset is only
    // rescaled, 0.25 / 0.1 = 2.5, and the H terms end at 1/3 and 2.
    struct Clamp
    {
        int model, type;
        double value, expected;
    } clamps[] = {
        {LensModel_standard, Unknown_F, 50 * double(0.0002f), 100.0},
        {LensModel_fisheye, Unknown_F, 0.5 * 10, 1.0471975511965976},
        {LensModel_fisheye, Unknown_F, 6.0 * 10, 5.235987755982989},
        {LensModel_fisheye, Unknown_K1, 1.5, double(0.9f)},
        {LensModel_fisheye, Unknown_K1, 0.5, 0.5},
        {LensModel_standard, Unknown_K2, -0.5, -double(0.35f)},
        {LensModel_equirectangular, Unknown_K3, 0.5, 0.5},
        {LensModel_standard, Unknown_OffsetX, 0.25, 0.25 / double(0.1f)},
        {LensModel_standard, Unknown_H00, 0.1, 1.0 / 3.0},
        {LensModel_standard, Unknown_H21, 5.0, 2.0},
    };
    for (const Clamp& c : clamps) {
        QVector<Camera> cams = {standardCamera(800)};
        cams[0].model = c.model;
        // Switched off first, so that the check at the end of the loop shows that writing any K
        // turns distortion on.
        cams[0].doKX = false;
        OptimizationProblem problem;
        OptimUnknown x;
        x.value = c.value;
        x.type = c.type;
        x.level = UnknownLevel_image;
        x.index = 0;
        problem.levmar2Cameras({x}, cams, {0}, false, 2, -1);
        const Camera& cam = cams[0];
        const double got = c.type == Unknown_F ? cam.f
                           : c.type == Unknown_K1 ? cam.k1
                           : c.type == Unknown_K2 ? cam.k2
                           : c.type == Unknown_K3 ? cam.k3
                           : c.type == Unknown_OffsetX ? cam.offset_x
                           : c.type == Unknown_H00 ? cam.H.at(0, 0)
                                                   : cam.H.at(2, 1);
        // Exact equality holds because the limits are the constants themselves; those kept as
        // floats are widened to double in the table as well.
        EXPECT_EQ(got, c.expected) << c.model << " " << c.type;
        if (c.type >= Unknown_K1 && c.type <= Unknown_K3)
            EXPECT_TRUE(cam.doKX);
    }
}

TEST(OptimizationProblem, PictureModeWritesOnlyThatPicture)
{
    SmallProblem s;
    std::vector<OptimUnknown> u;
    s.problem.buildUnknowns(s.cams, {0, 1, 2}, {}, u, false, false);
    // Changes the roll of all three pictures, so that a picture which stays put does so because of
    // the mode and not for want of a new value.
    for (OptimUnknown& x : u)
        if (x.type == Unknown_R)
            x.value += 0.1;
    const QVector<Camera> before = s.cams;
    // The last two arguments select what is written: mode 1 with the index 2 writes picture 2
    // alone, whereas the tests above pass 2 and -1 to write everything.
    s.problem.levmar2Cameras(u, s.cams, {0, 1, 2}, false, 1, 2);
    // Compared exactly: a rotation that was merely converted to angles and back could already
    // differ in its last digits.
    EXPECT_EQ(s.cams[1].rotation.item(1), before[1].rotation.item(1));
    EXPECT_NE(s.cams[2].rotation.item(1), before[2].rotation.item(1));
}

TEST(OptimizationProblem, ExactDumps)
{
    SmallProblem s;
    std::vector<OptimUnknown> u;
    QStringList lines;
    // The dump arrives as signals, so the connection must exist before buildUnknowns runs. The
    // lambda holds lines by reference and appends each message; joined, they form the text
    // compared below.
    QObject::connect(s.problem.messageConnector(), &ZMessageConnector::logMessage,
                     [&lines](const QString& text, const QVariant&) { lines << text; });
    s.problem.optimiseH = false;
    // Like the offset scope, 9 matches no level, so no distortion unknowns are listed and the dump
    // stays at four entries.
    s.problem.distoScope = 9;
    // Angles that are exact binary fractions, so that they print as short numbers in the dump.
    s.cams[2].rotation = rotationFromYawPitchRoll(0.5, 0.25, -0.125);
    s.problem.buildUnknowns(s.cams, {2}, {0, 1}, u, false, true);
    // The focal prints as 0.15999999595806003 and not 0.16 because the float factor 0.0002 is
    // slightly too small. It is marked FIXED since pictures 0 and 1 are held and share it.
    EXPECT_EQ(lines.join(QString()).toStdString(), std::string("      IDFixed: 0 1 \n"
                                                    "      IDMoved: 2 \n"
                                                    "      p[  0] = global/F (0.15999999595806003) FIXED\n"
                                                    "      p[  1] = image[2]/Y (0.5)\n"
                                                    "      p[  2] = image[2]/P (0.25)\n"
                                                    "      p[  3] = image[2]/R (-0.125)\n"));
    EXPECT_EQ(OptimizePanorama::dumpUnknowns(s.problem),
              QStringLiteral("Unknowns for the global group:\n"
                             "\tlm2o              = 1\n\tfixedFov          = 0\n\tfixedID0          = 0\n"
                             "Unknowns for group #0:\n"
                             "\tlm2o              = 3\n\tfixedFov          = 0\n\tfixedID0          = 0\n"
                             "Unknowns for group #1:\n"
                             "\tlm2o              = 1\n\tfixedFov          = 0\n\tfixedID0          = 0\n"));
    // A label needs only level, index and type, so an unknown filled in by hand will do, and group
    // 4 need not exist in any problem.
    OptimUnknown g;
    g.level = UnknownLevel_group;
    g.index = 4;
    g.type = Unknown_OffsetY;
    EXPECT_EQ(g.label(false), QStringLiteral("group[4]/OffsetY"));
}
