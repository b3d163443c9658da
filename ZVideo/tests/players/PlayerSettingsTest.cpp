// The H.264-into-MOV writer settings (read only) and the libvlc settings (saved and loaded).

#include "encode/H264MovSettings.h"
#include "players/LibVlcSettings.h"

#include "ZSettingsManager.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Both tests run on an empty settings store in a temporary directory, so defaults show through and
// the user's own settings stay untouched. SetUp redirects QSettings and then opens the store. Each
// test loads and saves records through it and looks at the stored keys through a second QSettings
// of the same names. The process-wide records are the fallback for keys the store lacks; tests
// point them at locals, and TearDown clears them.
class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The path counts only for QSettings objects made after this call, so it comes before the
        // store is opened.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        store.reset(new ZSettingsManager(QSettings::UserScope, "ZevraTests", "video-settings"));
    }
    void TearDown() override
    {
        // Closed while the temporary directory still exists, because QSettings writes pending
        // changes when it is destroyed.
        store.reset();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        // The tests leave the addresses of their own locals here, which are gone by now; a later
        // load must not follow them.
        globalH264MovSettings = nullptr;
        globalLibVlcSettings = nullptr;
    }
    QTemporaryDir dir;
    std::unique_ptr<ZSettingsManager> store;
};

} // namespace

TEST_F(SettingsStore, H264MovSettingsAreReadNeverWritten)
{
    H264MovSettings s;
    s.load(*store);
    EXPECT_EQ(s.videoBufferSize, 268435456);
    EXPECT_EQ(s.videoChunkSize, 4194304);
    EXPECT_EQ(s.audioBufferSize, 1048576);
    EXPECT_EQ(s.audioChunkSize, 65536);
    EXPECT_TRUE(s.setAsMp4Default);

    store->setValue("h264MOV/setAsMp4Default", false);
    store->setValue("h264MOV/videoChunkSize", 1024);
    H264MovSettings global;
    global.audioChunkSize = 77;
    globalH264MovSettings = &global;
    H264MovSettings read;
    read.load(*store);
    // Stored keys win over the process-wide record, and a key that is not stored keeps that
    // record's value, here 77.
    EXPECT_FALSE(read.setAsMp4Default);
    EXPECT_EQ(read.videoChunkSize, 1024);
    EXPECT_EQ(read.audioChunkSize, 77) << "starts from the process-wide record";

    QSettings raw(QSettings::UserScope, "ZevraTests", "video-settings");
    // Just the two keys set above; save() must add none and remove none.
    const QStringList before = raw.allKeys();
    read.save(*store);
    raw.sync();
    EXPECT_EQ(raw.allKeys(), before);
}

TEST_F(SettingsStore, LibVlcSettingsRoundTrip)
{
    LibVlcSettings global;
    global.useCustomInstanceArguments = true;
    global.customMediaOptions = ":no-audio";
    globalLibVlcSettings = &global;
    LibVlcSettings fresh;
    fresh.load(*store);
    EXPECT_FALSE(fresh.hardwareDecoding);
    EXPECT_TRUE(fresh.useCustomInstanceArguments);
    EXPECT_EQ(fresh.customMediaOptions, ":no-audio");

    LibVlcSettings edited;
    edited.hardwareDecoding = true;
    edited.disableAudio = true;
    edited.customInstanceArguments = "--verbose=2,--no-osd";
    edited.customMediaOptions = ":avcodec-threads=2";
    edited.useCustomInstanceArguments = true;
    edited.save(*store);
    QSettings raw(QSettings::UserScope, "ZevraTests", "video-settings");
    raw.sync();
    // Four of the five edited fields are stored; the switch for custom arguments is left out, even
    // though it is true here.
    EXPECT_EQ(raw.allKeys().size(), 4);
    EXPECT_FALSE(raw.contains("vlc/useCustomInstanceArguments"));

    // The opposite of what was edited, so the false read back below can only come from the
    // process-wide record.
    global.useCustomInstanceArguments = false;
    LibVlcSettings back;
    back.load(*store);
    EXPECT_TRUE(back.hardwareDecoding);
    EXPECT_TRUE(back.disableAudio);
    EXPECT_EQ(back.customInstanceArguments, "--verbose=2,--no-osd");
    EXPECT_EQ(back.customMediaOptions, ":avcodec-threads=2");
    EXPECT_FALSE(back.useCustomInstanceArguments);
}
