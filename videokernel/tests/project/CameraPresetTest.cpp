/*
 * Checks that camera preset XML is read into a CameraPreset and turned into optimiser options and
 * a lens by applyTo. The fixture writes a document to a temporary file, reads it into a preset
 * that lives as long as the test, then applies that preset to its options and lens. Because
 * reading merges into the members already there, tests that read several documents assign a new
 * CameraPreset where earlier values would interfere. The refusal tests also compare the standard
 * error and the log signal word for word.
 */
#include "project/CameraPreset.h"
#include "document/OptimOptions.h"
#include "project/PanoVideoDatas.h"
#include "StderrCapture.h"
#include "ZLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>

namespace {

// Each test gets a new fixture, so its folder is empty, its numbering starts at p1.xml and its
// preset holds the constructor defaults. Nothing is reset between reads inside one test.
class CameraPresetFile : public ::testing::Test
{
protected:
    // A preset file with the given content; read into `preset`.
    bool readText(const char* xml)
    {
        // A new name per call matters because a refusal is reported once per path: reusing a name
        // could silence the message a later read is expected to give.
        const QString path = dir.filePath(QStringLiteral("p%1.xml").arg(++count));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(xml);
        // Closing flushes the text to disk before the preset opens the same file by its path.
        f.close();
        return preset.read(path);
    }

    void apply() { preset.applyTo(options, lens); }

    QTemporaryDir dir;
    int count = 0;
    CameraPreset preset;
    OptimOptions options;
    VideoLens lens;
};

} // namespace

TEST(CameraPreset, Defaults)
{
    const CameraPreset p;
    EXPECT_EQ(p.name, "No name");
    EXPECT_EQ(p.lensType, "fisheye");
    // A focal of -1 stands for "not given"; applying such a preset yields 15 or 50 depending on
    // the lens type, as FocalDefaultsByLensType checks.
    EXPECT_EQ(p.focal, -1.0f);
    EXPECT_TRUE(p.focalOptimize);
    EXPECT_EQ(p.focalScope, "pano");
    EXPECT_EQ(p.k1, 0.0f);
    EXPECT_EQ(p.k2, 0.0f);
    EXPECT_EQ(p.k3, 0.0f);
    EXPECT_TRUE(p.distoOptimize);
    EXPECT_EQ(p.distoScope, "pano");
    EXPECT_EQ(p.distoLevel, 2);
    EXPECT_TRUE(p.offsetOptimize);
    EXPECT_EQ(p.offsetScope, "image");
}

TEST(CameraPreset, BuiltInPresetsReadBack)
{
    // Holds just the values that differ between the built-in presets; lens type, focal
    // optimisation and scope, and the offset settings are the same for all of them and are checked
    // as constants in the loop.
    struct Row {
        const char* file;
        const char* name;
        float focal;
        bool distoOptimize;
        const char* distoScope;
        int level;
        float k1, k2, k3;
    };
    const Row rows[] = {
        {"Entaniya_220.xml", "Entaniya 220", 7.433f, false, "pano", 3, -0.015f, 0.043f, -0.040f},
        {"Entaniya_250.xml", "Entaniya 250", 6.541f, false, "pano", 3, -0.060f, 0.039f, -0.061f},
        {"Entaniya_280.xml", "Entaniya 280", 4.870f, false, "pano", 3, -0.168f, 0.046f, -0.073f},
        {"Vexan_Strider_3.xml", "Vexan Strider 3", 16.617f, false, "pano", 3, 0.005f, 0.210f, -0.114f},
        {"Vexan_Strider_3+_and_4.xml", "Vexan Strider 3+/4", 16.617f, false, "pano", 3, 0.197f, -0.133f, 0.056f},
        {"Izugar_MKX-13.xml", "Izugar MKX-13", 7.350f, false, "pano", 3, -0.004f, 0.026f, -0.022f},
        {"Izugar_MKX-19.xml", "Izugar MKX-19", 6.899f, false, "pano", 3, -0.038f, 0.031f, -0.040f},
        {"MixedLenses.xml", "mixed lenses", 15.9f, true, "image", 2, 0.0f, 0.0f, 0.0f},
    };
    const QStringList files = QDir(builtInCameraPresetsFolder()).entryList({"*.xml"}, QDir::Files);
    // The folder and the table must match in number, so adding a built-in preset also needs a row
    // here.
    EXPECT_EQ(files.size(), int(std::size(rows)));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        CameraPreset p;
        ASSERT_TRUE(p.read(builtInCameraPresetsFolder() + "/" + r.file));
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.lensType, "fisheye");
        EXPECT_EQ(p.focal, r.focal);
        EXPECT_TRUE(p.focalOptimize);
        EXPECT_EQ(p.focalScope, "image");
        EXPECT_EQ(p.distoOptimize, r.distoOptimize);
        EXPECT_EQ(p.distoScope, r.distoScope);
        EXPECT_EQ(p.distoLevel, r.level);
        EXPECT_EQ(p.k1, r.k1);
        EXPECT_EQ(p.k2, r.k2);
        EXPECT_EQ(p.k3, r.k3);
        EXPECT_TRUE(p.offsetOptimize);
        EXPECT_EQ(p.offsetScope, "image");
    }
}

TEST_F(CameraPresetFile, BuiltInPresetApplied)
{
    ASSERT_TRUE(preset.read(builtInCameraPresetsFolder() + "/Entaniya_220.xml"));
    apply();
    EXPECT_EQ(lens.model, 1);
    EXPECT_EQ(lens.focal, 7.433f);
    EXPECT_EQ(lens.k1, -0.015f);
    EXPECT_EQ(lens.k2, 0.043f);
    EXPECT_EQ(lens.k3, -0.040f);
    EXPECT_EQ(options.FocalHandling, 1);
    // Scopes become numbers: "image" gives 0 and "pano" gives 2. This preset has focal per image
    // and distortion per pano, hence 0 here and 2 for Dscope.
    EXPECT_EQ(options.Fscope, 0);
    EXPECT_EQ(options.DistoHandling, 0);
    EXPECT_EQ(options.Dscope, 2);
    EXPECT_EQ(options.OffsetsHandling, 8);
    EXPECT_EQ(options.Oscope, 0);
}

TEST_F(CameraPresetFile, FocalDefaultsByLensType)
{
    struct Case {
        const char* xml;
        int model;
        float focal;
    };
    // The lens type is matched with its case: "Fisheye" is not "fisheye" and ends up as model 0
    // with focal 50. A focal that is not a number counts as not given, so "abc" on the default
    // fisheye gives 15.
    const Case cases[] = {
        {"<camera><parameters/></camera>", 1, 15.0f},
        {"<camera><parameters><lens type=\"standard\"/></parameters></camera>", 0, 50.0f},
        {"<camera><parameters><lens type=\"Fisheye\"/></parameters></camera>", 0, 50.0f},
        {"<camera><parameters><focal value=\"abc\"/></parameters></camera>", 1, 15.0f},
        {"<camera><parameters><focal value=\"8.5\"/></parameters></camera>", 1, 8.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Without this reset the lens type of the third document would survive into the fourth,
        // which names none and expects model 1.
        preset = CameraPreset();
        ASSERT_TRUE(readText(c.xml));
        apply();
        EXPECT_EQ(lens.model, c.model);
        EXPECT_EQ(lens.focal, c.focal);
    }
}

TEST_F(CameraPresetFile, OptimiserHandlingAndScopes)
{
    struct Case {
        const char* xml;
        int focalHandling, distoHandling, offsetsHandling, fscope, dscope, oscope;
    };
    // Distortion levels 1, 2 and 3 give 1, 3 and 7, one more low bit each; level 5 is treated like
    // 2, while 0 and "x" give 0. Only the exact "yes" optimises and only the exact "pano" gives
    // scope 2, so "Yes" and "Pano" both end as 0. The last row shows that a scope is still passed
    // on when optimisation is off.
    const Case cases[] = {
        // Constructor defaults: level 2 optimised, shared focal and distortion.
        {"<camera><parameters/></camera>", 1, 3, 8, 2, 2, 0},
        {"<camera><parameters><disto optimize=\"yes\" level=\"3\"/></parameters></camera>", 1, 7, 8, 2, 2, 0},
        {"<camera><parameters><disto optimize=\"no\" level=\"3\"/></parameters></camera>", 1, 0, 8, 2, 2, 0},
        {"<camera><parameters><disto optimize=\"yes\" level=\"0\"/></parameters></camera>", 1, 0, 8, 2, 2, 0},
        {"<camera><parameters><disto optimize=\"yes\" level=\"1\"/></parameters></camera>", 1, 1, 8, 2, 2, 0},
        {"<camera><parameters><disto optimize=\"yes\" level=\"5\"/></parameters></camera>", 1, 3, 8, 2, 2, 0},
        {"<camera><parameters><disto level=\"x\"/></parameters></camera>", 1, 0, 8, 2, 2, 0},
        {"<camera><parameters><focal optimize=\"Yes\" scope=\"Pano\"/><offset optimize=\"YES\" "
         "scope=\"pano\"/></parameters></camera>", 0, 3, 0, 0, 2, 2},
        {"<camera><parameters><disto optimize=\"no\" scope=\"image\"/></parameters></camera>", 1, 0, 8, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // The eighth document turns offset optimisation off and the ninth has no offset element,
        // so a preset carried over would give 0 there instead of 8.
        preset = CameraPreset();
        ASSERT_TRUE(readText(c.xml));
        apply();
        EXPECT_EQ(options.FocalHandling, c.focalHandling);
        EXPECT_EQ(options.DistoHandling, c.distoHandling);
        EXPECT_EQ(options.OffsetsHandling, c.offsetsHandling);
        EXPECT_EQ(options.Fscope, c.fscope);
        EXPECT_EQ(options.Dscope, c.dscope);
        EXPECT_EQ(options.Oscope, c.oscope);
        // The preset is the lens: the detection does not choose the lens settings again.
        EXPECT_FALSE(options.automaticSettings);
    }
}

TEST_F(CameraPresetFile, AbsentValuesKeepMembers)
{
    preset.k1 = 0.5f;
    preset.k2 = 0.25f;
    preset.focal = 9.0f;
    preset.name = "kept";
    // The root is "lens" here and "camera" elsewhere; both are accepted. An element without its
    // value attribute, such as focal or k2, leaves the number alone, while the scope beside it is
    // still taken.
    ASSERT_TRUE(readText("<lens><parameters><focal scope=\"image\"/>"
                         "<disto><k1 value=\"0.1\"/><k2/></disto></parameters></lens>"));
    EXPECT_EQ(preset.name, "kept");
    EXPECT_EQ(preset.focal, 9.0f);
    EXPECT_EQ(preset.focalScope, "image");
    EXPECT_EQ(preset.k1, 0.1f);
    EXPECT_EQ(preset.k2, 0.25f);
    EXPECT_EQ(preset.k3, 0.0f);
    EXPECT_TRUE(preset.distoOptimize);
}

TEST_F(CameraPresetFile, RefusedFiles)
{
    // The log must exist before the spy can connect to its signal.
    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    // Each refused preset is told once, with its path and why, on the standard error and in the
    // log; reading the same file again says nothing more.
    const auto refusedOnce = [&](const std::function<bool()>& read, const QString& path, const QString& why) {
        logged.clear();
        const QString err = ztest::captureStderr([&] { EXPECT_FALSE(read()); });
        const QString reason = "The camera preset " + path + " can not be read: " + why;
        EXPECT_EQ(err.toStdString(), (reason + "\n").toStdString());
        // Stops the lambda here if nothing was logged, since takeFirst needs an entry. It leaves
        // only the lambda; the test goes on with the next file.
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged.takeFirst().first().toString().toStdString(), reason.toStdString());
        // The entry was taken out above, so the spy is empty again and the check below sees only
        // what this second read logs.
        EXPECT_EQ(ztest::captureStderr([&] { EXPECT_FALSE(preset.read(path)); }).toStdString(), "");
        EXPECT_TRUE(logged.isEmpty());
    };
    // Foretells the path readText will use without advancing the counter. It is evaluated before
    // refusedOnce runs the read: with count at 0 it gives p1.xml, and readText then raises count
    // to 1.
    const auto next = [&] { return dir.filePath(QStringLiteral("p%1.xml").arg(count + 1)); };

    refusedOnce([&] { return readText("<camera name=\"Only a name\"/>"); }, next(),
                "it has no \"parameters\" element");
    // The root's name is stored before the missing "parameters" is noticed, so a refused read can
    // still change the preset; hence the new preset below.
    EXPECT_EQ(preset.name, "Only a name");

    preset = CameraPreset();
    refusedOnce([&] { return readText("not xml at all"); }, next(),
                "error occurred while parsing element (line 1, column 1)");
    EXPECT_EQ(preset.name, "No name");
    refusedOnce([&] { return readText(""); }, next(), "the file is empty");
    const QString missing = dir.filePath("missing.xml");
    refusedOnce([&] { return preset.read(missing); }, missing, "No such file or directory");
    EXPECT_EQ(preset.name, "No name");

    // A file cut short is not a preset, however much of it reads.
    const CameraPreset defaults;
    // The text is 33 characters long, so the end is reported at column 34. The focal element is
    // complete, yet its 9 must not reach the preset.
    refusedOnce([&] { return readText("<a><parameters><focal value=\"9\"/>"); }, next(),
                "unexpected end of file (line 1, column 34)");
    EXPECT_EQ(preset.focal, defaults.focal);
}

// A preset nested 50,000 levels deep is refused before a tree is built from it, and the
// standard error and the log name the refused file and say why; one at the deepest nesting the
// readers take is read without a word.
TEST_F(CameraPresetFile, DeeplyNestedPresetIsRefused)
{
    const auto nested = [](int levels) {
        return "<camera name=\"deep\">\n<parameters><focal value=\"8.5\"/></parameters>"
               + QByteArray("<n>").repeated(levels) + QByteArray("</n>").repeated(levels) + "</camera>";
    };
    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid while readText writes the file.
    const QString deepErr = ztest::captureStderr([&] { EXPECT_FALSE(readText(nested(50000).constData())); });
    // Unlike a preset without "parameters", this one is refused before even the root's name is
    // taken.
    EXPECT_EQ(preset.name, "No name");
    const QString reason = "The camera preset " + dir.filePath("p1.xml")
                           + " can not be read: The document is nested deeper than 256 levels (line 2).";
    EXPECT_EQ(deepErr, reason + "\n");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.takeFirst().first().toString(), reason);
    // The root and 100 levels make a depth of 101, well under the limit of 256.
    const QString shallowErr = ztest::captureStderr([&] { ASSERT_TRUE(readText(nested(100).constData())); });
    EXPECT_EQ(shallowErr, QString());
    EXPECT_TRUE(logged.isEmpty());
    EXPECT_EQ(preset.name, "deep");
    EXPECT_EQ(preset.focal, 8.5f);
}
