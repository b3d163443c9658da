// The batch queue panel over real renders: a project of two 1 s ffmpeg clips queued through the
// panel, rendered on the GPU (llvmpipe under Xvfb) into an H.264 file that ffprobe reads back; a
// job that fails among them, its error shown in a real modal box.

#include "batch/BatchListWidget.h"
#include "batch/UIBatchManager.h"
#include "settings/ApplicationSettings.h"

#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "ZTempFolderManager.h"
#include "ZVideo.h"
#include "ZuiDialogSeam.h"
#include "camera/BlendedLayer.h"
#include "camera/ZProjection.h"
#include "encode/H264MovSettings.h"
#include "encode/VideoEncoderPreset.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/SceneSupport.h"
#include "project/PanoVideoDef.h"
#include "widgets/ZuiGroupBoxSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QListWidget>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

bool runTool(const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode() == 0;
}

// The frames of the first video stream, counted by decoding; -1 when ffprobe cannot read it.
int decodedFrames(const QString& path)
{
    QByteArray json;
    if (!runTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=nb_read_frames", "-of", "json", path},
                 &json))
        return -1;
    const QJsonArray streams = QJsonDocument::fromJson(json).object()["streams"].toArray();
    return streams.isEmpty() ? -1 : streams.first().toObject()["nb_read_frames"].toString().toInt();
}

// The renderer string of a real OpenGL context, as the start-up puts it into the settings.
QString glRendererName()
{
    QOpenGLContext context;
    if (!context.create())
        return QString();
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return QString();
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString text = QString::fromLatin1(name ? name : "");
    context.doneCurrent();
    return text;
}

QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(24, 24).toImage();
}

class BatchRender : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        clips = new QTemporaryDir;
        for (const char* name : {"left.mp4", "right.mp4"})
            ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x80:rate=30",
                                 "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264", clips->filePath(name)}))
                << "ffmpeg (scripts/install-deps.sh) failed";
        initVideoLibraries();
        // An NTSC preset keeps the clips' 30 fps; the built-in PAL ones encode at 25.
        VideoEncoderPreset ntsc = videoEncoderPresetList()[2];
        ntsc.standard = 0;
        ntsc.name = QStringLiteral("H.264 High NTSC");
        videoEncoderPresetList().append(ntsc);
    }
    static void TearDownTestSuite()
    {
        releaseVideoLibraries();
        delete clips;
        clips = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
        savedRoots = ZTempFolderManager::instance()->roots();
        ZTempFolderManager::instance()->setRoots({dir.path()});
        savedMovSettings = globalH264MovSettings;
        movSettings.setAsMp4Default = false;
        globalH264MovSettings = &movSettings;
        VideoKernelSettings kernelSettings = *VideoKernelSettings::current();
        kernelSettings.gpuEnabled = true;
        ASSERT_TRUE(VideoKernelSettings::publish(kernelSettings));

        settings.reset();
        settings.dataLocation = dir.filePath("data");
        settings.gpuRenderer = glRendererName();
        ASSERT_FALSE(settings.gpuRenderer.isEmpty()) << "no OpenGL context";
        settings.soundRenderDoneEnable = true;
        globalApplicationSettings = &settings;
        zuiSoundPlayer() = [this](const QString& file) { sounds << file; };

        panel = std::make_unique<UIBatchManager>();
        panel->resize(400, 600);
        panel->show();
        QObject::connect(panel->messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& t) { errors << t; });
        // Connected after the panel's own slot: the label as each device report left it.
        QObject::connect(panel->batchManager(), &BatchManager::updateRenderingDevice,
                         [this](const QString&) { labels << panel->labelRenderer->text(); });
    }
    void TearDown() override
    {
        panel.reset();
        zuiSoundPlayer() = savedPlayer;
        globalApplicationSettings = nullptr;
        globalH264MovSettings = savedMovSettings;
        ZTempFolderManager::instance()->setRoots(savedRoots);
        stopVideoKernel();
    }

    // A saved project of both clips side by side on an equirectangular panorama of the given
    // width, written to <name>.mp4; returns the project file.
    QString saveProject(const QString& name, int width = 128)
    {
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        QStringList videos;
        for (const char* clip : {"left.mp4", "right.mp4"}) {
            videos << folder + "/" + clip;
            EXPECT_TRUE(QFile::copy(clips->filePath(clip), videos.last()));
        }
        PanoVideoDef doc;
        EXPECT_EQ(doc.setVideos(videos), 0);
        PanoDef& ref = doc.getPanoDef();
        delete ref.projectionObject;
        ref.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        ref.cutting = 0;
        ref.blendMode = 2;
        BlendedLayer layer;
        const int w = doc.getSourceVideoFormat().width, h = doc.getSourceVideoFormat().height;
        for (int i = 0; i < videos.size(); ++i) {
            const QString picture = videos[i] + QStringLiteral(".jpg");
            QImage frame(w, h, QImage::Format_RGB888);
            frame.fill(Qt::gray);
            EXPECT_TRUE(frame.save(picture));
            records.push_back(makePicture(picture, w, h));
            ref.pictures.append(records.back().get());
            ref.cameras.append(scenetest::rectilinear(w, h, 150.0, 180.0 * i, 0.0));
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
            ref.stacks.append(QVector<int>{i});
        }
        ref.colors.resize(videos.size());
        ref.layers = {layer};
        ref.panoWidth = ref.optimalWidth = ref.nCols = width;
        ref.panoHeight = ref.optimalHeight = ref.nRows = width / 2;
        doc.outputType = 1;
        doc.setRenderBegin(0);
        doc.setRenderEnd(1000);
        doc.outputRules.framerateMode = 0;
        doc.outputRules.presets = {videoEncoderPresetList().size() - 1};
        doc.setOutputFile(folder + "/" + name);
        const QString path = folder + "/" + name + ".vvpj";
        EXPECT_TRUE(doc.saveProject(path)) << doc.lastSaveError.toStdString();
        return path;
    }

    bool showsIcon(int r, const char* icon) const
    {
        // The file's picture as a row shows it: at 24 x 24, the size of most of them.
        const QPixmap file{QString(QLatin1String(icon))};
        return iconImage(panel->listWidgetBatches->item(r)->icon()) ==
               file.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
    }
    int state(int r) const
    {
        const QVariant v = panel->listWidgetBatches->item(r)->data(Qt::UserRole);
        if (v.userType() == qMetaTypeId<UIBatchManager::InfoAddress>())
            return v.value<UIBatchManager::InfoAddress>().state;
        if (v.userType() == qMetaTypeId<UIBatchManager::InfoLog>())
            return v.value<UIBatchManager::InfoLog>().state;
        return -1;
    }

    void runUntil(const std::function<bool()>& done)
    {
        QElapsedTimer guard;
        guard.start();
        while (!done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_LT(guard.elapsed(), 300000) << "the render never ended";
        }
    }

    static QTemporaryDir* clips;
    QTemporaryDir dir;
    QStringList savedRoots;
    H264MovSettings movSettings;
    H264MovSettings* savedMovSettings = nullptr;
    ApplicationSettings settings;
    std::vector<std::unique_ptr<ImageDef>> records;
    std::unique_ptr<UIBatchManager> panel;
    QStringList sounds, errors, labels;
    // The process's sound player, put back when the test ends.
    const ZuiSoundPlayer savedPlayer = zuiSoundPlayer();
};

QTemporaryDir* BatchRender::clips = nullptr;

TEST_F(BatchRender, AQueuedProjectRendersOnTheGpuToItsReport)
{
    const QString file = saveProject("trip");
    QSignalSpy completions(panel.get(), &UIBatchManager::listCompleted);
    QSignalSpy plays(panel.get(), &UIBatchManager::play);

    panel->addProjectFile(file);
    ASSERT_EQ(panel->listWidgetBatches->count(), 1);
    const QString item = UIBatchManager::queueFolder() + QStringLiteral("000.vvpj");
    ASSERT_TRUE(QFileInfo::exists(item));
    EXPECT_EQ(panel->listWidgetBatches->item(0)->text(), QStringLiteral("trip.mp4"));
    EXPECT_TRUE(showsIcon(0, "UI:l_arrow.png"));
    EXPECT_EQ(state(0), 0);

    panel->toolButtonStart->click();
    EXPECT_TRUE(showsIcon(0, "UI:render.png"));
    EXPECT_EQ(state(0), 1);
    EXPECT_EQ(plays.count(), 1);
    panel->listWidgetBatches->setCurrentRow(0);
    runUntil([&] { return state(0) == 2; });

    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_TRUE(showsIcon(0, "UI:check_on.png"));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Rendering on ") + settings.gpuRenderer, QString()}));
    EXPECT_TRUE(panel->labelRenderer->text().isEmpty());
    const QString report = panel->listWidgetBatches->item(0)->data(Qt::UserRole).value<UIBatchManager::InfoLog>().log;
    EXPECT_TRUE(report.startsWith(QStringLiteral("Settings :"))) << report.toStdString();
    EXPECT_EQ(panel->textBrowser->toPlainText(), QStringLiteral("\n") + report);
    EXPECT_EQ(sounds, QStringList{QStringLiteral(":Sounds/notify.wav")});
    EXPECT_EQ(completions.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(item)) << "the runner removes the queue item";
    EXPECT_TRUE(QFileInfo::exists(file)) << "the user's project stays";
    EXPECT_EQ(decodedFrames(dir.filePath("trip/trip.mp4")), 30);
}

// Stop during the second of three real renders, then pause and resume the third.
TEST_F(BatchRender, StopPauseAndResumeReachTheRunningRender)
{
    QSignalSpy completions(panel.get(), &UIBatchManager::listCompleted);
    QSignalSpy pauses(panel.get(), &UIBatchManager::pause);
    QSignalSpy plays(panel.get(), &UIBatchManager::play);
    // Larger panoramas keep the later renders running while the test acts on them.
    for (const char* name : {"first", "second", "third"})
        panel->addProjectFile(saveProject(name, name == QLatin1String("first") ? 128 : 1024));
    ASSERT_EQ(panel->listWidgetBatches->count(), 3);
    const auto item = [](int n) { return UIBatchManager::queueFolder() + QStringLiteral("00%1.vvpj").arg(n); };

    panel->toolButtonStart->click();
    runUntil([&] { return state(1) == 1; });
    EXPECT_TRUE(showsIcon(0, "UI:check_on.png"));
    EXPECT_EQ(completions.count(), 0);
    panel->toolButtonStop->click();
    EXPECT_TRUE(showsIcon(1, "UI:stop.png"));
    EXPECT_EQ(state(1), 2);
    EXPECT_FALSE(QFileInfo::exists(item(1)));

    runUntil([&] { return state(2) == 1; });
    EXPECT_TRUE(showsIcon(2, "UI:render.png"));
    EXPECT_EQ(completions.count(), 0);
    panel->toolButtonPause->click();
    EXPECT_TRUE(showsIcon(2, "UI:pause.png"));
    EXPECT_EQ(state(2), 1);
    EXPECT_EQ(pauses.count(), 1);
    const int playsBefore = plays.count();
    panel->toolButtonStart->click();
    EXPECT_TRUE(showsIcon(2, "UI:render.png"));
    EXPECT_EQ(plays.count(), playsBefore + 1);

    runUntil([&] { return state(2) == 2; });
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_TRUE(showsIcon(2, "UI:check_on.png"));
    EXPECT_EQ(completions.count(), 1);
    EXPECT_EQ(sounds.size(), 2) << "the stopped render does not sound";
    EXPECT_EQ(decodedFrames(dir.filePath("third/third.mp4")), 30);
    EXPECT_LT(decodedFrames(dir.filePath("second/second.mp4")), 30);
    EXPECT_TRUE(QDir(UIBatchManager::queueFolder()).entryList({"*.vvpj"}, QDir::Files).isEmpty());
}

// Three copies of a project queued, then a clip of the middle one replaced by a text file: its
// error is shown in a real modal box, the way the window shows the queue's errors, and the box is
// answered only once the third job has rendered inside the box's own event loop. The failed row's
// log holds that error, which names the user's project, the clip and the loader's reason; the
// other jobs render, and the rows tell the copies apart.
TEST_F(BatchRender, AFailingJobIsNamedAndLoggedWhileItsBoxWaits)
{
    const QStringList names = {"first", "second", "third"};
    QStringList projects;
    for (const QString& name : names) {
        projects << saveProject(name);
        ASSERT_TRUE(panel->addProjectFile(projects.last())) << errors.join('\n').toStdString();
    }
    ASSERT_EQ(panel->listWidgetBatches->count(), 3);
    const QString clip = dir.filePath("second/right.mp4");
    {
        QFile text(clip);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write("not a video\n");
    }
    // What the loader says of that clip now.
    PanoVideoDef reference;
    ASSERT_NE(reference.loadProject(projects[1]), 1);
    const QString reason = reference.lastLoadError;
    ASSERT_TRUE(reason.contains(clip)) << reason.toStdString();

    // The error display of the window: a modal box through the dialog seam's own implementation.
    QObject::connect(panel->messageConnector(), &ZMessageConnector::errorMessage, panel.get(), [this](const QString& text) {
        zui::MessageBoxRequest box;
        box.parent = panel.get();
        box.icon = QMessageBox::Critical;
        box.title = QStringLiteral("Error message");
        box.text = text;
        box.buttons = QMessageBox::Ok;
        zui::messageBox(box);
    });
    QStringList shown;
    bool thirdEndedInsideTheBox = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (state(2) != 2)
            return;   // the queue goes on while the box waits
        thirdEndedInsideTheBox = true;
        shown << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(10);

    panel->toolButtonStart->click();
    runUntil([&] { return state(2) == 2 && !QApplication::activeModalWidget(); });
    answer.stop();

    EXPECT_TRUE(thirdEndedInsideTheBox);
    ASSERT_EQ(shown.size(), 1) << errors.join('\n').toStdString();
    const QString box = shown.first();
    EXPECT_TRUE(box.contains(projects[1])) << box.toStdString();
    EXPECT_TRUE(box.contains(reason)) << box.toStdString();
    EXPECT_FALSE(box.contains(UIBatchManager::queueFolder())) << box.toStdString();
    EXPECT_EQ(errors, QStringList{box});
    EXPECT_TRUE(showsIcon(1, "UI:warning.png"));
    const QString log = panel->listWidgetBatches->item(1)->data(Qt::UserRole).value<UIBatchManager::InfoLog>().log;
    EXPECT_EQ(log, box);
    for (int r : {0, 2}) {
        EXPECT_TRUE(showsIcon(r, "UI:check_on.png")) << r;
        EXPECT_EQ(decodedFrames(dir.filePath(names[r] + "/" + names[r] + ".mp4")), 30) << r;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("second/second.mp4")));
    // Each row's tip names its project and its output.
    for (int r = 0; r < 3; ++r) {
        const QString tip = panel->listWidgetBatches->item(r)->toolTip();
        EXPECT_TRUE(tip.contains(projects[r])) << tip.toStdString();
        EXPECT_TRUE(tip.contains(dir.filePath(names[r] + "/" + names[r]))) << tip.toStdString();
        EXPECT_EQ(panel->listWidgetBatches->item(r)->text(), names[r] + ".mp4");
    }
    EXPECT_TRUE(QDir(UIBatchManager::queueFolder()).entryList({"*.vvpj"}, QDir::Files).isEmpty());
}

} // namespace
