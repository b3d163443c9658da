// The synchronisation page's offset table: the time and frame columns converting into each
// other, the offsets read back with the earliest video at 0, and its buttons.

#include "panels/UIVideoSync.h"

#include "ZuiInitialize.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Runs the page without a project: both constructor arguments are null, so the table is filled by
// setOffsets() alone. The page is a member and is therefore built before SetUp() runs, and each
// test gets a new one.
class VideoSyncPage : public ::testing::Test
{
protected:
    void SetUp() override { zuiInitialize(); }
    QTableWidget* table() { return page.findChild<QTableWidget*>(QStringLiteral("tableWidget")); }
    // Column 1 holds the time box in milliseconds and column 2 the frame box. Column 0 is a plain
    // item with the name, not a spin box.
    QSpinBox* box(int row, int column) { return qobject_cast<QSpinBox*>(table()->cellWidget(row, column)); }

    UIVideoSync page{nullptr, nullptr};
};

} // namespace

TEST_F(VideoSyncPage, RowsFollowThePathsWithTimesAndFrames)
{
    page.setFps(30.0);
    // The rows come in path order, not in the order written here, and a name ends at the first
    // dot, so "b.take.mp4" shows as "b". The time of c is clamped from -4000000 to -3600000, and
    // its frame is taken from the clamped value.
    page.setOffsets({{"/clips/b.take.mp4", 1000}, {"/clips/a.mp4", 33}, {"/x/c.mov", -4000000}});
    ASSERT_EQ(table()->rowCount(), 3);
    const std::tuple<QString, int, int> rows[] = {{"a", 33, 1}, {"b", 1000, 30}, {"c", -3600000, -107999}};
    for (int row = 0; row < 3; ++row) {
        const auto& [name, time, frame] = rows[row];
        EXPECT_EQ(table()->item(row, 0)->text(), name);
        // Enabled and nothing else: the name can be neither selected nor edited.
        EXPECT_EQ(table()->item(row, 0)->flags(), Qt::ItemIsEnabled);
        EXPECT_EQ(box(row, 1)->value(), time) << row;
        EXPECT_EQ(box(row, 2)->value(), frame) << row;
    }
}

TEST_F(VideoSyncPage, TimeAndFrameConvertIntoEachOther)
{
    page.setFps(30.0);
    page.setOffsets({{"a.mp4", 0}});
    QSignalSpy dirty(&page, &ZuiWidgetSettings::dirtyChanged);
    struct Case {
        int column, value, time, frame;
    };
    // The cases build on each other, as a spin box signals only a real change. The last one sets
    // the frame from 0 to -1 while the time already holds -33. Frames to time cuts the fraction:
    // 1000 / 30 = 33.3 gives 33. Time to frames fits adding 1 ms before cutting toward zero: 34 ms
    // is 1.02 frames, so 1, and -32 ms is -0.96, so 0.
    const Case cases[] = {{2, 1, 33, 1}, {1, 0, 0, 0}, {1, 33, 33, 1}, {1, -33, -33, 0}, {2, -1, -33, -1}};
    for (const Case& c : cases) {
        box(0, c.column)->setValue(c.value);
        EXPECT_EQ(box(0, 1)->value(), c.time) << c.column << " " << c.value;
        EXPECT_EQ(box(0, 2)->value(), c.frame) << c.column << " " << c.value;
    }
    // One signal for each edit, though most edits move two boxes. The partner's update must not
    // count as an edit of its own, or the two boxes would drive each other.
    EXPECT_EQ(dirty.count(), 5);

    // A rate of 0 converts at one frame per second.
    page.setFps(0.0);
    page.setOffsets({{"b.mp4", 0}});
    box(0, 2)->setValue(2);
    EXPECT_EQ(box(0, 1)->value(), 2000);
}

TEST_F(VideoSyncPage, OffsetsStartAtTheEarliestVideoAndAnEqualMapKeepsTheTable)
{
    EXPECT_TRUE(page.offsets().isEmpty());
    page.setOffsets({{"a.mp4", 0}, {"b.mp4", 0}, {"c.mp4", 0}});
    box(0, 1)->setValue(500);
    box(1, 1)->setValue(700);
    box(2, 1)->setValue(1200);
    // The smallest time, 500, is taken off each row: 500, 700 and 1200 become 0, 200 and 700.
    const QMap<QString, int> committed{{"a.mp4", 0}, {"b.mp4", 200}, {"c.mp4", 700}};
    EXPECT_EQ(page.offsets(), committed);
    // The same map again leaves the typed values in place.
    page.setOffsets(committed);
    EXPECT_EQ(box(1, 1)->value(), 700);
    // A different map does rebuild the table, and the row shows 5 as given: the shift to 0 belongs
    // to offsets(), not to the boxes.
    page.setOffsets({{"a.mp4", 5}});
    EXPECT_EQ(table()->rowCount(), 1);
    EXPECT_EQ(box(0, 1)->value(), 5);
}

TEST_F(VideoSyncPage, ButtonsSwitchesAndMessage)
{
    QSignalSpy audio(&page, &UIVideoSync::needAudioSync);
    QSignalSpy visual(&page, &UIVideoSync::needVisualSync);
    QSignalSpy preview(&page, &UIVideoSync::needPreview);
    auto* audioButton = page.findChild<QPushButton*>(QStringLiteral("pushButtonAudioSync"));
    auto* visualButton = page.findChild<QPushButton*>(QStringLiteral("pushButtonVisualSync"));
    auto* group = page.findChild<QGroupBox*>(QStringLiteral("groupBoxPreview"));
    ASSERT_TRUE(audioButton && visualButton && group);
    audioButton->click();
    visualButton->click();
    page.findChild<QPushButton*>(QStringLiteral("pushButtonPlay"))->click();
    page.findChild<QPushButton*>(QStringLiteral("pushButtonUpdate"))->click();
    EXPECT_EQ(audio.count(), 1);
    EXPECT_EQ(visual.count(), 1);
    // Both buttons send the same signal, told apart by its argument: true from the play button,
    // false from the update button.
    ASSERT_EQ(preview.count(), 2);
    EXPECT_TRUE(preview.at(0).at(0).toBool());
    EXPECT_FALSE(preview.at(1).at(0).toBool());

    // setEnabled reaches the two computation buttons only, setControlsEnabled the preview group.
    page.setEnabled(false);
    EXPECT_FALSE(audioButton->isEnabled());
    EXPECT_FALSE(visualButton->isEnabled());
    EXPECT_TRUE(group->isEnabled());
    // QWidget's own setEnabled(false) would disable the table and the preview group along with the
    // page, so the page's version must not pass the call on to the whole widget.
    EXPECT_TRUE(table()->isEnabled());
    page.setControlsEnabled(false);
    EXPECT_FALSE(group->isEnabled());
    page.setEnabled(true);
    EXPECT_TRUE(audioButton->isEnabled());

    auto* message = page.findChild<QLabel*>(QStringLiteral("labelMessage"));
    page.setMessage(QStringLiteral("found"));
    // The page is not shown in this test, so isVisible() would be false either way. isVisibleTo()
    // tells whether the label would appear together with its page. An empty message hides it.
    EXPECT_TRUE(message->isVisibleTo(&page));
    page.setMessage(QString());
    EXPECT_FALSE(message->isVisibleTo(&page));
}
