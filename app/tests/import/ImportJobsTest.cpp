// The import jobs of the "Import all Vexans" dialog over a temporary card found through a fake
// mount table: recording 100_0001 in three ffmpeg chapters and recording 100_0002 in four, the
// copies and merges the checks give, the refused destinations, progress bars in both trees,
// Cancel in the middle of the jobs and closing with jobs running, and what the shown dialog
// tells of clips that were not imported.

#include "import/CameraMedia.h"
#include "import/UIImportFromConnectedVexans.h"

#include "app/tests/ChapterClips.h"
#include "app/tests/DefaultTheme.h"

#include "FileTransfer.h"
#include "testing/PlainFileAccess.h"
#include "testing/SmallVolume.h"
#include "testing/TestSupport.h"
#include "ZuiDialogSeam.h"
#include "widgets/ZuiProgressBar.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include <unistd.h>

namespace {

QByteArray bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ImportJobs : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        clips = new QTemporaryDir;
        ok = clips->isValid() && chapters::make(clips->path(), "ch%d.mp4");
    }
    static void TearDownTestSuite()
    {
        delete clips;
        clips = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(ok) << "ffmpeg (scripts/install-deps.sh) failed";
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.filePath("card1/DCIM/100VEXAN");
        QDir().mkpath(folder);
        const QStringList names = {"VEXN0001.MP4", "VX010001.MP4", "VX020001.MP4",
                                   "VEXN0002.MP4", "VX010002.MP4", "VX020002.MP4", "VX030002.MP4"};
        for (int i = 0; i < names.size(); ++i)
            ASSERT_TRUE(QFile::copy(clips->filePath(QStringLiteral("ch%1.mp4").arg(i < 3 ? i : (i - 3) % 3)),
                                    folder + "/" + names[i]));
        QFile table(dir.filePath("mtab"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("/dev/sdx " + QFile::encodeName(dir.filePath("card1")) + " vfat rw 0 0\n");
        table.close();
        setMountTablePath(table.fileName());
        // The box that names the clips not imported is answered here.
        zui::setMessageBoxHandler([this](const zui::MessageBoxRequest& r) {
            boxes << r;
            return QMessageBox::Ok;
        });

        theme = std::make_unique<DefaultTheme>();
        dialog = std::make_unique<UIImportFromConnectedVexans>();
        dialog->form().lineEditDestinationFolder->setText(dir.filePath("out"));
        QObject::connect(dialog->messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& t) { errors << t; });
        ASSERT_EQ(dialog->media().count(), 7);
    }
    void TearDown() override
    {
        UIImportFromConnectedVexans::setJobStartHook({});
        dialog.reset();
        theme.reset();
        zui::setMessageBoxHandler({});
        setMountTablePath(QString());
    }

    // Rebuilds the dialog over a second card holding the chapter clips ch<n>.mp4 at the given
    // paths under its DCIM folder.
    void openCard(const QList<QPair<int, QString>>& clipsAt)
    {
        dialog.reset();
        const QString card = dir.filePath("card2/DCIM/");
        for (const auto& c : clipsAt) {
            QDir().mkpath(QFileInfo(card + c.second).path());
            ASSERT_TRUE(QFile::copy(clips->filePath(QStringLiteral("ch%1.mp4").arg(c.first)), card + c.second));
        }
        QFile table(dir.filePath("mtab"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("/dev/sdy " + QFile::encodeName(dir.filePath("card2")) + " vfat rw 0 0\n");
        table.close();
        dialog = std::make_unique<UIImportFromConnectedVexans>();
        dialog->form().lineEditDestinationFolder->setText(dir.filePath("out"));
        QObject::connect(dialog->messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& t) { errors << t; });
        ASSERT_EQ(dialog->media().count(), clipsAt.size());
    }
    QTreeWidget* cameras() const { return dialog->form().treeVideosCameras; }
    // Chapter c of recording r (0: 100_0001, 1: 100_0002) in the camera tree.
    QTreeWidgetItem* chapter(int r, int c) const { return cameras()->topLevelItem(0)->child(r)->child(c); }
    void check(const QList<QTreeWidgetItem*>& rows)
    {
        for (QTreeWidgetItem* row : rows) {
            row->setCheckState(0, Qt::Checked);
            dialog->onUpdateChecks(row, 0);
        }
    }
    void setMerging(bool on)
    {
        dialog->form().checkBoxMergeChapters->setChecked(on);
        dialog->updateUI();
    }
    void import()
    {
        dialog->form().pushButtonImport->click();
        waitIdle();
    }
    void waitIdle()
    {
        QElapsedTimer guard;
        guard.start();
        while (!dialog->transfers().isEmpty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_LT(guard.elapsed(), 60000) << "the jobs never ended";
        }
    }
    QString out(const QString& name) const { return dir.filePath("out/" + name); }
    QStringList written() const
    {
        return QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    static ZuiProgressBar* bar(QTreeWidgetItem* row)
    {
        return qobject_cast<ZuiProgressBar*>(row->treeWidget()->itemWidget(row, 7));
    }

    static QTemporaryDir* clips;
    static bool ok;
    QTemporaryDir dir;
    std::unique_ptr<DefaultTheme> theme;
    std::unique_ptr<UIImportFromConnectedVexans> dialog;
    QStringList errors;
    QList<zui::MessageBoxRequest> boxes;
};

QTemporaryDir* ImportJobs::clips = nullptr;
bool ImportJobs::ok = false;

TEST_F(ImportJobs, ARunOfCheckedChaptersIsMergedIntoOneFile)
{
    setMerging(true);
    check({chapter(0, 0), chapter(0, 1), chapter(0, 2)});
    dialog->form().pushButtonImport->click();
    ASSERT_EQ(dialog->transfers().size(), 1) << "one job for the whole run";
    EXPECT_FALSE(dialog->form().pushButtonImport->isEnabled());
    EXPECT_TRUE(dialog->form().pushButtonCancel->isEnabled());
    EXPECT_EQ(cameras()->topLevelItem(0)->child(0)->text(7), QStringLiteral("Expand to see import progresses"));
    for (int c = 0; c < 3; ++c) {
        EXPECT_NE(bar(chapter(0, c)), nullptr) << c;
        EXPECT_NE(bar(dialog->twinOf(chapter(0, c))), nullptr) << "the twin shows the progress too";
    }
    waitIdle();
    EXPECT_TRUE(dialog->form().pushButtonImport->isEnabled());
    EXPECT_FALSE(dialog->form().pushButtonCancel->isEnabled());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(written(), QStringList{"Cam1_Merge_0-1-2_100_0001.MOV"});
    const chapters::Probe merged = chapters::probe(out("Cam1_Merge_0-1-2_100_0001.MOV"));
    EXPECT_EQ(merged.frames, 90);
    EXPECT_EQ(merged.streams, (QStringList{"video", "audio"}));
    EXPECT_EQ(bar(chapter(0, 1))->value(), 1000) << "the bar ends full";

    EXPECT_TRUE(boxes.isEmpty());

    // The same rows again: refused because the file exists, and told.
    import();
    EXPECT_EQ(errors, QStringList{"Cannot overwrite file " + out("Cam1_Merge_0-1-2_100_0001.MOV")});
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text.count(" - Cannot overwrite file " + out("Cam1_Merge_0-1-2_100_0001.MOV")), 3)
        << "each chapter of the merge: " << boxes[0].text.toStdString();
}

// A card whose file system shows the names in lower case: every clip keeps its recording, its
// shot and a destination of its own, and all of them are imported side by side.
TEST_F(ImportJobs, LowerCaseNamesKeepTheirRecordingsShotsAndNames)
{
    openCard({{0, "100VEXAN/vexn0001.mp4"}, {1, "100VEXAN/vexn0002.mp4"}, {2, "101vexan/VEXN0001.MP4"}});
    if (HasFatalFailure())
        return;

    EXPECT_EQ(dialog->form().treeVideosSequences->topLevelItemCount(), 3) << "one shot per recording";
    QTreeWidgetItem* camera = cameras()->topLevelItem(0);
    ASSERT_EQ(camera->childCount(), 3);
    QStringList names;
    for (int r = 0; r < camera->childCount(); ++r)
        names << dialog->itemDestination(camera->child(r));
    EXPECT_EQ(names, (QStringList{"Cam1_100_0001.MP4", "Cam1_100_0002.MP4", "Cam1_101_0001.MP4"}));

    check({camera});
    import();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(written(), names);
    EXPECT_EQ(bytes(out("Cam1_100_0002.MP4")), bytes(clips->filePath("ch1.mp4")));
}

// A card whose file system tells letter cases apart, holding 100VEXAN/VEXN0001.MP4 with its
// second chapter and 100vexan/vexn0001.mp4: the key rule gives both first chapters the key
// 100_0001, yet the later one is a recording and a shot of its own with a name of its own, so
// both are imported, neither over the other, and it is never merged into the other recording.
TEST_F(ImportJobs, NamesDifferingInLetterCaseOnlyGetDistinctDestinations)
{
    openCard({{0, "100VEXAN/VEXN0001.MP4"}, {1, "100VEXAN/VX010001.MP4"}, {2, "100vexan/vexn0001.mp4"}});
    if (HasFatalFailure())
        return;
    EXPECT_EQ(dialog->form().treeVideosSequences->topLevelItemCount(), 2) << "one shot per recording";
    QTreeWidgetItem* camera = cameras()->topLevelItem(0);
    ASSERT_EQ(camera->childCount(), 2);
    ASSERT_EQ(camera->child(0)->childCount(), 2) << "the later namesake is no chapter of the first recording";
    const QList<QTreeWidgetItem*> rows{chapter(0, 0), chapter(0, 1), camera->child(1)};
    const auto destinations = [&] {
        QStringList names;
        for (QTreeWidgetItem* row : rows)
            names << dialog->itemDestination(row);
        return names;
    };
    EXPECT_EQ(destinations(), (QStringList{"Cam1_Part1_100_0001.MP4", "Cam1_Part2_100_0001.MP4", "Cam1_100_0001-2.MP4"}));
    EXPECT_EQ(dialog->itemDestination(dialog->twinOf(rows[2])), QStringLiteral("Seq2_Cam1_100_0001-2.MP4"));

    check({camera});
    import();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(written(), (QStringList{"Cam1_100_0001-2.MP4", "Cam1_Part1_100_0001.MP4", "Cam1_Part2_100_0001.MP4"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bytes(out(destinations()[i])), bytes(clips->filePath(QStringLiteral("ch%1.mp4").arg(i)))) << i;

    // Merging on, into another folder: the two chapters make one file, the namesake stays a copy.
    dialog->form().lineEditDestinationFolder->setText(dir.filePath("out/merged"));
    setMerging(true);
    import();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(QDir(dir.filePath("out/merged")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"Cam1_100_0001-2.MP4", "Cam1_Merge_0-1_100_0001.MOV"}));
    EXPECT_EQ(chapters::probe(out("merged/Cam1_Merge_0-1_100_0001.MOV")).frames, 60);
    EXPECT_EQ(bytes(out("merged/Cam1_100_0001-2.MP4")), bytes(clips->filePath("ch2.mp4")));
}

// A recording whose second chapter has no sound is not merged (its pictures would get the third
// chapter's sound): its rows and the box say why, naming the chapter, and no file is written.
TEST_F(ImportJobs, ChaptersWhoseSoundDiffersAreNotMerged)
{
    const QString silent = clips->filePath("ch9.mp4");
    if (!QFile::exists(silent))
        ASSERT_TRUE(chapters::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
                                             "-t", "1", "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", silent}));
    ASSERT_EQ(chapters::probe(silent).streams, QStringList{"video"});
    openCard({{0, "100VEXAN/VEXN0003.MP4"}, {9, "100VEXAN/VX010003.MP4"}, {2, "100VEXAN/VX020003.MP4"}});
    if (HasFatalFailure())
        return;
    setMerging(true);
    const QList<QTreeWidgetItem*> rows{chapter(0, 0), chapter(0, 1), chapter(0, 2)};
    check(rows);
    import();
    const QString reason = "These files do not seems mergeable:\n- 'VX010003.MP4' has no sound track, unlike 'VEXN0003.MP4'";
    EXPECT_EQ(errors.join(" | ").toStdString(), reason.toStdString());
    EXPECT_EQ(written().join(", ").toStdString(), "");
    ASSERT_EQ(boxes.size(), 1);
    for (QTreeWidgetItem* row : rows) {
        EXPECT_EQ(row->text(7).toStdString(), "Not imported: These files do not seems mergeable:");
        EXPECT_EQ(row->toolTip(7).toStdString(), reason.toStdString());
        // The box keeps one line a clip: the reason's lines are joined.
        EXPECT_TRUE(boxes[0].text.contains(dialog->cameraItems().value(row)->path() + " - "
                                           + QString(reason).replace('\n', "; ")))
            << boxes[0].text.toStdString();
    }
}

TEST_F(ImportJobs, ChecksGiveCopiesAndMerges)
{
    struct Case
    {
        bool merging;
        QList<std::pair<int, int>> checked;
        QStringList files;
    };
    const std::vector<Case> cases = {
        {true, {{0, 1}}, {"Cam1_Merge_1_100_0001.MOV"}},
        {true, {{1, 0}, {1, 1}, {1, 3}}, {"Cam1_Merge_0-1_100_0002.MOV", "Cam1_Merge_3_100_0002.MOV"}},
        {false, {{0, 0}, {0, 2}, {1, 1}, {1, 2}},
         {"Cam1_Part1_100_0001.MP4", "Cam1_Part2_100_0002.MP4", "Cam1_Part3_100_0001.MP4",
          "Cam1_Part3_100_0002.MP4"}},
    };
    for (const Case& c : cases) {
        QDir(dir.filePath("out")).removeRecursively();
        dialog->onSelectAll(); // not the select action: clears every check
        setMerging(c.merging);
        QList<QTreeWidgetItem*> rows;
        for (const auto& rc : c.checked)
            rows << chapter(rc.first, rc.second);
        check(rows);
        dialog->form().pushButtonImport->click();
        EXPECT_EQ(dialog->transfers().isEmpty(), c.checked.isEmpty());
        waitIdle();
        EXPECT_EQ(written(), c.files) << c.files.join(' ').toStdString();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(bytes(out("Cam1_Part3_100_0001.MP4")), bytes(clips->filePath("ch2.mp4"))) << "copied byte for byte";
    EXPECT_TRUE(dialog->form().pushButtonImport->isEnabled());

    // Nothing checked: nothing starts and the buttons stay.
    dialog->onSelectAll();
    dialog->form().pushButtonImport->click();
    EXPECT_TRUE(dialog->transfers().isEmpty());
    EXPECT_TRUE(dialog->form().pushButtonImport->isEnabled());
    EXPECT_FALSE(dialog->form().pushButtonCancel->isEnabled());
}

TEST_F(ImportJobs, TheSequenceViewImportsTheSameFilesUnderItsNames)
{
    setMerging(false);
    check({chapter(0, 0)});
    dialog->form().radioButtonSequence->setChecked(true);
    dialog->on_radioButtonSequence_released();
    QTreeWidgetItem* twin = dialog->twinOf(chapter(0, 0));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->checkState(0), Qt::Checked);
    const QString expected = dialog->itemDestination(twin);
    import();
    EXPECT_EQ(written(), QStringList{expected});
    EXPECT_TRUE(expected.startsWith("Seq")) << expected.toStdString();
    EXPECT_EQ(bytes(out(expected)), bytes(clips->filePath("ch0.mp4")));
}

TEST_F(ImportJobs, RefusedDestinationsSkipOnlyTheirRow)
{
    setMerging(false);
    check({chapter(0, 0), chapter(0, 1)});
    QDir().mkpath(dir.filePath("out"));
    {
        QFile existing(out("Cam1_Part1_100_0001.MP4"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
    }
    import();
    EXPECT_EQ(errors, QStringList{"Cannot overwrite file " + out("Cam1_Part1_100_0001.MP4")});
    EXPECT_EQ(bytes(out("Cam1_Part1_100_0001.MP4")), QByteArray("mine"));
    EXPECT_EQ(bytes(out("Cam1_Part2_100_0001.MP4")), bytes(clips->filePath("ch1.mp4")));
    EXPECT_EQ(boxes.size(), 1) << "the refusal is told once the copy of the other row has ended";

    // A folder that cannot be made, and one that cannot be written (root may write anywhere:
    // a file stands where the folder should be, then a read-only folder).
    errors.clear();
    {
        QFile blocker(dir.filePath("blocked"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    dialog->form().lineEditDestinationFolder->setText(dir.filePath("blocked/sub"));
    import();
    EXPECT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors.value(0).startsWith("Could not create directory : " + dir.filePath("blocked/sub")))
        << errors.value(0).toStdString();
    EXPECT_TRUE(dialog->form().pushButtonImport->isEnabled()) << "nothing started";

    if (getuid() != 0) {
        errors.clear();
        QDir().mkpath(dir.filePath("readonly"));
        QFile::setPermissions(dir.filePath("readonly"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        dialog->form().lineEditDestinationFolder->setText(dir.filePath("readonly"));
        import();
        EXPECT_EQ(errors.value(0), "Could not write files to directory : " + dir.filePath("readonly"));
        QFile::setPermissions(dir.filePath("readonly"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                            | QFileDevice::ExeOwner);
    }
}

TEST_F(ImportJobs, CancelStopsEveryJobAndLeavesNoFinalFile)
{
    // Each job holds after its first step until it is asked to stop.
    UIImportFromConnectedVexans::setJobStartHook([](FileTransfer* job) {
        QObject::connect(
            job, &FileTransfer::transferProgress, job,
            [job] {
                while (!job->isAbortRequested())
                    QThread::yieldCurrentThread();
            },
            Qt::DirectConnection);
    });
    setMerging(true);
    check({chapter(0, 0), chapter(0, 1), chapter(0, 2), chapter(1, 3)});
    dialog->form().pushButtonImport->click();
    ASSERT_EQ(dialog->transfers().size(), 2) << "a merge and a copy at the same time";
    QElapsedTimer guard;
    guard.start();
    while (!(bar(chapter(0, 0))->value() > 0 && bar(chapter(1, 3))->value() > 0)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_LT(guard.elapsed(), 60000);
    }
    dialog->form().pushButtonCancel->click();
    EXPECT_TRUE(dialog->transfers().isEmpty());
    EXPECT_TRUE(dialog->form().pushButtonImport->isEnabled());
    EXPECT_FALSE(dialog->form().pushButtonCancel->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(written().isEmpty()) << written().join(' ').toStdString();

    // Nothing stands in the way of importing them again.
    UIImportFromConnectedVexans::setJobStartHook({});
    import();
    EXPECT_EQ(written(), (QStringList{"Cam1_Merge_0-1-2_100_0001.MOV", "Cam1_Merge_3_100_0002.MOV"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(ImportJobs, ClosingWithJobsAsksAndTheDialogWaitsForThem)
{
    int asked = 0;
    QMessageBox::StandardButton answer = QMessageBox::No;
    zui::setMessageBoxHandler([&](const zui::MessageBoxRequest& r) {
        ++asked;
        EXPECT_EQ(r.title, QStringLiteral("Close Confirmation?"));
        EXPECT_EQ(r.text, QStringLiteral("Some transfers are not completed and will be aborted.\nAre you sure you "
                                         "want to exit?"));
        EXPECT_EQ(r.buttons, QMessageBox::Yes | QMessageBox::No);
        return answer;
    });
    dialog->show();
    EXPECT_TRUE(dialog->close()) << "no job: no question";
    EXPECT_EQ(asked, 0);
    dialog->show();

    UIImportFromConnectedVexans::setJobStartHook([](FileTransfer* job) {
        QObject::connect(
            job, &FileTransfer::transferStarted, job,
            [job] {
                while (!job->isAbortRequested())
                    QThread::yieldCurrentThread();
            },
            Qt::DirectConnection);
    });
    setMerging(false);
    check({chapter(0, 0)});
    dialog->form().pushButtonImport->click();
    ASSERT_EQ(dialog->transfers().size(), 1);
    EXPECT_FALSE(dialog->close());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dialog->transfers().size(), 1) << "No keeps the jobs";
    answer = QMessageBox::Yes;
    EXPECT_TRUE(dialog->close());
    dialog.reset(); // the destruction stops the job and waits for it
    EXPECT_TRUE(written().isEmpty());
}

// The shown dialog, Import pressed with the mouse, over destinations that fail for real (the
// tests run as root, where permission bits stop no write): a file already there, a folder whose
// parent is a file, a read-only volume (its root, a folder to make on it), a full volume, and a
// card file that cannot be read (mode 0000, with root's power to read past it set aside). Each
// clip not imported says so and why, with the system's reason, in its row and its twin; one box
// names every such clip once, by its card file, when the import has ended; the log has each
// error once; the clips that could be imported are.
TEST_F(ImportJobs, ClipsNotImportedAreToldInTheirRowsAndInABox)
{
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    setMerging(false);
    QTreeWidgetItem* part1 = chapter(0, 0);
    QTreeWidgetItem* part2 = chapter(0, 1);
    check({part1, part2});
    const QString source1 = dialog->cameraItems().value(part1)->path();
    const QString source2 = dialog->cameraItems().value(part2)->path();
    const auto press = [&] {
        boxes.clear();
        errors.clear();
        QTest::mouseClick(dialog->form().pushButtonImport, Qt::LeftButton);
        waitIdle();
    };
    const auto told = [&](QTreeWidgetItem* row) {
        return row->text(7) + QLatin1Char('|') + row->toolTip(7);
    };

    struct Case
    {
        const char* what;
        std::function<QString()> prepare; // the destination folder
        std::function<QString(const QString& folder)> reason; // of Cam1_Part1_100_0001.MP4
        bool secondCopied;
        bool plainFileAccess = false;
        const ztest::SmallVolume* needs = nullptr;
    };
    const auto system = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    ztest::SmallVolume volume;
    ztest::SmallVolume readOnly("64k", ztest::SmallVolume::Access::ReadOnly);
    const std::vector<Case> cases = {
        {"the file is there",
         [&] {
             QDir().mkpath(dir.filePath("out"));
             QFile existing(out("Cam1_Part1_100_0001.MP4"));
             existing.open(QIODevice::WriteOnly);
             existing.write("mine");
             return dir.filePath("out");
         },
         [&](const QString& folder) { return "Cannot overwrite file " + folder + "/Cam1_Part1_100_0001.MP4"; }, true},
        {"the folder's parent is a file",
         [&] {
             QFile(dir.filePath("plain")).open(QIODevice::WriteOnly);
             return dir.filePath("plain/sub");
         },
         [&](const QString& folder) { return "Could not create directory : " + folder + ": " + system(ENOTDIR); },
         false},
        {"the destination is a read-only volume", [&] { return readOnly.path(); },
         [&](const QString& folder) {
             return "Could not write files to directory : " + folder + ": " + system(EROFS);
         },
         false, false, &readOnly},
        {"the destination's folder is on a read-only volume", [&] { return readOnly.path() + "/day"; },
         [&](const QString& folder) { return "Could not create directory : " + folder + ": " + system(EROFS); },
         false, false, &readOnly},
        {"the volume is full",
         [&] {
             volume.fill();
             return volume.path();
         },
         [&](const QString& folder) {
             return "Cannot copy file : " + folder + "/Cam1_Part1_100_0001.MP4 (FileCopier ): " + system(ENOSPC);
         },
         false, false, &volume},
        {"the card file cannot be read",
         [&] {
             QFile::setPermissions(source1, QFileDevice::Permissions());
             return dir.filePath("unreadable");
         },
         [&](const QString&) { return "Cannot open file : " + source1 + " (FileCopier ): " + system(EACCES); },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs && !c.needs->mounted()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": no small volume: " << c.needs->error() << std::endl;
            continue;
        }
        const QString folder = c.prepare();
        dialog->form().lineEditDestinationFolder->setText(folder);
        {
            // The copy threads start within the press and keep what their starter may do.
            std::unique_ptr<ztest::PlainFileAccess> plain;
            if (c.plainFileAccess) {
                plain = std::make_unique<ztest::PlainFileAccess>();
                ASSERT_TRUE(plain->active()) << plain->error();
            }
            press();
        }
        QFile::setPermissions(source1, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString reason = c.reason(folder);
        EXPECT_EQ(errors.size(), c.secondCopied ? 1 : 2) << "each failed clip once: " << errors.join('\n').toStdString();
        EXPECT_TRUE(told(part1).startsWith("Not imported: " + reason + "|" + reason)) << told(part1).toStdString();
        EXPECT_EQ(told(dialog->twinOf(part1)), told(part1)) << "the twin says the same";
        EXPECT_FALSE(part1->icon(7).isNull());
        EXPECT_TRUE(errors.contains(reason)) << errors.join('\n').toStdString();
        ASSERT_EQ(boxes.size(), 1) << "one box when the import has ended";
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes[0].parent, dialog.get());
        QStringList lines = boxes[0].text.split('\n');
        EXPECT_EQ(lines.takeFirst(), QStringLiteral("These videos were not imported:"));
        EXPECT_TRUE(lines.contains(source1 + " - " + reason)) << boxes[0].text.toStdString();
        bool secondNamed = false;
        for (const QString& line : lines) {
            secondNamed = secondNamed || line.startsWith(source2 + " - ");
            EXPECT_TRUE(line.startsWith(source1 + " - ") || line.startsWith(source2 + " - "))
                << "every line names a card file: " << line.toStdString();
        }
        EXPECT_EQ(lines.size(), c.secondCopied ? 1 : 2) << boxes[0].text.toStdString();
        EXPECT_EQ(secondNamed, !c.secondCopied) << boxes[0].text.toStdString();
        if (c.secondCopied) {
            EXPECT_EQ(bytes(folder + "/Cam1_Part2_100_0001.MP4"), bytes(clips->filePath("ch1.mp4")));
            EXPECT_EQ(part2->text(7), QString()) << "the copied clip shows its bar only";
            ASSERT_NE(bar(part2), nullptr);
            EXPECT_EQ(bar(part2)->value(), 1000);
        }
        EXPECT_TRUE(dialog->form().pushButtonImport->isEnabled());
    }
    EXPECT_EQ(bytes(out("Cam1_Part1_100_0001.MP4")), QByteArray("mine")) << "the user's file is kept";
    EXPECT_FALSE(part1->parent()->icon(7).isNull()) << "the collapsed recording shows it too";
    part1->parent()->setExpanded(true);
    cameras()->setColumnWidth(7, 420);
    EXPECT_TRUE(dialog->grab().save(ztest::reviewPath(QStringLiteral("import-not-imported.png"))));

    // Imported again where it can be: the row shows its bar again and nothing is told.
    dialog->form().lineEditDestinationFolder->setText(dir.filePath("again"));
    press();
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(part1->text(7), QString());
    EXPECT_TRUE(part1->icon(7).isNull());
    EXPECT_TRUE(part1->parent()->icon(7).isNull());
    ASSERT_NE(bar(part1), nullptr);
    EXPECT_EQ(bytes(dir.filePath("again/Cam1_Part1_100_0001.MP4")), bytes(clips->filePath("ch0.mp4")));
}

} // namespace
