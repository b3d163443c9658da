// The motion synchronisation on clips whose container's figures are not those of their pictures
// (H.264 in AVI with and without reordered frames, MPEG-2 in a program stream), read through the
// job's own decoder factory: every clip is read to its end without a failure.

#include "jobs/PanoVideo.h"

#include "VideoKernel.h"
#include "ZVideo.h"
#include "project/PanoVideoDef.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kRig = QDir::cleanPath(QStringLiteral(ZEVRA_TEST_DATA "/../../../samples/video/rig"));

bool ffmpeg(const QStringList& args, QString* error)
{
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y"} + args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        *error = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

TEST(VisualSyncClips, EveryClipIsReadToItsEnd)
{
    struct Kind
    {
        const char* name;
        const char* extension;
        QStringList codec;
    };
    const Kind kinds[] = {
        {"H.264 in AVI", "avi", {"-c", "copy"}},
        {"H.264 without B-frames in AVI", "avi", {"-c:v", "libx264", "-bf", "0", "-c:a", "copy"}},
        {"MPEG-2 program stream", "mpg", {"-c:v", "mpeg2video", "-q:v", "2", "-c:a", "mp2"}},
    };
    initVideoLibraries();
    initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
    PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Two of the rig's cameras, 2 s from the start (the second 7 frames later).
        QStringList clips;
        QMap<QString, int> delays;
        for (int i : {1, 2}) {
            const QString clip = dir.filePath(QStringLiteral("rig%1.%2").arg(i).arg(kind.extension));
            QString error;
            ASSERT_TRUE(ffmpeg(QStringList{"-i", kRig + QStringLiteral("/rig%1.mp4").arg(i), "-t", "2"} + kind.codec
                                   + QStringList{clip},
                               &error))
                << error.toStdString();
            clips << clip;
            delays.insert(clip, 0);
        }
        // Beside an MP4 of the rig the clip is one of the same rate.
        {
            const QString mp4 = dir.filePath(QStringLiteral("rig3.mp4"));
            ASSERT_TRUE(QFile::copy(kRig + QStringLiteral("/rig3.mp4"), mp4));
            PanoVideoDef mixed;
            QStringList both{clips.first(), mp4};
            QString refused;
            EXPECT_EQ(mixed.setVideos(both, &refused), PanoVideoDef::SetVideoDone) << refused.toStdString();
        }
        PanoVideoDef source;
        QStringList list = clips;
        ASSERT_EQ(source.setVideos(list), PanoVideoDef::SetVideoDone);
        for (const QString& clip : clips)
            EXPECT_EQ(source.getVideoSet().videos.value(clip).fps, 30.0f) << clip.toStdString();
        source.setSelectionBegin(0);
        source.setSelectionEnd(2000);
        PanoVideo job(&source, nullptr);
        QStringList errors;
        QObject::connect(job.messageConnector(), &ZMessageConnector::errorMessage,
                         [&errors](const QString& t) { errors << t; });
        int computed = 0;
        QObject::connect(&job, &PanoVideo::dtComputed, [&computed](QVariant, bool) { ++computed; });
        job.prepareVisualSync(delays);
        job.start();
        ASSERT_TRUE(job.waitFinished());
        QCoreApplication::processEvents();
        EXPECT_EQ(errors, QStringList());
        EXPECT_FALSE(job.lastRunFailed());
        EXPECT_EQ(computed, 1);
    }
    PanoVideo::setRendererFactory({});
    stopVideoKernel();
    releaseVideoLibraries();
}

} // namespace
