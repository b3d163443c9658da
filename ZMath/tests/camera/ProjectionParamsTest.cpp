/*
 * Fills ProjectionParameters from a QVariant, then checks the type, parameters, crop and rotation
 * that result, and that copies and written values carry the same state. The variant is a list of
 * three items: a projection list (type id, then its parameters), a crop rectangle and four
 * rotation components. A null variant resets the target to its defaults, while a malformed one
 * must leave the target exactly as it was. Most checks therefore start from a non-default state,
 * so that a reset and an untouched target can be told apart.
 */
#include "camera/ZProjectionAzimuthal.h"
#include "camera/ZProjectionCylindrical.h"
#include "camera/ZProjectionParams.h"

#include <QRectF>
#include <QStringList>
#include <QVariantList>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Each part is wrapped in its own QVariant so that the two lists stay nested as single items and
// the outer list has exactly three entries, in this order.
QVariant form(const QVariantList &projection, const QRectF &crop, const QVariantList &rotation)
{
    return QVariantList{QVariant(projection), QVariant(crop), QVariant(rotation)};
}

// The components are compared exactly, so the tests that use this expect rotations to come through
// without being normalised or rounded.
void expectRotation(const ProjectionParametersHelper &p, double w, double x, double y, double z)
{
    EXPECT_EQ(p.rotation[0], w);
    EXPECT_EQ(p.rotation[1], x);
    EXPECT_EQ(p.rotation[2], y);
    EXPECT_EQ(p.rotation[3], z);
}

// The crop is an origin and a size, not two corners, and is compared within the few units in the
// last place that EXPECT_DOUBLE_EQ allows.
void expectCrop(const ProjectionParametersHelper &p, double x, double y, double w, double h)
{
    EXPECT_DOUBLE_EQ(p.cropX, x);
    EXPECT_DOUBLE_EQ(p.cropY, y);
    EXPECT_DOUBLE_EQ(p.cropWidth, w);
    EXPECT_DOUBLE_EQ(p.cropHeight, h);
}

TEST(ProjectionParameters, DefaultsAndNullVariant)
{
    ProjectionParameters p;
    EXPECT_EQ(p.parent(), nullptr);
    ASSERT_TRUE(p.projection);
    EXPECT_EQ(p.projection->typeId(), 0);
    expectCrop(p, 0, 0, 1, 1);
    expectRotation(p, 1, 0, 0, 0);

    // Moves type, crop and rotation off their defaults first; otherwise the reset below could do
    // nothing and still pass.
    setFromVariant(p, form({8, 0, 0.3}, QRectF(0.1, 0.2, 0.5, 0.4), {0.5, 0.5, 0.5, 0.5}));
    ASSERT_EQ(p.projection->typeId(), 8);
    ProjectionParametersHelper &back = setFromVariant(p, QVariant());
    // The returned reference is the object passed in, so calls can be chained on it.
    EXPECT_EQ(&back, &p);
    EXPECT_EQ(p.projection->typeId(), 0);
    expectCrop(p, 0, 0, 1, 1);
    expectRotation(p, 1, 0, 0, 0);
}

TEST(ProjectionParameters, ListFormSetsProjectionCropAndRotation)
{
    ProjectionParameters p;
    setFromVariant(p, form({8, 1, 0.2}, QRectF(0, 0.1, 1, 0.8), {1, 0, 0, 0}));
    ASSERT_EQ(p.projection->typeId(), 8);
    EXPECT_EQ(p.projection->parameter(0), 1.0);
    EXPECT_EQ(p.projection->parameter(1), 0.2);
    Stereographic reference;
    reference.setParameters(1, 0.2);
    // The extent is computed from parameter 1, so equality with a directly built Stereographic
    // shows that the list form refreshes derived members and does not just store the numbers.
    EXPECT_EQ(static_cast<Stereographic &>(*p.projection).extent(), reference.extent());
    expectCrop(p, 0, 0.1, 1, 0.8);
    // Guards against reading the rectangle's 0.8 as a bottom edge: the crop starts at 0.1 and ends
    // at 0.1 + 0.8 = 0.9.
    EXPECT_DOUBLE_EQ(p.cropY + p.cropHeight, 0.9);

    // The same type keeps the object; all four parameters are set and the bounds follow.
    setFromVariant(p, form({4, 1, 0, 0, 0.5}, QRectF(0, 0, 1, 1), {1, 0, 0, 0}));
    ZProjection *kept = p.projection.get();
    setFromVariant(p, form({4, 1, 0.1, 0.2, 0.9}, QRectF(0, 0, 1, 1), {0, 1, 0, 0}));
    EXPECT_EQ(p.projection.get(), kept);
    EXPECT_EQ(p.projection->parameters(), (std::vector<double>{1, 0.1, 0.2, 0.9}));
    double lonMin, lonMax, latMin, latMax;
    p.projection->bounds(lonMin, lonMax, latMin, latMax);
    // The latitude bound comes from parameter 3. It must match 0.9 from the second call, not the
    // 0.5 that the kept object held before.
    EXPECT_DOUBLE_EQ(latMax, std::atan(Panini::extent(1, 0.9).maxY));
    expectRotation(p, 0, 1, 0, 0);

    // A Twist: the sub-projection types come before their parameters, so the given values win
    // over the sub-projection defaults.
    setFromVariant(p, form({65535, 0.5, 8, 4, 0, 0.25, 0, 0, 0.5, 0.1, 0.1, 1.0},
                           QRectF(0, 0, 1, 1), {1, 0, 0, 0}));
    // The list is the id followed by eleven parameters: mix 0.5, types 8 and 4, four values for
    // the first sub-projection and four for the second. Were the types applied last, index 3 would
    // read the Stereographic default 1 instead of the given 0.
    ASSERT_EQ(p.projection->typeId(), 65535);
    EXPECT_EQ(p.projection->parameters(),
              (std::vector<double>{0.5, 8, 4, 0, 0.25, 0, 0, 0.5, 0.1, 0.1, 1.0}));

    // Items that are not numbers read as 0: an Equirect.
    setFromVariant(p, form({QStringLiteral("stereo")}, QRectF(0, 0, 1, 1), {1, 0, 0, 0}));
    EXPECT_EQ(p.projection->typeId(), 0);
}

TEST(ProjectionParameters, MalformedValuesLeaveTheTargetUnchanged)
{
    const QRectF crop(0.1, 0.2, 0.3, 0.4);
    const QVariantList rotation{0.5, 0.5, 0.5, 0.5};
    // The short lists are judged against the type's parameter count: {8, 1} gives one of two
    // values, and the Twist list gives three of eleven.
    const std::vector<std::pair<const char *, QVariant>> values = {
        {"not a list", QVariant(3.5)},
        {"a string", QVariant(QStringLiteral("8, 1, 0.2"))},
        {"two items", QVariantList{QVariant(QVariantList{0}), QVariant(crop)}},
        {"empty projection list", form({}, crop, rotation)},
        {"projection list too short", form({8, 1}, crop, rotation)},
        {"twist list too short", form({65535, 0, 0, 1}, crop, rotation)},
        {"rotation too short", form({0}, crop, {1, 0, 0})},
        {"crop is no rectangle",
         QVariantList{QVariant(QVariantList{0}), QVariant(QStringList{"a"}), QVariant(rotation)}},
        {"projection is no list",
         QVariantList{QVariant(4), QVariant(crop), QVariant(rotation)}},
    };
    for (const auto &v : values) {
        SCOPED_TRACE(v.first);
        ProjectionParameters p;
        // A valid state that differs from the defaults in projection, crop and rotation, so both a
        // partial write and a fallback to defaults would show.
        setFromVariant(p, form({9, 0.5}, QRectF(0.25, 0.25, 0.5, 0.5), {0, 0, 1, 0}));
        ZProjection *kept = p.projection.get();
        setFromVariant(p, v.second);
        // The pointer check catches a reader that replaces the projection before it has found the
        // crop or the rotation to be bad.
        EXPECT_EQ(p.projection.get(), kept);
        EXPECT_EQ(p.projection->typeId(), 9);
        EXPECT_EQ(p.projection->parameters(), std::vector<double>{0.5});
        expectCrop(p, 0.25, 0.25, 0.5, 0.5);
        expectRotation(p, 0, 0, 1, 0);
    }
}

TEST(ProjectionParameters, CopiesAreDeepAndMapAlike)
{
    ProjectionParameters source;
    setFromVariant(source, form({9, 0.5}, QRectF(0.1, 0.1, 0.8, 0.7), {0, 0, 0, 1}));

    ProjectionParameters copy(source);
    EXPECT_EQ(copy.parent(), nullptr);
    EXPECT_NE(copy.projection.get(), source.projection.get());
    ProjectionParameters assigned;
    assigned = source;
    for (const ProjectionParameters *p : {&copy, &assigned}) {
        EXPECT_EQ(p->projection->typeId(), 9);
        expectCrop(*p, 0.1, 0.1, 0.8, 0.7);
        expectRotation(*p, 0, 0, 0, 1);
        double b1[4], b2[4];
        p->projection->bounds(b1[0], b1[1], b1[2], b1[3]);
        source.projection->bounds(b2[0], b2[1], b2[2], b2[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(b1[i], b2[i]);
        // Mapped points are compared as well as parameters, since a copy could hold the right
        // parameters and still map with stale derived members.
        for (double theta : {-0.6, 0.0, 0.5}) {
            double x1, y1, x2, y2;
            p->projection->sphereToPlane(x1, y1, theta, 0.3);
            source.projection->sphereToPlane(x2, y2, theta, 0.3);
            EXPECT_EQ(x1, x2);
            EXPECT_EQ(y1, y2);
        }
    }
    // A projection shared between the objects would now read 1.0 through the copies too.
    source.projection->setParameters(0, 1.0);
    EXPECT_EQ(copy.projection->parameter(0), 0.5);
    EXPECT_EQ(assigned.projection->parameter(0), 0.5);
}

} // namespace

TEST(ProjectionParameters, ListFormWrittenReadsBackToTheSameValues)
{
    ProjectionParameters source;
    setFromVariant(source, form({8, 0.25, 0.3}, QRectF(0.1, 0.2, 0.5, 0.4), {0.5, -0.5, 0.5, 0.5}));
    const QVariant written = projectionToVariant(source);
    const QVariantList items = written.toList();
    // Must be an ASSERT, because the next lines index items 0 to 2.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].toList(), (QVariantList{8, 0.25, 0.3}));
    EXPECT_EQ(items[1].toRectF(), QRectF(0.1, 0.2, 0.5, 0.4));
    // The negative component shows that the sign is written as it stands.
    EXPECT_EQ(items[2].toList(), (QVariantList{0.5, -0.5, 0.5, 0.5}));

    ProjectionParameters back;
    setFromVariant(back, written);
    EXPECT_EQ(back.projection->typeId(), 8);
    // Exact equality holds because the values travel as doubles inside the variant and never pass
    // through text.
    EXPECT_EQ(back.projection->parameters(), source.projection->parameters());
    expectCrop(back, 0.1, 0.2, 0.5, 0.4);
    expectRotation(back, 0.5, -0.5, 0.5, 0.5);
}
