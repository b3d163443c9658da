// The video merger dialog over the real chapter merger: drops, the output name, the summary
// texts, a real merge of ffmpeg chapters, an abort, a refused output and closing during a merge
// (the merger's writes are held from its start so that the test decides when it goes on).

#include "merge/UIVideoMerger.h"

#include "app/tests/ChapterClips.h"

#include "FileWriter.h"
#include "SyncFileWriterQt.h"
#include "ZuiDialogSeam.h"
#include "merge/Mp4Merger.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using Vexan::MovParserLib::FileBuffer;
using Vexan::MovParserLib::FileWriter;

namespace {

// Style sheets expected on the message label, orange for an aborted or refused merge and green for
// a finished one. They are compared as whole strings, so spacing and line breaks count as much as
// the colours.
const char kOrange[] = "background-color: rgb(228, 143, 35);\nborder-color: rgb(255, 97, 3);\n"
                       "border-style: solid;\nborder-width: 1px;";
const char kGreen[] = "background-color: rgb(60, 100, 0);\nborder-color: rgb(21, 196, 83);\n"
                      "border-style: solid;\nborder-width: 1px;";

// Holds every write once `hold` is raised, until the gate is released.
class HeldWriter : public FileWriter
{
public:
    HeldWriter(std::atomic<bool>& hold, QSemaphore& gate) : hold(hold), gate(gate) {}
    Error Open(const char* path) override { return file.Open(path); }
    Error Write(FileBuffer& buffer, uint64_t size) override
    {
        wait();
        return file.Write(buffer, size);
    }
    Error WriteAt(FileBuffer& buffer, uint64_t position, uint64_t size) override
    {
        wait();
        return file.WriteAt(buffer, position, size);
    }
    Error Close() override { return file.Close(); }
    uint64_t GetPosition() override { return file.GetPosition(); }

private:
    // Takes the permit and hands it straight back, so a single release() lets through each write
    // that is waiting, however many there are. If hold is lowered between the test and acquire(),
    // the permit given by release() still lets the write go on.
    void wait()
    {
        if (hold) {
            gate.acquire();
            gate.release();
        }
    }
    Vexan::MovParserLib::SyncFileWriterQt file;
    // Atomic because the test's thread lowers it while the merge reads it from its own thread.
    std::atomic<bool>& hold;
    QSemaphore& gate;
};

// Drives the merger dialog with real chapter files. The clips are made once for the suite in a
// shared folder, while each test gets its own dialog, recorded message boxes and write gate. A
// test drops files, presses Merge and runs the event loop until a state is reached. Those that
// need a merge in progress call holdWrites() before pressing Merge, and the writes go on at the
// abort request or at TearDown().
class VideoMerger : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The result is kept in ok and asserted in SetUp(), so each test reports a failed ffmpeg
        // run instead of failing later on missing clips.
        dir = new QTemporaryDir;
        ok = dir->isValid() && chapters::make(dir->path(), "ch%d.mp4");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(ok) << "ffmpeg (scripts/install-deps.sh) failed";
        // Records title and text joined by a bar and replies with answer, so no real box blocks
        // the test. A box without a title is recorded with a leading bar.
        zui::setMessageBoxHandler([this](const zui::MessageBoxRequest& r) {
            boxes << r.title + "|" + r.text;
            return answer;
        });
        dialog = std::make_unique<UIVideoMerger>();
        dialog->show();
    }
    void TearDown() override
    {
        // The order matters. A write still held would keep the dialog's destruction waiting for
        // the merge, so the gate opens first. The box handler uses this fixture and is removed
        // once the dialog is gone, and the output is deleted last, when no merge can still be
        // writing it. The folder is shared, so a file left there would make the next test meet the
        // question about replacing it.
        release();
        dialog.reset();
        zui::setMessageBoxHandler({});
        QFile::remove(output());
    }

    static QString chapter(int i) { return dir->filePath(QStringLiteral("ch%1.mp4").arg(i)); }
    static QString output() { return dir->filePath("out.mov"); }

    // Sends the enter event and then the drop to the dialog itself, the two steps a real drag
    // makes, with local file URLs as a file manager provides them.
    void drop(const QStringList& files)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &event);
    }
    QStringList rows() const
    {
        QStringList r;
        for (int i = 0; i < dialog->listWidget->count(); ++i)
            r << dialog->listWidget->item(i)->text();
        return r;
    }
    // From the merger's start on, its writes wait for release().
    void holdWrites()
    {
        // Takes away any permit left by an earlier release(), which would otherwise let held
        // writes straight through. With none available, acquire(0) returns at once.
        gate.acquire(gate.available());
        dialog->merger()->setOutputFileWriterFactory([this] { return std::make_unique<HeldWriter>(hold, gate); });
        // A direct connection runs the lambda inside the emitting call, so hold is already up when
        // the merger goes on to its writes. A queued one would wait for the event loop and some
        // writes could slip past.
        QObject::connect(dialog->merger(), &FileTransfer::transferStarted, dialog->merger(), [this] { hold = true; },
                         Qt::DirectConnection);
        // The abort request goes first (connected at construction), then the writes go on.
        QObject::connect(dialog.get(), &UIVideoMerger::abortMergeSignal, [this] { release(); });
    }
    void release()
    {
        // Lowering hold lets later writes skip the gate, and the permit frees one that is already
        // waiting. It can be called with nothing held, as TearDown() does after each test, and
        // more than once.
        hold = false;
        gate.release(1);
    }
    void runUntil(const std::function<bool()>& done)
    {
        QElapsedTimer guard;
        guard.start();
        while (!done()) {
            // Pumps events in slices of at most 20 ms, since the dialog changes its state from
            // messages delivered by the event loop. The time limit ends the wait with a failure;
            // the assertion returns from this helper alone, so the calling test carries on to its
            // own checks.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_LT(guard.elapsed(), 60000) << "the merge never reached the expected state";
        }
        // What the merger said before its thread ended is delivered too: a pass of the event
        // loop that ran out of time may have left its last messages queued.
        QCoreApplication::sendPostedEvents();
    }
    // Needs both: the thread has ended, and the dialog has handled the end and enabled Merge
    // again. It is also true before a merge starts, so tests first wait for Cancel to be enabled
    // or also ask for another sign.
    bool idle() const { return !dialog->merger()->isRunning() && dialog->pushButton_merge->isEnabled(); }

    static QTemporaryDir* dir;
    static bool ok;
    std::unique_ptr<UIVideoMerger> dialog;
    QStringList boxes;
    // No is the default, so a question that a test did not prepare for is declined.
    QMessageBox::StandardButton answer = QMessageBox::No;
    // hold and gate are declared after dialog and so are destroyed before it. Writers refer to
    // both, which is why TearDown() resets the dialog explicitly, while they still exist.
    std::atomic<bool> hold{false};
    QSemaphore gate{0};
};

QTemporaryDir* VideoMerger::dir = nullptr;
bool VideoMerger::ok = false;

TEST(VideoMergerTexts, OutputNamesAndDurations)
{
    // Only the last suffix of the file name is replaced: b.c.mp4 keeps b.c. A dot in a folder name
    // does not count, so /data/v1.2/clip has no suffix to remove.
    const std::vector<std::pair<QString, QString>> names = {
        {"/data/clip.MP4", "/data/clip_merged.mov"},
        {"/data/clip.mov", "/data/clip_merged.mov"},
        {"clip", "clip_merged.mov"},
        {"/data/v1.2/clip", "/data/v1.2/clip_merged.mov"},
        {"/a/b.c.mp4", "/a/b.c_merged.mov"},
    };
    for (const auto& n : names)
        EXPECT_EQ(UIVideoMerger::mergedOutputName(n.first), n.second) << n.first.toStdString();

    // Milliseconds are split from the largest unit down and parts that are zero are left out.
    // 3725042 less 3600000 leaves 125042, less 120000 leaves 5042, which is 5 sec 42 ms. Hours and
    // minutes keep their trailing space even when nothing follows, and zero gives an empty text.
    const std::vector<std::pair<qint64, QString>> durations = {
        {3725042, "1 hour 2 min 5 sec 42 ms"},
        {3600000, "1 hour "},
        {59999, "59 sec 999 ms"},
        {60000, "1 min "},
        {0, ""},
    };
    for (const auto& d : durations)
        EXPECT_EQ(UIVideoMerger::durationText(d.first), d.second) << d.first;
}

TEST_F(VideoMerger, DropsListVideosOnlyAndFillTheOutputOnce)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Video files merger"));
    EXPECT_TRUE(dialog->overlayLabel()->isVisible());
    EXPECT_FALSE(dialog->pushButton_output->isEnabled());
    EXPECT_FALSE(dialog->pushButton_cancel->isEnabled());
    EXPECT_FALSE(dialog->groupBoxInfo->isEnabled());
    EXPECT_EQ(dialog->overlayLabel()->size(), dialog->listWidget->size());

    const QString mov = dir->filePath("chapter.mov");
    // QFile::copy() does not overwrite, so a copy already in the folder is accepted.
    ASSERT_TRUE(QFile::exists(mov) || QFile::copy(chapter(1), mov));
    const QString text = dir->filePath("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a video\n");
    }
    // The text file lies between two videos, which shows that a refused file does not end the
    // drop: the one after it is still listed.
    drop({chapter(2), text, mov});
    EXPECT_EQ(rows(), (QStringList{chapter(2), mov}));
    EXPECT_EQ(boxes, QStringList{"Video merger information|Unsuppported file format : text/plain\n" + text});
    EXPECT_FALSE(dialog->overlayLabel()->isVisible());
    EXPECT_TRUE(dialog->pushButton_output->isEnabled());
    EXPECT_EQ(dialog->lineEdit->text(), dir->filePath("ch2_merged.mov"));

    drop({chapter(0)});
    dialog->sortInputlist();
    // The order is by character: ch0 comes before ch2, and digits come before the letter a in
    // chapter.mov.
    EXPECT_EQ(rows(), (QStringList{chapter(0), chapter(2), mov}));
    EXPECT_EQ(dialog->lineEdit->text(), dir->filePath("ch2_merged.mov")) << "filled once";
    dialog->lineEdit->clear();
    // The new name comes from the first row, ch0, and not from the file just dropped, which is
    // added at the end.
    drop({chapter(1)});
    EXPECT_EQ(dialog->lineEdit->text(), dir->filePath("ch0_merged.mov")) << "an empty field is filled again";

    // The folder button keeps the first row's name.
    zui::setFileDialogHandler([this](const zui::FileDialogRequest& r) {
        EXPECT_EQ(r.kind, zui::FileDialogKind::ExistingDirectory);
        return dir->filePath("target");
    });
    dialog->pushButton_output->click();
    zui::setFileDialogHandler({});
    EXPECT_EQ(dialog->lineEdit->text(), dir->filePath("target/ch0_merged.mov"));

    dialog->pushButton_clear->click();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(dialog->lineEdit->text().isEmpty());
    EXPECT_TRUE(dialog->overlayLabel()->isVisible());
    EXPECT_FALSE(dialog->pushButton_output->isEnabled());
    EXPECT_TRUE(dialog->label_framerate->text().isEmpty());

    dialog->pushButton_merge->click();
    EXPECT_FALSE(dialog->merger()->isRunning()) << "nothing to merge";
}

TEST_F(VideoMerger, ChaptersAreMergedIntoOneFile)
{
    drop({chapter(0), chapter(1), chapter(2)});
    dialog->lineEdit->setText(output());
    dialog->pushButton_merge->click();
    // idle() alone could be true before the merge has begun, so full progress is asked for as
    // well.
    runUntil([&] { return idle() && dialog->progressBar->value() == 100; });

    EXPECT_EQ(dialog->label_message->styleSheet(), QLatin1String(kGreen));
    EXPECT_EQ(dialog->label_message->text(), QStringLiteral("Files have been successfully merged!"));
    EXPECT_TRUE(dialog->label_message->isVisible());
    EXPECT_EQ(dialog->label_framerate->text(), QStringLiteral("30 fps"));
    EXPECT_TRUE(dialog->label_totalduration->text().startsWith(QStringLiteral("3 sec")))
        << dialog->label_totalduration->text().toStdString();
    qint64 bytes = 0;
    for (int i = 0; i < 3; ++i)
        bytes += QFileInfo(chapter(i)).size();
    // Sizes are shown in units of 1,000,000 bytes with up to six significant digits, so 1234567
    // bytes reads 1.23457 MB.
    EXPECT_EQ(dialog->label_totalsize->text(), QString::number(bytes / 1e6, 'g', 6) + " MB");
    EXPECT_TRUE(dialog->groupBoxInput->isEnabled());
    EXPECT_FALSE(dialog->groupBoxInfo->isEnabled());
    EXPECT_FALSE(dialog->pushButton_cancel->isEnabled());

    const chapters::Probe merged = chapters::probe(output());
    // Three chapters of one second at 30 fps make 90 frames. One video and one audio stream show
    // that the chapters were joined end to end rather than added as further tracks.
    EXPECT_EQ(merged.frames, 90);
    EXPECT_EQ(merged.streams.count("video"), 1);
    EXPECT_EQ(merged.streams.count("audio"), 1);
}

TEST_F(VideoMerger, CancelStopsTheMergeAndLeavesNoOutput)
{
    holdWrites();
    drop({chapter(0), chapter(1), chapter(2)});
    dialog->lineEdit->setText(output());
    dialog->pushButton_merge->click();
    // Cancel being enabled marks the merge as started. The held writes keep it from finishing
    // before the next checks, however short the clips are.
    runUntil([&] { return dialog->pushButton_cancel->isEnabled(); });
    EXPECT_FALSE(dialog->pushButton_merge->isEnabled());
    EXPECT_FALSE(dialog->groupBoxInput->isEnabled());
    EXPECT_FALSE(dialog->groupBoxOutput->isEnabled());
    EXPECT_TRUE(dialog->groupBoxInfo->isEnabled());

    dialog->pushButton_clear->click();
    EXPECT_EQ(rows().size(), 3) << "no clearing during a merge";

    // The click raises the abort request, whose second listener opens the gate. The merger thus
    // already knows of the abort when its writes resume.
    dialog->pushButton_cancel->click();
    runUntil([&] { return idle(); });
    EXPECT_EQ(dialog->label_message->styleSheet(), QLatin1String(kOrange));
    EXPECT_EQ(dialog->label_message->text(), QStringLiteral("File merging aborted"));
    EXPECT_TRUE(dialog->label_message->isVisible());
    EXPECT_FALSE(QFileInfo::exists(output()));
}

// An existing output is replaced only when the user says so, and a cancelled merge leaves it as
// it was, byte for byte.
TEST_F(VideoMerger, AnExistingOutputIsAskedForAndKeptThroughACancel)
{
    const QByteArray earlier("an earlier merge");
    {
        QFile f(output());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    // Gives an empty array when the file cannot be opened, so a deleted output fails the
    // comparison just as a changed one does.
    const auto contents = [] {
        QFile f(output());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    drop({chapter(0), chapter(1), chapter(2)});
    dialog->lineEdit->setText(output());
    answer = QMessageBox::No;
    dialog->pushButton_merge->click();
    EXPECT_EQ(boxes, QStringList{"Video files merger|The file " + output() + " already exists.\nDo you want to replace it?"});
    EXPECT_FALSE(dialog->merger()->isRunning()) << "No: nothing starts";
    EXPECT_TRUE(dialog->pushButton_merge->isEnabled());

    // Set up after the declined attempt, which starts nothing, so that the hold applies to the
    // merge confirmed next.
    holdWrites();
    answer = QMessageBox::Yes;
    dialog->pushButton_merge->click();
    runUntil([&] { return dialog->pushButton_cancel->isEnabled(); });
    dialog->pushButton_cancel->click();
    runUntil([&] { return idle(); });
    EXPECT_EQ(dialog->label_message->text(), QStringLiteral("File merging aborted"));
    EXPECT_EQ(contents(), earlier);
    // The pattern also matches names with something before or after out.mov, and hidden files are
    // included, so a leftover working file with such a name would show up here.
    EXPECT_EQ(QDir(dir->path()).entryList({"*out.mov*"}, QDir::Files | QDir::Hidden), QStringList{"out.mov"});
}

// Files that cannot be merged are said so at once, each differing value with its file's name,
// before the question about an existing output, which stays as it was.
TEST_F(VideoMerger, FilesThatDifferAreRefusedBeforeTheOutputIsAskedFor)
{
    const QString other = dir->filePath("small.mp4");
    // This clip differs from chapter 0 in three ways at once, 25 fps against 30, 160x120 against
    // 320x240, and no sound. The message must list each of them rather than stop at the first.
    ASSERT_TRUE(chapters::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t",
                                         "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", other}));
    const QByteArray earlier("an earlier merge");
    {
        QFile f(output());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    drop({chapter(0), other});
    dialog->lineEdit->setText(output());
    // Yes would let the merge go ahead if the question came up, so the unchanged output and the
    // empty box list show that the refusal came first.
    answer = QMessageBox::Yes;
    dialog->pushButton_merge->click();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" / ").toStdString();
    EXPECT_FALSE(dialog->merger()->isRunning());
    EXPECT_EQ(dialog->label_message->styleSheet(), QLatin1String(kOrange));
    EXPECT_TRUE(dialog->label_message->isVisible());
    EXPECT_EQ(dialog->label_message->text(),
              QStringLiteral("These files do not seems mergeable:"
                             "\n- Files have different framerates (30 for 'ch0.mp4' vs 25 for 'small.mp4')"
                             "\n- Files have different video dimensions (320*240 for 'ch0.mp4' vs 160*120 for 'small.mp4')"
                             "\n- 'small.mp4' has no sound track, unlike 'ch0.mp4'"));
    EXPECT_TRUE(dialog->pushButton_merge->isEnabled());
    QFile f(output());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), earlier);
    QFile::remove(other);
}

// A chapter without sound among chapters with sound is refused when Merge is pressed, the file
// named, and nothing is written: its pictures would get the next chapter's sound.
TEST_F(VideoMerger, AChapterWithoutSoundIsRefused)
{
    const QString silent = dir->filePath("silent.mp4");
    // Size and frame rate match the other chapters, so the missing sound track is the one
    // difference reported.
    ASSERT_TRUE(chapters::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t",
                                         "1", "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", silent}));
    ASSERT_EQ(chapters::probe(silent).streams, QStringList{"video"});
    drop({chapter(0), silent, chapter(2)});
    dialog->lineEdit->setText(output());
    QTest::mouseClick(dialog->pushButton_merge, Qt::LeftButton);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" / ").toStdString();
    EXPECT_FALSE(dialog->merger()->isRunning());
    EXPECT_EQ(dialog->label_message->styleSheet(), QLatin1String(kOrange));
    EXPECT_TRUE(dialog->label_message->isVisible());
    EXPECT_EQ(dialog->label_message->text().toStdString(),
              "These files do not seems mergeable:\n- 'silent.mp4' has no sound track, unlike 'ch0.mp4'");
    EXPECT_TRUE(dialog->pushButton_merge->isEnabled());
    EXPECT_EQ(QDir(dir->path()).entryList({"*out.mov*"}, QDir::Files | QDir::Hidden).join(", ").toStdString(), "");
    QFile::remove(silent);
}

TEST_F(VideoMerger, AnOutputThatIsAnInputIsRefused)
{
    const QByteArray before = [] {
        QFile f(chapter(1));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    drop({chapter(0), chapter(1)});
    // The extra /./ makes the text differ from the listed path although both name the same file,
    // so a plain comparison of strings would miss it.
    dialog->lineEdit->setText(dir->path() + "/./ch1.mp4");
    dialog->pushButton_merge->click();
    EXPECT_FALSE(dialog->merger()->isRunning());
    EXPECT_EQ(dialog->label_message->styleSheet(), QLatin1String(kOrange));
    EXPECT_TRUE(dialog->label_message->isVisible());
    EXPECT_TRUE(dialog->pushButton_merge->isEnabled());
    // Gives work already queued in the event loop a chance to run before the input is read back.
    QCoreApplication::processEvents();
    QFile f(chapter(1));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(VideoMerger, ClosingDuringAMergeAsks)
{
    EXPECT_TRUE(dialog->close()) << "no merge: no question";
    EXPECT_TRUE(boxes.isEmpty());
    // An accepted close hides the dialog without destroying it, so it is shown again for the
    // second half.
    dialog->show();

    holdWrites();
    drop({chapter(0), chapter(1), chapter(2)});
    dialog->lineEdit->setText(output());
    dialog->pushButton_merge->click();
    runUntil([&] { return dialog->pushButton_cancel->isEnabled(); });

    answer = QMessageBox::No;
    EXPECT_FALSE(dialog->close());
    EXPECT_EQ(boxes, QStringList{"|A merge task is still in progress.\n Are you sure you want to exit?"});
    EXPECT_TRUE(dialog->merger()->isRunning()) << "No keeps the merge";

    answer = QMessageBox::Yes;
    EXPECT_TRUE(dialog->close());
    // Destroyed while the merge runs: the dialog asks it to stop and waits for its end.
    dialog.reset();
    EXPECT_FALSE(QFileInfo::exists(output()));
}

} // namespace
