// The synchronisation page on a three-video project: the two conversions between milliseconds
// and frames, the committed offsets through the undo history, the search range and the preview
// requests.

#include "panels/UIVideoSync.h"

#include "app/tests/ProjectFixture.h"
#include "history/UIHistoryCommands.h"
#include "settings/ApplicationSettings.h"

#include "decode/ZVideoSyncDatas.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QUndoStack>

namespace {

// Works on a real project of three videos and sets up the process-wide state the page uses: the
// undo history, the application settings and the audio sync settings. All of it points at or
// depends on members of this fixture and is reset after each test.
class VideoSync : public ::testing::Test, public ProjectFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test works on a
        // project without its videos.
        ASSERT_TRUE(dir.isValid());
        QStringList files{video("a"), video("b"), video("c")};
        ASSERT_EQ(doc.setVideos(files), 0);
        UIHistoryCommands::initialize(&stack, nullptr, nullptr);
        globalApplicationSettings = &settings;
        // Starts from default values, so a search range stored by an earlier test does not reach
        // this one.
        globalAudioSyncSettings = ZVideoSyncDatas();
    }
    void TearDown() override
    {
        // The stack and the settings are members and die right after TearDown(). Clearing the
        // global pointers here keeps them from pointing at destroyed objects.
        UIHistoryCommands::initialize(nullptr, nullptr, nullptr);
        globalApplicationSettings = nullptr;
        globalAudioSyncSettings = ZVideoSyncDatas();
    }

    static QSpinBox* timeBox(UIVideoSync& page, int row)
    {
        return qobject_cast<QSpinBox*>(page.tableWidget->cellWidget(row, 1));
    }
    static QSpinBox* frameBox(UIVideoSync& page, int row)
    {
        return qobject_cast<QSpinBox*>(page.tableWidget->cellWidget(row, 2));
    }

    QUndoStack stack;
    ApplicationSettings settings;
};

} // namespace

TEST_F(VideoSync, TimeAndFrameBoxesFollowEachOther)
{
    struct Case
    {
        double fps;
        bool editFrame;
        int value;
        int partner;
    };
    // Partners are worked out at the rate of each case: 7 frames at 25 fps are 280 ms, and 999 ms
    // at 30 fps is frame 30, as 1000 ms would be. Rounding to the nearest frame would break two
    // rows: at rate 0, which counts as 1 fps, 1500 ms stays frame 1, and -33 ms gives 0, not -1.
    const Case cases[] = {
        {30.0, true, 1, 33},    {30.0, false, 33, 1},  {30.0, false, 0, 0},
        {30.0, true, -1, -33},  {30.0, false, -33, 0}, {30.0, false, 999, 30},
        {0.0, false, 1500, 1},  {0.0, true, 2, 2000},  {25.0, true, 7, 280},
    };
    UIVideoSync page(&doc, nullptr);
    ASSERT_EQ(page.tableWidget->rowCount(), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << (c.editFrame ? " frame " : " ms ") << c.value);
        // Set before the edit because the conversion uses the rate in force when a box changes.
        page.setFps(c.fps);
        QSpinBox* edited = c.editFrame ? frameBox(page, 1) : timeBox(page, 1);
        QSpinBox* partner = c.editFrame ? timeBox(page, 1) : frameBox(page, 1);
        // Start elsewhere so that the edit always changes the box.
        edited->setValue(c.value == 5 ? 6 : 5);
        edited->setValue(c.value);
        EXPECT_EQ(partner->value(), c.partner);
    }
    // The other rows are untouched, and a rebuilt row takes its frame from the rule.
    EXPECT_EQ(timeBox(page, 0)->value(), 0);
    page.setFps(30.0);
    // Two paths instead of three make a different map, so the rows are built anew, and 1000 ms
    // shows as frame 30 without any typing.
    page.setOffsets({{video("a"), 0}, {video("b"), 1000}});
    EXPECT_EQ(frameBox(page, 1)->value(), 30);
    // The time boxes reach one hour either way, 3600000 ms, and at 30 fps that is 108000 frames.
    // The frame range thus depends on the rate.
    EXPECT_EQ(frameBox(page, 1)->maximum(), 108000);
    EXPECT_EQ(timeBox(page, 1)->minimum(), -3600000);
    EXPECT_EQ(timeBox(page, 1)->suffix(), " ms");
}

TEST_F(VideoSync, AcceptCommitsNormalisedOffsetsAsOneUndoableCommand)
{
    UIVideoSync page(&doc, nullptr);
    page.setFps(30.0);
    QSignalSpy accepted(&page, &UIVideoSync::accepted);
    EXPECT_FALSE(page.isDirty());
    timeBox(page, 0)->setValue(500);
    timeBox(page, 1)->setValue(700);
    timeBox(page, 2)->setValue(1200);
    EXPECT_TRUE(page.isDirty());

    ASSERT_TRUE(page.accept());
    EXPECT_EQ(accepted.count(), 1);
    // Three edited rows end up as one entry on the stack, so a single undo takes them all back.
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.text(0), "Apply synchronization");
    // The earliest video becomes the zero point: 500 is taken off 500, 700 and 1200.
    const QMap<QString, int> committed{{video("a"), 0}, {video("b"), 200}, {video("c"), 700}};
    EXPECT_EQ(doc.getVideoDelays(), committed);
    EXPECT_FALSE(page.isDirty());

    // The window hands the committed map back: the table keeps the values as typed.
    QSpinBox* first = timeBox(page, 0);
    page.setOffsets(committed);
    // The same widget, not just the same value: a rebuild would have made new spin boxes, and the
    // one the user is typing in would be gone.
    EXPECT_EQ(timeBox(page, 0), first);
    EXPECT_EQ(timeBox(page, 0)->value(), 500);
    EXPECT_EQ(timeBox(page, 2)->value(), 1200);

    // Undo and redo are checked on the project's delays, which is where the command writes.
    stack.undo();
    EXPECT_EQ(doc.getVideoDelays(), (QMap<QString, int>{{video("a"), 0}, {video("b"), 0}, {video("c"), 0}}));
    stack.redo();
    EXPECT_EQ(doc.getVideoDelays(), committed);
}

TEST_F(VideoSync, RejectRestoreAndRebuild)
{
    UIVideoSync page(&doc, nullptr);
    QSignalSpy rejected(&page, &UIVideoSync::rejected);
    QSignalSpy dirty(&page, &UIVideoSync::dirtyChanged);

    // A different map rebuilds the rows in path order; the name stops at the first dot.
    const QString clip = QDir(dir.path()).filePath("clip.a.mp4");
    page.setOffsets({{clip, 40}, {video("a"), 10}});
    // Rebuilding two rows reports one change, not one for each box that was filled.
    EXPECT_EQ(dirty.count(), 1);
    ASSERT_EQ(page.tableWidget->rowCount(), 2);
    EXPECT_EQ(page.tableWidget->item(0, 0)->text(), "a");
    EXPECT_EQ(page.tableWidget->item(1, 0)->text(), "clip");
    EXPECT_EQ(page.tableWidget->item(1, 0)->flags(), Qt::ItemIsEnabled);
    EXPECT_EQ(timeBox(page, 1)->value(), 40);
    EXPECT_TRUE(page.isDirty());

    // The rows come from the project again: three videos instead of the two set above, and the
    // page is clean because it now equals what is stored.
    ASSERT_TRUE(page.reject());
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(page.tableWidget->rowCount(), 3);
    EXPECT_FALSE(page.isDirty());

    page.setMessage("Synchronised");
    // Gives restore() something to set back. It must zero both columns in each row and also hide
    // the message, which speaks of offsets that are gone.
    timeBox(page, 1)->setValue(300);
    page.restore();
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(timeBox(page, row)->value(), 0);
        EXPECT_EQ(frameBox(page, row)->value(), 0);
    }
    EXPECT_TRUE(page.label->isHidden());
    page.setMessage("Synchronised");
    EXPECT_FALSE(page.label->isHidden());
    EXPECT_EQ(page.label->text(), "Synchronised");
}

TEST_F(VideoSync, SearchRangeShowsTheWholeWindowAndStoresHalfOfIt)
{
    // Set before the page is built, since the box takes its value in the constructor. The setting
    // is half the window in milliseconds: 15000 either way makes 30.00 s in the box.
    globalAudioSyncSettings.searchDuration = 15000;
    UIVideoSync page(&doc, nullptr);
    EXPECT_EQ(page.doubleSpinBoxMaximumDelay->text(), "30.00 s");

    QSignalSpy audio(&page, &UIVideoSync::needAudioSync);
    QSignalSpy visual(&page, &UIVideoSync::needVisualSync);
    page.doubleSpinBoxMaximumDelay->setValue(7.5);
    // Typing alone stores nothing. The setting is written when one of the two sync buttons is
    // clicked, 7.5 s becoming 7500 / 2 = 3750 ms.
    EXPECT_EQ(globalAudioSyncSettings.searchDuration, 15000);
    page.pushButtonAudioSync->click();
    EXPECT_EQ(globalAudioSyncSettings.searchDuration, 3750);
    EXPECT_EQ(audio.count(), 1);

    page.doubleSpinBoxMaximumDelay->setValue(1.0);
    page.pushButtonVisualSync->click();
    EXPECT_EQ(globalAudioSyncSettings.searchDuration, 500);
    EXPECT_EQ(visual.count(), 1);

    // The page's own enable switch reaches the two buttons only.
    page.setEnabled(false);
    EXPECT_FALSE(page.pushButtonAudioSync->isEnabled());
    EXPECT_FALSE(page.pushButtonVisualSync->isEnabled());
    EXPECT_TRUE(page.tableWidget->isEnabled());
    page.setControlsEnabled(false);
    EXPECT_FALSE(page.groupBoxPreview->isEnabled());
}

TEST_F(VideoSync, EditsAskForAPreviewOnlyWhenUpdatesAreOn)
{
    // The page reads this through the global settings pointer when it is built, so it has to be
    // set first.
    settings.syncUpdates = false;
    UIVideoSync page(&doc, nullptr);
    page.setFps(30.0);
    EXPECT_FALSE(page.checkBoxUpdate->isChecked());
    QSignalSpy preview(&page, &UIVideoSync::needPreview);
    // At 30 fps 100 ms is frame 3, which makes the later step to 120 ms an edit within the same
    // frame.
    timeBox(page, 0)->setValue(100);
    frameBox(page, 1)->setValue(4);
    EXPECT_EQ(preview.count(), 0);

    page.checkBoxUpdate->setChecked(true);
    // The switch writes to the settings at once, without an accept.
    EXPECT_TRUE(settings.syncUpdates);
    timeBox(page, 0)->setValue(120); // still frame 3: no preview
    EXPECT_EQ(preview.count(), 0);
    // From frame 3 to frame 6, so the picture changes and a preview is due. The frame edit below
    // adds one request, not two, although it also moves the time box.
    timeBox(page, 0)->setValue(200); // frame 6
    frameBox(page, 1)->setValue(5);
    ASSERT_EQ(preview.count(), 2);
    // Edits ask with false, as the update button does. Only the play button sends true.
    EXPECT_FALSE(preview[0][0].toBool());

    page.pushButtonPlay->click();
    page.pushButtonUpdate->click();
    ASSERT_EQ(preview.count(), 4);
    EXPECT_TRUE(preview[2][0].toBool());
    EXPECT_FALSE(preview[3][0].toBool());

    page.checkBoxUpdate->setChecked(false);
    EXPECT_FALSE(settings.syncUpdates);
    // A page built later starts with the stored choice, so the switch is remembered beyond the
    // page that changed it.
    UIVideoSync second(&doc, nullptr);
    EXPECT_FALSE(second.checkBoxUpdate->isChecked());
}

TEST_F(VideoSync, EmptyProjectGivesAnEmptyTable)
{
    // With no videos there is no earliest time to take off and no row to walk. restore() and
    // accept() must still run through, and accept() still reports success.
    PanoVideoDef empty;
    UIVideoSync page(&empty, nullptr);
    EXPECT_EQ(page.tableWidget->rowCount(), 0);
    EXPECT_TRUE(page.offsets().isEmpty());
    EXPECT_FALSE(page.isDirty());
    page.restore();
    ASSERT_TRUE(page.accept());
    EXPECT_TRUE(empty.getVideoDelays().isEmpty());
}
