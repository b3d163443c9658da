// The stereo and stabilisation pages on a real project: what they show, what they commit
// through the undo history and what they emit.

#include "panels/UIStabilizationSettings.h"
#include "panels/UIStereoSettings.h"

#include "app/tests/ProjectFixture.h"
#include "history/UIHistoryCommands.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QUndoStack>

namespace {

// Runs the stereo and stabilisation pages against the fixture's project, with the undo stack
// connected to the history commands. Tests set values in the project, build a page on its address,
// operate the public controls and then compare project, stack and signals. The stereo page
// collects edits until accept() pushes a command, while the rolling-shutter controls push commands
// by themselves. The stabilisation level is only emitted as a signal. Because the pages hold a
// pointer to the project, changes made behind their back show up after updateUI().
class ProjectPages : public ::testing::Test, public ProjectFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        fill();
        initialize();
    }
    // The commands keep using the stack passed to them, which is a member of this fixture.
    // Detaching it here keeps them from pointing at a destroyed stack after the test.
    void TearDown() override { UIHistoryCommands::initialize(nullptr, nullptr, nullptr); }
    void initialize() { UIHistoryCommands::initialize(&stack, nullptr, nullptr); }

    // Videos a, b and c with the given assignments.
    void threeVideos(const QList<int>& codes)
    {
        // The videos have to be set before the codes, since each code belongs to the video at the
        // same position.
        QStringList files{video("a"), video("b"), video("c")};
        ASSERT_EQ(doc.setVideos(files), 0);
        doc.setStereoAssignments(codes);
    }

    // Column 1 holds the assignment combo box and column 0 the video's name. The result is null if
    // the cell has no combo box.
    static QComboBox* row(UIStereoSettings& page, int i)
    {
        return qobject_cast<QComboBox*>(page.tableWidget->cellWidget(i, 1));
    }
    // Selects by visible text. A text that isn't in the list gives index -1 and clears the
    // selection, so the spelling has to match exactly.
    static void choose(QComboBox* combo, const char* text) { combo->setCurrentIndex(combo->findText(text)); }

    QUndoStack stack;
};

} // namespace

TEST_F(ProjectPages, StereoRowsShowTheVideosAndTheirAssignments)
{
    threeVideos({1, 2, 0});
    UIStereoSettings page(&doc, nullptr);
    EXPECT_EQ(page.windowTitle(), "Stereo");
    ASSERT_EQ(page.tableWidget->rowCount(), 3);
    EXPECT_EQ(page.tableWidget->item(0, 0)->text(), "a");
    EXPECT_EQ(page.tableWidget->item(2, 0)->text(), "c");
    // Enabled only: the name can be neither edited nor selected.
    EXPECT_EQ(page.tableWidget->item(0, 0)->flags(), Qt::ItemIsEnabled);
    EXPECT_EQ(row(page, 0)->currentText(), "Left only");
    EXPECT_EQ(row(page, 1)->currentText(), "Right only");
    EXPECT_EQ(row(page, 2)->currentText(), "Left and right");
    EXPECT_EQ(page.comboBoxRender->count(), 5);
    EXPECT_EQ(page.comboBoxRender->itemData(3).toInt(), 3);
    // None of the codes 1, 2 and 0 is a split, so there is nothing for the interocular slider to
    // act on.
    EXPECT_FALSE(page.horizontalSliderInterocular->isEnabled());

    // Item data are the codes, in their own order.
    QList<int> codes;
    for (int i = 0; i < row(page, 0)->count(); ++i)
        codes << row(page, 0)->itemData(i).toInt();
    // Index and code part ways from the fourth entry on: index 3 carries code 4. Code that reads
    // or sets an assignment must go through the item data, not the index.
    EXPECT_EQ(codes, (QList<int>{0, 1, 2, 4, 3, 6, 5}));

    // A split enables the interocular controls; back to one eye disables them.
    choose(row(page, 1), "Horizontal split");
    // The casts give the list a single element type, which the loop needs because the controls are
    // of different classes.
    for (QWidget* w : {static_cast<QWidget*>(page.labelInterocular), static_cast<QWidget*>(page.horizontalSliderInterocular),
                       static_cast<QWidget*>(page.labelInterocular2), static_cast<QWidget*>(page.labelInterocular3)})
        EXPECT_TRUE(w->isEnabled());
    choose(row(page, 1), "Left only");
    EXPECT_FALSE(page.horizontalSliderInterocular->isEnabled());

    // Another project of three videos keeps the row widgets and shows its own values.
    QComboBox* const kept = row(page, 0);
    {
        PanoVideoDef other;
        QStringList files{video("c"), video("b"), video("a")};
        // Assigned in place, so the page's pointer stays valid and now sees the other project.
        doc = other;
        ASSERT_EQ(doc.setVideos(files), 0);
        doc.setStereoAssignments({6, 0, 0});
    }
    page.updateUI();
    // With an equal number of videos the combo boxes are reused, so pointers to them survive an
    // update.
    EXPECT_EQ(row(page, 0), kept);
    EXPECT_EQ(row(page, 0)->currentText(), "Horizontal split");
    EXPECT_TRUE(page.horizontalSliderInterocular->isEnabled());
}

TEST_F(ProjectPages, StereoAcceptCommitsOnlyAChange)
{
    threeVideos({1, 2, 0});
    doc.stereoInterocularNormalized = 0.125;
    doc.stereoConvergenceDegree = 2.5;
    UIStereoSettings page(&doc, nullptr);
    // The slider has whole percents only, so 0.125 shows as 12. Writing that back would turn the
    // stored value into 0.12, which is why an untouched slider must not count as a change.
    EXPECT_EQ(page.horizontalSliderInterocular->value(), 12);
    EXPECT_EQ(page.labelInterocular2->text(), "12");
    QSignalSpy updated(&page, &UIStereoSettings::panoDefUpdated);

    EXPECT_FALSE(page.hasChanges());
    EXPECT_TRUE(page.accept()) << "nothing to commit still lets the page close";
    EXPECT_EQ(stack.count(), 0);
    EXPECT_TRUE(updated.isEmpty());

    // An assignment changed: the interocular the slider cannot show stays as stored.
    choose(row(page, 2), "Vertical split");
    EXPECT_TRUE(page.accept());
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.text(0), "Apply stereo assignements");
    // Only the third code differs: "Vertical split" is code 4.
    EXPECT_EQ(doc.getStereoAssignments(), (QList<int>{1, 2, 4}));
    EXPECT_DOUBLE_EQ(doc.stereoInterocularNormalized, 0.125);
    EXPECT_DOUBLE_EQ(doc.stereoConvergenceDegree, 2.5);
    EXPECT_EQ(updated.size(), 1);

    // Options: the slider moved, stereo on, side by side.
    page.horizontalSliderInterocular->setValue(40);
    page.groupBoxStereo->setChecked(true);
    page.comboBoxRender->setCurrentIndex(3);
    EXPECT_TRUE(page.accept());
    EXPECT_EQ(stack.count(), 2);
    // The expected value is computed in float and then widened, as 40.0f / 100.0f is not the
    // double nearest to 0.4 and a plain 0.4 would fail this comparison.
    EXPECT_DOUBLE_EQ(doc.stereoInterocularNormalized, double(40.0f / 100.0f));
    EXPECT_TRUE(doc.enableStereoMode);
    EXPECT_EQ(doc.stereoRenderMode, 3);

    // Reject shows the project again.
    page.comboBoxRender->setCurrentIndex(4);
    choose(row(page, 0), "Right only");
    EXPECT_TRUE(page.reject());
    // Render mode 3 was committed by the last accept, so reject returns to that and not to the
    // values the page opened with.
    EXPECT_EQ(page.comboBoxRender->currentIndex(), 3);
    EXPECT_EQ(row(page, 0)->currentText(), "Left only");
}

TEST_F(ProjectPages, StereoRestoreShowsTheDefaultOptionsOnly)
{
    threeVideos({1, 2, 6});
    doc.enableStereoMode = true;
    doc.stereoRenderMode = 2;
    doc.stereoInterocularNormalized = 0.3;
    doc.stereoConvergenceDegree = 4.0;
    UIStereoSettings page(&doc, nullptr);
    // Resets the option controls only. The assignments keep showing the project's codes, and the
    // project changes only if accept() follows.
    page.restore();
    EXPECT_FALSE(page.groupBoxStereo->isChecked());
    EXPECT_EQ(page.comboBoxRender->currentText(), "Left");
    EXPECT_EQ(page.horizontalSliderInterocular->value(), 100);
    EXPECT_DOUBLE_EQ(page.doubleSpinBoxConvergence->value(), 0.0);
    EXPECT_EQ(page.assignments(), (QList<int>{1, 2, 6}));
    EXPECT_TRUE(doc.enableStereoMode) << "nothing written";
}

TEST_F(ProjectPages, StereoModeChangesAreAnnounced)
{
    // The spy stores signal arguments as QVariant, so the enum has to be known to the meta-type
    // system before the spy is created.
    qRegisterMetaType<StereoRenderMode>();
    threeVideos({0, 0, 0});
    UIStereoSettings page(&doc, nullptr);
    QSignalSpy mode(&page, &UIStereoSettings::stereoRenderModeChanged);
    page.comboBoxRender->setCurrentIndex(2);
    page.groupBoxStereo->setChecked(true);
    // One signal for each control changed. The first carries false, so a new render mode is
    // announced even while stereo is off.
    ASSERT_EQ(mode.size(), 2);
    EXPECT_FALSE(mode.at(0).at(0).toBool());
    EXPECT_EQ(mode.at(0).at(1).value<StereoRenderMode>(), StereoRenderOverUnder);
    EXPECT_TRUE(mode.at(1).at(0).toBool());
    EXPECT_EQ(mode.at(1).at(1).value<StereoRenderMode>(), StereoRenderOverUnder);
    EXPECT_EQ(stack.count(), 0) << "announced, not committed";
}

TEST_F(ProjectPages, StereoWithoutAProject)
{
    // A null project is a valid state: the lists stay empty, and accept and reject succeed without
    // pushing a command.
    UIStereoSettings page(nullptr, nullptr);
    EXPECT_EQ(page.comboBoxRender->count(), 0);
    EXPECT_TRUE(page.accept());
    EXPECT_TRUE(page.reject());
    EXPECT_EQ(page.tableWidget->rowCount(), 0);
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(ProjectPages, StabilisationLevelBothWays)
{
    using S = UIStabilizationSettings;
    struct Case
    {
        double sigma;
        int slider;
        const char* label;
    };
    // Values outside 0 to 30 are held at the ends of the slider: 45 shows 100 and -3 shows 0.
    for (const Case& c : {Case{30.0, 100, "100% (full)"}, Case{0.0, 0, "0% (disabled)"}, Case{45.0, 100, "100% (full)"},
                          Case{7.5, 50, "50% (fast motions only)"}, Case{-3.0, 0, "0% (disabled)"}}) {
        SCOPED_TRACE(c.sigma);
        doc.sigma = c.sigma;
        S page(&doc, nullptr);
        EXPECT_EQ(page.MotionSlider->value(), c.slider);
        EXPECT_EQ(page.labelCompensationLevel->text(), c.label);
    }
    struct Level
    {
        int value;
        const char* text;
    };
    // The levels sit on both sides of each change of wording: shaking only up to 33, fast motions
    // up to 66, all but long-term motions up to 99. Levels 0 and 100 have texts of their own,
    // checked above.
    for (const Level& l : {Level{1, "1% (shaking only)"}, Level{33, "33% (shaking only)"},
                           Level{34, "34% (fast motions only)"}, Level{66, "66% (fast motions only)"},
                           Level{67, "67% (all but long-term motions)"}, Level{99, "99% (all but long-term motions)"}})
        EXPECT_EQ(S::levelText(l.value), l.text);
    // The three points fit 30 × (level / 100)²: level 50 gives 30 × 0.25 = 7.5, so half the slider
    // is a quarter of the full sigma.
    EXPECT_FLOAT_EQ(S::sigmaOfSlider(50), 7.5f);
    EXPECT_FLOAT_EQ(S::sigmaOfSlider(100), 30.0f);
    EXPECT_FLOAT_EQ(S::sigmaOfSlider(0), 0.0f);
}

TEST_F(ProjectPages, StabilisationEmitsOnReleaseOnly)
{
    doc.sigma = 30.0;
    UIStabilizationSettings page(&doc, nullptr);
    EXPECT_EQ(page.standardButtons(), QDialogButtonBox::RestoreDefaults);
    // isHidden() tells whether the widget itself was hidden, so it works although the page is
    // never shown.
    EXPECT_TRUE(page.spinBoxRollingShutterPercentage->isHidden());
    EXPECT_TRUE(page.labelRollingShutterHelp->isHidden());
    QSignalSpy sigma(&page, &UIStabilizationSettings::doUpdateStabilizationSigma);
    QSignalSpy compute(&page, &UIStabilizationSettings::doComputeMotions);

    page.MotionSlider->setValue(50);   // as the keyboard would
    // Sigma 7.5 corresponds to level 50, so the update leaves the slider where it was just put.
    doc.sigma = 7.5;
    page.updateUI();
    EXPECT_TRUE(sigma.isEmpty());
    // setValue() doesn't cause this signal, so the test raises it itself to stand for the end of a
    // drag.
    emit page.MotionSlider->sliderReleased();
    ASSERT_EQ(sigma.size(), 1);
    EXPECT_FLOAT_EQ(sigma.at(0).at(0).toFloat(), 7.5f);

    // These defaults are shared by the whole process. The old value is put back before any check,
    // so a failure can't leak 7.5 into other tests.
    const double userDefault = globalPanoVideoDatas->sigma;
    globalPanoVideoDatas->sigma = 7.5;
    // Moved away from 50 first, otherwise the check after restore would pass without restore doing
    // anything.
    page.MotionSlider->setValue(90);
    page.restore();
    globalPanoVideoDatas->sigma = userDefault;
    EXPECT_EQ(page.MotionSlider->value(), 50) << "the user's default level";
    EXPECT_EQ(sigma.size(), 1) << "restore emits nothing";
    EXPECT_DOUBLE_EQ(doc.sigma, 7.5);

    emit page.pushButtonRunStab->clicked();
    EXPECT_EQ(compute.size(), 1);

    // Without a project the same controls stay silent, as there is nothing to update or compute.
    UIStabilizationSettings defaults(nullptr, nullptr);
    QSignalSpy none(&defaults, &UIStabilizationSettings::doUpdateStabilizationSigma);
    QSignalSpy noCompute(&defaults, &UIStabilizationSettings::doComputeMotions);
    emit defaults.MotionSlider->sliderReleased();
    emit defaults.pushButtonRunStab->clicked();
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(noCompute.isEmpty());
}

TEST_F(ProjectPages, RollingShutterCommandsFromTheControlsNotFromUpdates)
{
    doc.videoSet.videos[video("a")].rollingShutterPercentage = 0.12;
    doc.videoSet.videos[video("b")].rollingShutterPercentage = 0.305;
    UIStabilizationSettings page(&doc, nullptr);
    // One box stands for all videos and shows the highest percentage: 0.305 wins over 0.12 and
    // appears as 30. Once video a is at 0.5, it shows 50.
    EXPECT_EQ(page.spinBoxRollingShutterPercentage->value(), 30);
    EXPECT_TRUE(page.checkBoxRollingShutter->isEnabled());
    EXPECT_TRUE(page.checkBoxRollingShutter->isChecked());

    // Updates push nothing, whatever they change.
    doc.videoSet.rollingShutterCorrection = false;
    // The correction goes off here and on again for the next update, so the box really changes
    // state both times and would push a command if updates weren't kept apart from user input.
    page.updateUI();
    doc.videoSet.rollingShutterCorrection = true;
    doc.videoSet.videos[video("a")].rollingShutterPercentage = 0.5;
    page.updateUI();
    EXPECT_EQ(page.spinBoxRollingShutterPercentage->value(), 50);
    auto* timer = page.findChild<QTimer*>("rollingShutterTimer");
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(stack.count(), 0);

    // A burst of spin changes: one command with the last value once the timer runs out.
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 200);
    for (int v : {20, 21, 22})
        page.spinBoxRollingShutterPercentage->setValue(v);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(stack.count(), 0);
    // Raises the timeout directly, so the test needs neither an event loop nor the 200 ms wait.
    QMetaObject::invokeMethod(timer, "timeout");
    ASSERT_EQ(stack.count(), 1);
    // The last value, 22, is stored as the fraction 0.22, and it reaches video b as well.
    EXPECT_DOUBLE_EQ(doc.getRollingShutterPercentage(video("b")), 0.22);

    page.checkBoxRollingShutter->setChecked(false);
    // The check box pushes its command at once and doesn't go through the timer.
    EXPECT_EQ(stack.count(), 2);
    EXPECT_FALSE(doc.getRollingShutterCorrection());

    // Without rolling-shutter data: 0, and the box disabled.
    PanoVideoDef plain;
    UIStabilizationSettings none(&plain, nullptr);
    EXPECT_EQ(none.spinBoxRollingShutterPercentage->value(), 0);
    EXPECT_FALSE(none.checkBoxRollingShutter->isEnabled());
}
