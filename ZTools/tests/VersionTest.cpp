/*
 * Checks how ZVersion reads, shows, normalises, range-checks and compares dotted version texts,
 * and which version the application reports. The fourth field holds the release kind in its
 * hundreds and a number in the rest, so 203 shows as Beta 3 and 400 as a final version. Texts such
 * as "Beta3" are turned into this form only when the constructor's second argument is true.
 * Without it the text stays as given, and a part that is missing or not a number counts as 0.
 */
#include "ZAppVersion.h"
#include "ZVersion.h"

#include <gtest/gtest.h>

namespace {

// One row: the text given to the constructor, followed by what toString(), shortText() and
// isRelease() have to return for it.
struct DisplayCase
{
    const char* text;
    const char* display;
    const char* shortText;
    bool release;
};

// The empty fixture only ties the parameter type to TEST_P; each row of the list below runs as a
// test of its own.
class VersionDisplay : public ::testing::TestWithParam<DisplayCase>
{
};

TEST_P(VersionDisplay, ShowsKindShortTextAndRelease)
{
    const DisplayCase& c = GetParam();
    // Built without normalisation, which is why text() must return the input unchanged.
    const ZVersion v(QString::fromLatin1(c.text));
    EXPECT_EQ(v.text(), QString::fromLatin1(c.text));
    EXPECT_EQ(v.toString(), QString::fromLatin1(c.display));
    EXPECT_EQ(v.shortText(), QString::fromLatin1(c.shortText));
    EXPECT_EQ(v.isRelease(), c.release);
}

// A fourth field of 400 is a release, while 401 is not, although both show no kind. In the last
// row the only part is taken as the kind field, so nothing stands in front of "Internal 7".
INSTANTIATE_TEST_SUITE_P(Cases, VersionDisplay, ::testing::Values(
    DisplayCase{"2.6.2.400", "2.6.2", "2.6", true},
    DisplayCase{"2.6.2.203", "2.6.2 Beta 3", "2.6", false},
    DisplayCase{"1.9.0.000", "1.9.0 Internal 0", "1.9", false},
    DisplayCase{"3.0.0.099", "3.0.0 Internal 99", "3.0", false},
    DisplayCase{"3.0.0.100", "3.0.0 Alpha 0", "3.0", false},
    DisplayCase{"3.0.0.299", "3.0.0 Beta 99", "3.0", false},
    DisplayCase{"3.0.0.301", "3.0.0 RC 1", "3.0", false},
    DisplayCase{"3.0.0.401", "3.0.0", "3.0", false},
    // Not normalised: a part that is not a number reads as 0.
    DisplayCase{"2.1.0.Beta3", "2.1.0 Internal 0", "2.1", false},
    // Missing parts read as 0 instead of reading past the list.
    DisplayCase{"7", " Internal 7", "7.0", false}));

TEST(Version, EmptyVersionHasNoPartsAndShowsNothing)
{
    const ZVersion v;
    EXPECT_TRUE(v.parts().isEmpty());
    EXPECT_TRUE(v.text().isEmpty());
    EXPECT_EQ(v.toString(), QString());
    EXPECT_EQ(v.shortText(), QStringLiteral("0.0"));
    EXPECT_FALSE(v.isRelease());
    // Having no parts still equals four zeros, because missing parts compare as 0.
    EXPECT_TRUE(v == ZVersion(QStringLiteral("0.0.0.0")));
}

TEST(Version, NormalisationMapsReleaseKinds)
{
    // Alpha adds 100, Beta 200 and RC 300 to the number behind it: "Beta3" gives 203 and a bare
    // "Beta" 200. A fourth field of 0, or an unknown word without digits, becomes 400, but a
    // fourth field that is missing is filled with a plain 0. Fields after the fourth are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"2.1.0.Beta3", "2.1.0.203"},
        {"2.1.0.RC1", "2.1.0.301"},
        {"2.1.0.Alpha2", "2.1.0.102"},
        {"2.1.0.A4", "2.1.0.104"},
        {"2.1.0.B5", "2.1.0.205"},
        {"2.1.0.0", "2.1.0.400"},
        {"2.1.0.x", "2.1.0.400"},
        {"2.1.0.7", "2.1.0.7"},
        {"2.1", "2.1.0.0"},
        {"v2 - 1.0.Beta", "2.1.0.200"},
        {"2.1.0.beta3", "2.1.0.3"}, // the kind names are case-sensitive
        {"1.2.3.400.9", "1.2.3.400"},
        {"", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        const ZVersion v(QString::fromLatin1(c.first), true);
        EXPECT_EQ(v.text(), QString::fromLatin1(c.second)) << c.first;
        EXPECT_EQ(v.parts().size(), 4) << c.first;
    }
}

TEST(Version, AFieldOutOfRangeMakesAnInvalidVersion)
{
    struct Case
    {
        const char* text;
        bool normalise;
        bool valid;
    };
    // The largest value accepted in a field is 999999999, checked after the kind has been added:
    // 999999799 + 200 just reaches it, 999999800 + 200 does not. 2147483647 is refused too,
    // although it fits in 32 bits.
    const Case cases[] = {
        // Normalising would add a release kind past the 32-bit range.
        {"1.1.1.2147483647B", true, false},
        {"1.1.1.999999799Beta", true, true},
        {"1.1.1.999999800Beta", true, false},
        {"1.1.1.1000000000RC", true, false},
        {"4294967296.0.0.0", true, false},
        {"x99999999999y.1", true, false},
        {"000000000001.2.3.400", true, true}, // leading zeros are not significant
        {"1.2.3.400.99999999999", true, true}, // past the fourth field: ignored
        {"2.6.2.400", true, true},
        // Without normalisation the parts as they stand.
        {"3.1.99999999999.400", false, false},
        {"3.1.2147483647.400", false, false},
        {"3.1.999999999.400", false, true},
        {"2.1.0.Beta99999999999", false, true}, // not a number: reads as 0
        {"", false, true},
    };
    for (const Case& c : cases) {
        const ZVersion v(QString::fromLatin1(c.text), c.normalise);
        EXPECT_EQ(v.isValid(), c.valid) << c.text;
        // An invalid version keeps its text even when normalising was asked for, so a message can
        // show what was entered.
        if (!c.valid)
            EXPECT_EQ(v.text(), QString::fromLatin1(c.text)) << "kept as given";
    }
    EXPECT_EQ(ZVersion(QStringLiteral("1.1.1.999999799Beta"), true).text(), QStringLiteral("1.1.1.999999999"));
    EXPECT_TRUE(ZVersion().isValid());
    // The field out of range reads as 0, so nothing overflows in the comparisons either.
    EXPECT_TRUE(ZVersion(QStringLiteral("3.1.99999999999.400")) == ZVersion(QStringLiteral("3.1.0.400")));
    // The last part present is shown as the kind, here read as 0, with the parts before it in
    // front.
    EXPECT_EQ(ZVersion(QStringLiteral("1.99999999999")).toString(), QStringLiteral("1 Internal 0"));
}

TEST(Version, ComparesPartsAsNumbers)
{
    struct Case
    {
        const char* left;
        const char* right;
        // The results of <, <= and == are given separately, so that operators which contradict
        // each other are noticed.
        bool less, lessEqual, equal;
    };
    // Compared as text, "2.10" would come before "2.9". Nothing is normalised here, so "Beta3"
    // reads as 0 and equals the plain 0; normalised, the two would be 203 and 400.
    const Case cases[] = {
        {"1.6.0.000", "1.9.0.000", true, true, false},
        {"1.9.0.000", "1.9.0.000", false, true, true},
        {"1.9.0.000", "1.6.0.000", false, false, false},
        {"2.9.0.400", "2.10.0.400", true, true, false},
        {"2.10.0.400", "2.9.0.400", false, false, false},
        {"2.6.2.203", "2.6.2.400", true, true, false},
        {"2.1.0.Beta3", "2.1.0.0", false, true, true},
        // A part missing on either side reads as 0, so equality is symmetric.
        {"1.9", "1.9.0.5", true, true, false},
        {"1.9.0.5", "1.9", false, false, false},
        {"1.9", "1.9.0.0", false, true, true},
        {"1.9.0.0", "1.9", false, true, true},
    };
    for (const Case& c : cases) {
        const ZVersion l(QString::fromLatin1(c.left)), r(QString::fromLatin1(c.right));
        EXPECT_EQ(l < r, c.less) << c.left << " < " << c.right;
        EXPECT_EQ(l <= r, c.lessEqual) << c.left << " <= " << c.right;
        EXPECT_EQ(l == r, c.equal) << c.left << " == " << c.right;
    }
}

TEST(Version, CopiesBothFields)
{
    ZVersion a(QStringLiteral("2.1.0.RC1"), true);
    ZVersion b;
    // b exists already, so this runs the assignment and not the copy constructor. Text and parts
    // have to arrive together, as they describe the same version.
    b = a;
    EXPECT_EQ(b.text(), QStringLiteral("2.1.0.301"));
    EXPECT_EQ(b.parts(), a.parts());
}

TEST(Version, ApplicationVersionIsAFinalFourPartVersion)
{
    const ZVersion v(applicationVersionText());
    // The literal pins the application's version, so raising that version means changing this
    // line, and the short text below when one of the first two fields changes.
    EXPECT_EQ(applicationVersionText(), QStringLiteral("2.6.2.400"));
    EXPECT_EQ(v.shortText(), QStringLiteral("2.6"));
    // This holds only while the fourth field is 400.
    EXPECT_TRUE(v.isRelease());
}

} // namespace
