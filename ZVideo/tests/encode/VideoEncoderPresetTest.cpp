// The encoder presets: the built-ins from the codec layer's list, their storage under
// "video/presets/" and the export file.

#include "encode/VideoEncoderPreset.h"

#include "ZVideo/tests/VideoLibraryStarted.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZCodecPresets.h"
#include "ZException.h"
#include "ZSettingsManager.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// Records every value written, in order.
class RecordingWriter : public KernelSettingsWriter
{
public:
    // keys takes an entry on each call, repeats included, while values keeps only the last value
    // of a key. A key written twice therefore raises the count that KeysAndReadingBack checks.
    void setValue(const QString& key, const QVariant& value) override
    {
        keys << key;
        values.insert(key, value);
    }
    QStringList keys;
    QHash<QString, QVariant> values;
};

VideoEncoderPreset userPreset(const VideoEncoderPreset& base, const QString& name, double rate, int vbitrate)
{
    VideoEncoderPreset p = base;
    p.name = name;
    p.frameRate = rate;
    p.standard = 0;
    p.videoBitRate = vbitrate;
    p.audioBitRate = 96000;
    return p;
}

// Frame rates are compared exactly, so 30000/1001 has to survive storage without rounding.
// maxVideoBitRate, palFrameRate and the two rate lists are not compared; a difference there goes
// unnoticed here.
bool samePresets(const QVector<VideoEncoderPreset>& a, const QVector<VideoEncoderPreset>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].basePresetName != b[i].basePresetName || a[i].frameRate != b[i].frameRate
            || a[i].standard != b[i].standard || a[i].videoBitRate != b[i].videoBitRate
            || a[i].audioBitRate != b[i].audioBitRate || a[i].width != b[i].width || a[i].height != b[i].height)
            return false;
    return true;
}

// The built-ins, H.264 4K Cinema at 29.97 NTSC, and three user presets.
QVector<VideoEncoderPreset> sampleList()
{
    QVector<VideoEncoderPreset> list = builtinVideoEncoderPresets();
    // Entry 4 is moved away from its built-in 25 fps, standard 1 and 24000000 bit/s, so a load
    // that ignored the stored values and returned the defaults would fail the round trips.
    list[4].frameRate = 30000.0 / 1001.0;
    list[4].standard = 0;
    list[4].videoBitRate = 30000000;
    // User presets come after the eight built-ins, at indices 8 to 10, which is the order the
    // loaders are expected to return. The second name holds characters that XML must escape, which
    // exercises the export file.
    list << userPreset(list[2], "My HD", 50, 7000000) << userPreset(list[5], "UHD & <more>", 24, 20000000)
         << userPreset(list[7], "Disc", 25, 18000000);
    return list;
}

class Presets : public ::testing::Test
{
protected:
    // googletest builds a new fixture for each test, so this member is constructed before each
    // test body and destroyed after it.
    VideoLibraryStarted library;
};

} // namespace

TEST_F(Presets, BuiltinsInTableOrderFromTheCodecList)
{
    const QVector<VideoEncoderPreset> list = builtinVideoEncoderPresets();
    // An ASSERT, because the loop below indexes list up to this count and a shorter list would be
    // read past its end.
    ASSERT_EQ(list.size(), builtinVideoEncoderPresetCount);
    struct Row
    {
        const char* name;
        int width, height, videoBitRate, ceiling;
    };
    // The row order is the table order. sampleList and the other tests pick presets by these
    // indices, so moving a row means changing them too.
    const Row rows[] = {
        {"H.264 Baseline", 320, 240, 600000, 300000000},
        {"H.264 Main", 704, 576, 3000000, 300000000},
        {"H.264 High", 1920, 1080, 6000000, 300000000},
        {"H.264 4K", 4096, 2048, 24000000, 300000000},
        {"H.264 4K Cinema", 4096, 2160, 24000000, 300000000},
        {"H.264 4K UHDTV", 3840, 2160, 24000000, 300000000},
        // Level 3.2: the High profile's 25 Mbit/s, above the preset's average.
        {"BD H.264 Low Resolution", 720, 576, 8000000, 25000000},
        {"BD H.264 High Resolution", 1920, 1080, 20000256, 62500000},
    };
    for (int i = 0; i < builtinVideoEncoderPresetCount; ++i) {
        const VideoEncoderPreset& p = list[i];
        EXPECT_EQ(p.name, rows[i].name);
        EXPECT_EQ(p.basePresetName, p.name);
        EXPECT_EQ(p.width, rows[i].width) << p.name.toStdString();
        EXPECT_EQ(p.height, rows[i].height) << p.name.toStdString();
        EXPECT_EQ(p.videoBitRate, rows[i].videoBitRate) << p.name.toStdString();
        EXPECT_EQ(p.maxVideoBitRate, rows[i].ceiling) << p.name.toStdString();
        EXPECT_GT(p.maxVideoBitRate, p.videoBitRate) << p.name.toStdString();
        EXPECT_EQ(p.standard, 1);
        EXPECT_EQ(p.frameRate, 25.0);
        EXPECT_EQ(p.palFrameRate, 25.0);
    }
    // The start-up's list is the built-ins.
    EXPECT_TRUE(samePresets(videoEncoderPresetList(), list));
}

TEST_F(Presets, RateListsWithoutRepeatsAndMissingNames)
{
    CodecPresetList& codecs = userCodecPresetList();
    // A copy, not a reference: the entry is removed from the list below and appended again later
    // with these edited rates.
    CodecPreset high = codecs.at(2);
    high.palFrameRates = {25.0, 50.0, 25.0, 50.0};
    high.ntscFrameRates = {30.0, 24.0, 30.0};
    codecs.removeAt(2);
    // "H.264 High" missing: index 2 of the table, 7 entries in the list.
    try {
        builtinVideoEncoderPresets();
        // Reached only when the call above did not throw. It records a failure and lets the rest
        // of the test run.
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), "Can not create encoding preset number 2 over 7");
        EXPECT_EQ(e.location(), "ZVideoEncoderPreset");
    }
    // Looked up by name: the list's order does not matter.
    codecs.append(high);
    // "H.264 High" is now last in the codec list but is still expected at index 2, since the
    // result follows the table's order.
    const QVector<VideoEncoderPreset> list = builtinVideoEncoderPresets();
    ASSERT_EQ(list.size(), 8);
    EXPECT_EQ(list[2].name, "H.264 High");
    EXPECT_EQ(list[2].palFrameRates, (QVector<double>{25.0, 50.0}));
    // The first occurrence of each rate is kept, in its place and without sorting: 30, 24, 30
    // becomes 30, 24.
    EXPECT_EQ(list[2].ntscFrameRates, (QVector<double>{30.0, 24.0}));
}

TEST_F(Presets, KeysAndReadingBack)
{
    const QVector<VideoEncoderPreset> list = sampleList();
    RecordingWriter writer;
    writeVideoPresets(list, writer);
    // Four keys for each of the 8 built-ins, six for each of the 3 user presets and the user
    // count: 32 + 18 + 1 = 51.
    EXPECT_EQ(writer.keys.size(), 8 * 4 + 3 * 6 + 1);
    EXPECT_EQ(writer.keys.last(), "video/presets/usercount");
    EXPECT_EQ(writer.values.value("video/presets/usercount").toInt(), 3);
    // In a built-in's key the spaces of the name become underscores and the dot stays. User
    // presets are keyed by position instead, so their names are stored as plain values.
    EXPECT_EQ(writer.values.value("video/presets/H.264_4K_Cinema/framerate").toDouble(), 30000.0 / 1001.0);
    EXPECT_EQ(writer.values.value("video/presets/H.264_4K_Cinema/standard").toInt(), 0);
    EXPECT_EQ(writer.values.value("video/presets/BD_H.264_High_Resolution/videobitrate").toInt(), 20000256);
    const char* userFields[] = {"name", "preset", "framerate", "standard", "videobitrate", "audiobitrate"};
    for (int j = 0; j < 3; ++j)
        for (const char* field : userFields)
            EXPECT_TRUE(writer.values.contains(QStringLiteral("video/presets/user%1/%2").arg(j).arg(field)))
                << j << field;
    EXPECT_EQ(writer.values.value("video/presets/user1/name").toString(), "UHD & <more>");
    EXPECT_EQ(writer.values.value("video/presets/user1/preset").toString(), "H.264 4K UHDTV");

    QVector<VideoEncoderPreset> read;
    loadVideoPresetsFromHash(read, writer.values);
    EXPECT_TRUE(samePresets(read, list));

    // No stored settings: the built-ins alone.
    loadVideoPresetsFromHash(read, {});
    EXPECT_TRUE(samePresets(read, builtinVideoEncoderPresets()));

    // A user preset over an unknown base is dropped, the others keep their order; a user preset
    // takes the values its base was read with where its own keys are missing.
    QHash<QString, QVariant> hash = writer.values;
    hash["video/presets/user1/preset"] = "H.264 8K";
    hash.remove("video/presets/user2/videobitrate");
    // "Disc" had 18000000 of its own. With that key gone it must take the 19000000 stored for its
    // base, not the built-in 20000256.
    hash["video/presets/BD_H.264_High_Resolution/videobitrate"] = 19000000;
    loadVideoPresetsFromHash(read, hash);
    // One of the 11 presets is dropped, so "Disc" moves from index 10 to 9.
    ASSERT_EQ(read.size(), 10);
    EXPECT_EQ(read[8].name, "My HD");
    EXPECT_EQ(read[9].name, "Disc");
    EXPECT_EQ(read[9].videoBitRate, 19000000);
    EXPECT_EQ(read[9].frameRate, 25.0);
}

TEST_F(Presets, SettingsStoreRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // setPath affects only QSettings objects created after it, so it has to come before the store
    // is constructed.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    {
        // The inner scope destroys the store before the path is set back and before the temporary
        // folder is removed.
        ZSettingsManager store(QSettings::UserScope, "ZevraTests", "video-presets");
        saveUserVideoPresets(sampleList(), store);
        QVector<VideoEncoderPreset> read;
        loadUserVideoPresets(read, store);
        EXPECT_TRUE(samePresets(read, sampleList()));
        EXPECT_EQ(store.getInt("video/presets/usercount", -1), 3);
    }
    // The path is static to the whole process; left as it was, later tests would look for settings
    // in a folder that is gone.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

TEST_F(Presets, ExportFileAndImport)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("presets.xml");
    ASSERT_TRUE(exportUserVideoPresets(sampleList(), path));
    // The whole text is compared, so a change to sampleList, to the order of fields or to the
    // layout needs the reference file changed as well.
    QFile written(path), expected(QStringLiteral(ZEVRA_TEST_DATA "/video-presets-export.xml"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), QString::fromUtf8(expected.readAll()));

    QVector<VideoEncoderPreset> read;
    importUserVideoPresets(read, path);
    EXPECT_TRUE(samePresets(read, sampleList()));
    // A missing file gives the built-ins: the 11 presets imported just before are neither kept nor
    // merely cleared.
    importUserVideoPresets(read, dir.filePath("none.xml"));
    EXPECT_TRUE(samePresets(read, builtinVideoEncoderPresets()));

    // A folder that does not exist: nothing written, false.
    EXPECT_FALSE(exportUserVideoPresets(sampleList(), dir.filePath("no/such/folder/presets.xml")));
    // Looking for the first folder of the path shows that the export does not create missing
    // parents.
    EXPECT_FALSE(QFile::exists(dir.filePath("no")));
}
