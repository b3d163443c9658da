// Start and end of the video library.

#include "ZVideo.h"

#include "ZImageLibrary.h"
#include "ZTempFolderManager.h"
#include "encode/H264MovSettings.h"
#include "encode/VideoEncoderPreset.h"
#include "encode/VideoOutputRules.h"
#include "players/LibVlcSettings.h"

#include "ZCodecPresets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(VideoLibrary, StartOnceAndRelease)
{
    // Begins from a released library whatever ran before in this process; the second test shows
    // that a release without a start is harmless to the image library.
    releaseVideoLibraries();
    ASSERT_FALSE(videoLibrariesReady());
    // A foreign value, so that the check below proves the start overwrites the variable and does
    // not merely fill it when unset.
    qputenv("VLC_PLUGIN_PATH", "/elsewhere");

    initVideoLibraries();
    ASSERT_TRUE(videoLibrariesReady());
    EXPECT_EQ(qgetenv("VLC_PLUGIN_PATH"), "vlc/plugins");
    EXPECT_TRUE(QFile::exists(":/UI/video_play.png"));
    EXPECT_NE(imageIOContext().kernel, nullptr);
    ASSERT_NE(globalLibVlcSettings, nullptr);
    ASSERT_NE(globalH264MovSettings, nullptr);
    ASSERT_NE(defaultVideoOutputRules, nullptr);
    EXPECT_TRUE(*defaultVideoOutputRules == VideoOutputRules());
    EXPECT_EQ(globalH264MovSettings->videoBufferSize, 268435456);
    EXPECT_EQ(userCodecPresetList().size(), 8);
    EXPECT_EQ(videoEncoderPresetList().size(), builtinVideoEncoderPresetCount);

    // A second start changes nothing.
    LibVlcSettings* const vlc = globalLibVlcSettings;
    // Serves as a mark: together with the unchanged pointer above, a value still false after the
    // second start shows that the settings were not built again.
    globalH264MovSettings->setAsMp4Default = false;
    initVideoLibraries();
    EXPECT_EQ(globalLibVlcSettings, vlc);
    EXPECT_FALSE(globalH264MovSettings->setAsMp4Default);
    EXPECT_EQ(userCodecPresetList().size(), 8);

    releaseVideoLibraries();
    EXPECT_FALSE(videoLibrariesReady());
    EXPECT_EQ(globalLibVlcSettings, nullptr);
    EXPECT_EQ(globalH264MovSettings, nullptr);
    EXPECT_EQ(defaultVideoOutputRules, nullptr);
    EXPECT_TRUE(videoEncoderPresetList().isEmpty());
    EXPECT_EQ(userCodecPresetList().size(), 0);
    EXPECT_EQ(imageIOContext().kernel, nullptr);

    // Started again after a release, it builds everything anew.
    initVideoLibraries();
    EXPECT_EQ(videoEncoderPresetList().size(), builtinVideoEncoderPresetCount);
    releaseVideoLibraries();
}

// Follows the references to the image library. The caller takes one, and a release without a start
// must leave it at one. The start makes it two, the first release one, and the repeated release
// must not take the caller's. Only exitImageIO brings it to zero and clears the kernel.
TEST(VideoLibrary, ReleaseDropsOnlyItsOwnImageReference)
{
    initImageIO();
    releaseVideoLibraries(); // never started: the caller's image library stays
    EXPECT_NE(imageIOContext().kernel, nullptr);
    initVideoLibraries();
    releaseVideoLibraries();
    releaseVideoLibraries();
    EXPECT_NE(imageIOContext().kernel, nullptr);
    exitImageIO();
    EXPECT_EQ(imageIOContext().kernel, nullptr);
}

TEST(VideoLibrary, CodecPresetLoadClearsThisProcessLeftovers)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ZTempFolderManager* manager = ZTempFolderManager::instance();
    // The manager is shared by the whole process, so its roots are kept here and put back right
    // after the load, before the results are checked.
    const QStringList roots = manager->roots();
    manager->setRoots({root.path()});
    // The folder name is the base name, this process's id and a number, such as base.1234.77 for
    // process 1234, so it looks like one this process left behind.
    const QString leftover = QStringLiteral("%1.%2.77").arg(manager->baseName()).arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(QDir(root.path()).mkpath(leftover));
    QFile stale(root.filePath(leftover + "/3"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    // Read-only, so the removal has to cope with a file that lacks write permission.
    QFile::setPermissions(stale.fileName(), QFileDevice::ReadOwner);

    // Emptied first, so that the eight presets counted below come from this load alone; index 7 is
    // then the last of them.
    userCodecPresetList().clear();
    loadCodecPresetList();
    manager->setRoots(roots);
    EXPECT_EQ(userCodecPresetList().size(), 8);
    EXPECT_EQ(userCodecPresetList().indexOf("BD H.264 High Resolution"), 7);
    EXPECT_FALSE(QFile::exists(stale.fileName()));
    userCodecPresetList().clear();
}

// GoogleTest runs suites whose name ends in DeathTest before the others, although this one stands
// last.
TEST(VideoLibraryDeathTest, MissingCodecEndsTheProcess)
{
    // The threadsafe style runs the test program anew for the child instead of going on from a
    // bare fork. The invented encoder is added in that child only, so this process's list stays as
    // it was and the check after the death finds nothing missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            videoLibraryRequiredCodecs().push_back({CodecComponent::Encoder, "no-such-encoder"});
            initVideoLibraries();
        },
        "McRegistry::scanFolder\\(\\) failed");
    EXPECT_TRUE(missingCodecComponents(requiredCodecComponents()).empty());
    // Only the names that are not found come back: h264 is left out and nonesuch remains.
    EXPECT_EQ(missingCodecComponents({{CodecComponent::Decoder, "h264"}, {CodecComponent::Decoder, "nonesuch"}}),
              std::vector<std::string>{"nonesuch"});
}
