// The colour page (correction types with their "Anchor" cascade, the frame / time interval, the
// exposure slider, what accept writes) and the transition page (the curve of one transition
// written into the project) on a small project whose videos a stand-in probe reads.

#include "videokernel/tests/project/SmallVideoProbe.h"
#include "panels/UIColorSettings.h"
#include "panels/UITransitionSettings.h"

#include "StitchingKernel.h"
#include "VideoKernel.h"
#include "gpu/PreviewConsumer.h"
#include "project/PanoVideoDatas.h"
#include "project/PanoVideoDef.h"
#include "widgets/ZuiSliderExpoScaler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the colour and transition pages against a real PanoVideoDef and checks project fields,
// shared defaults and signals after each widget action. The fixture starts the kernel and installs
// the probe before it adds videos, since the two files it creates are empty and the probe has to
// answer for them. The colour tests follow values from the boxes into the project and back,
// including the state record that crosses threads inside a QVariant. The transition test writes a
// curve on each choice and ends with a save and reload.
class Pages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
        PanoVideoDef::setVideoProbe([](const QString& path) { return smallVideoInfo(path); });
        ASSERT_TRUE(dir.isValid());
        QStringList videos;
        for (const char* name : {"a.mp4", "b.mp4"}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            videos << f.fileName();
        }
        // setVideos reports success as 0, unlike loadProject further down, which returns 1.
        ASSERT_EQ(project.setVideos(videos), 0);
    }
    void TearDown() override
    {
        // The probe is static state of PanoVideoDef and would outlast this test, so an empty
        // function replaces it.
        PanoVideoDef::setVideoProbe({});
        stopVideoKernel();
    }

    QTemporaryDir dir;
    PanoVideoDef project;
};

// ---- colour state record ------------------------------------------------------------------

class Sender : public QObject
{
    Q_OBJECT
signals:
    // A queued connection has to copy its arguments, and QVariant is a type Qt can already copy
    // without registration.
    void colorDone(QVariant value);
};

TEST_F(Pages, ColourStateCrossesAQueuedConnection)
{
    ColorParameters sent;
    sent.anchorType = 21;
    sent.exposureScaler = 0.625f;
    // These numbers have exact binary forms, so the checks after the round trip can compare floats
    // for equality.
    sent.exposureValues = {0.5f, 1.25f, 3.0f};
    const QVariant value = sent.toVariant();

    Sender sender;
    QThread thread;
    sender.moveToThread(&thread);
    QVariant received;
    QObject receiver;
    // The receiver lives in the test's thread, so the lambda runs there, during processEvents.
    // Only that thread touches `received`, and no lock is needed.
    QObject::connect(&sender, &Sender::colorDone, &receiver, [&](const QVariant& v) { received = v; },
                     Qt::QueuedConnection);
    // With the moved sender as context, the lambda runs in the new thread, so the signal really is
    // emitted from there.
    QObject::connect(&thread, &QThread::started, &sender, [&] { emit sender.colorDone(value); });
    thread.start();
    while (!received.isValid())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A QThread must have finished before it is destroyed, hence quit and then wait.
    thread.quit();
    thread.wait();

    ColorParameters back;
    ASSERT_TRUE(back.fromVariant(received));
    EXPECT_EQ(back.anchorType, 21);
    EXPECT_EQ(back.exposureScaler, 0.625f);
    EXPECT_EQ(back.exposureValues, (QList<float>{0.5f, 1.25f, 3.0f}));

    ColorParameters defaults;
    // An invalid QVariant counts as "no state yet": it succeeds and gives the initial values. A
    // list with too few entries, as below, is refused.
    ASSERT_TRUE(defaults.fromVariant(QVariant()));
    EXPECT_EQ(defaults.anchorType, 15) << "the video program's initial anchors";
    EXPECT_EQ(defaults.exposureScaler, 1.0f);
    EXPECT_TRUE(defaults.exposureValues.isEmpty());
    EXPECT_FALSE(defaults.fromVariant(QVariantList{1, 2.0f}));
}

// ---- colour page ----------------------------------------------------------------------------

TEST_F(Pages, TheAnchorCascadeAndTheCorrectionTypes)
{
    // The value is a bit set: 1 is gamma, 2 and 4 are exposure and colour, 8 is vignetting, so 15
    // turns on all four.
    project.panoDef.initialAnchors = 15;
    UIColorSettings page(&project);
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Color"));
    EXPECT_EQ(page.standardButtons(), QDialogButtonBox::RestoreDefaults);
    EXPECT_TRUE(page.checkBoxGamma->isHidden());
    EXPECT_EQ(page.getAnchorType(), 15) << "the hidden gamma bit is kept";
    EXPECT_TRUE(page.checkBoxExposure->isChecked() && page.checkBoxColor->isChecked()
                && page.checkBoxVignetting->isChecked());
    EXPECT_FALSE(page.checkBoxNone->isChecked());
    page.accept();
    EXPECT_EQ(project.panoDef.initialAnchors, 15);

    // Anchor clears exposure, colour and gamma and locks itself; exposure frees it again.
    page.checkBoxNone->click();
    // 15 without gamma, exposure and colour (1 + 2 + 4) leaves 8, the vignetting bit.
    EXPECT_EQ(page.getAnchorType(), 8);
    EXPECT_TRUE(page.checkBoxNone->isChecked());
    // A checked "Anchor" cannot be clicked off; choosing a correction is what releases it.
    EXPECT_FALSE(page.checkBoxNone->isEnabled());
    page.checkBoxExposure->click();
    EXPECT_FALSE(page.checkBoxNone->isChecked());
    EXPECT_TRUE(page.checkBoxNone->isEnabled());

    // From "Anchor" checked, gamma alone stays; from exposure checked too.
    page.setAnchorType(0);
    page.setAnchorType(1);
    EXPECT_EQ(page.getAnchorType(), 1);
    EXPECT_FALSE(page.pushButtonComputeAutoTransition->isEnabled()) << "gamma does not count";
    // Going from 2 to 1 makes "Anchor" checked on the way. The clearing of gamma that follows a
    // click must not happen here, or the result would be 0.
    page.setAnchorType(2);
    page.setAnchorType(1);
    EXPECT_EQ(page.getAnchorType(), 1);
    EXPECT_TRUE(page.checkBoxNone->isChecked());

    // Every bit set reads back, from whatever the boxes showed before, both ways round.
    for (int t = 0; t < 32; ++t) {
        page.setAnchorType(t);
        EXPECT_EQ(page.getAnchorType(), t) << t;
        // "Anchor" depends on bits 2 and 4 alone: 9 (1 + 8) leaves it checked, although vignetting
        // is on.
        EXPECT_EQ(page.checkBoxNone->isChecked(), !(t & 6)) << t;
        // The mask 30 is every bit but gamma, so 9 enables the button through its 8, and 1 does
        // not.
        EXPECT_EQ(page.pushButtonComputeAutoTransition->isEnabled(), (t & 30) != 0) << t;
    }
    // Each value is set over the previous one, so counting down tries the opposite changes, such
    // as 8 to 7 instead of 7 to 8.
    for (int t = 31; t >= 0; --t) {
        page.setAnchorType(t);
        EXPECT_EQ(page.getAnchorType(), t) << t;
    }
}

TEST_F(Pages, FramesAndSecondsOfTheInterval)
{
    // The project stores milliseconds and the page shows seconds, so this appears as 5.0.
    project.colorInterval = 5000;
    UIColorSettings page(&project);
    page.setFrameRange(30.0);
    // The time box ends at 10 seconds, and 10 x 30 frames gives 300. Its minimum is one frame, 1 /
    // 30, at three decimals.
    EXPECT_EQ(page.spinBoxFrame->maximum(), 300);
    EXPECT_NEAR(page.doubleSpinBoxTime->minimum(), 0.033, 1e-9);
    EXPECT_EQ(page.doubleSpinBoxTime->value(), 5.0);
    EXPECT_EQ(page.spinBoxFrame->value(), 150);

    page.doubleSpinBoxTime->setValue(2.5);
    EXPECT_EQ(page.spinBoxFrame->value(), 75);
    page.spinBoxFrame->setValue(40);
    EXPECT_EQ(page.doubleSpinBoxTime->value(), 1.333);
    page.spinBoxFrame->setValue(41); // trunc, not rounding, back to frames: 41 / 30 = 1.3667
    page.doubleSpinBoxTime->setValue(1.366);
    // 1.366 x 30 = 40.98, which truncates to 40; rounding would give 41.
    EXPECT_EQ(page.spinBoxFrame->value(), 40);

    page.doubleSpinBoxTime->setValue(2.5);
    bool sawValues = false;
    // The check sits inside the signal handler because it must see the project at the moment of
    // the request, not after accept has returned. Accept passes false for the range argument, the
    // compute button true.
    QObject::connect(&page, &UIColorSettings::doComputeColors, [&](bool range) {
        sawValues = !range && project.colorInterval == 2500 && project.panoDef.initialAnchors == page.getAnchorType();
    });
    page.accept();
    EXPECT_TRUE(sawValues) << "the project holds the values when the computation is asked";

    // A stored interval beyond the time box's range survives an Apply.
    project.colorInterval = 15000;
    page.updateUI();
    // 15 seconds is more than the box can show, so it is clamped to 10.0. If Apply simply wrote
    // the box back, the project would drop to 10000.
    EXPECT_EQ(page.doubleSpinBoxTime->value(), 10.0);
    page.pushButtonApply->click();
    EXPECT_EQ(project.colorInterval, 15000);

    QSignalSpy computes(&page, &UIColorSettings::doComputeColors);
    page.spinBoxFrame->setValue(60);
    page.pushButtonComputeAutoTransition->click();
    // 60 frames at 30 per second are 2 seconds. The compute button stores this too, without an
    // Apply first.
    EXPECT_EQ(project.colorInterval, 2000);
    ASSERT_EQ(computes.count(), 1);
    EXPECT_TRUE(computes.at(0).at(0).toBool());

    page.doubleSpinBoxTime->setValue(7.0);
    page.reject();
    EXPECT_EQ(page.doubleSpinBoxTime->value(), 2.0) << "reject shows the project again";
}

TEST_F(Pages, TheExposureSliderAndRestore)
{
    project.panoDef.initialAnchors = 2;
    UIColorSettings page(&project);
    auto* slider = page.horizontalSliderExpoScaler;
    QSignalSpy moved(static_cast<QSlider*>(slider), &QSlider::valueChanged);

    ColorParameters state;
    state.anchorType = 4;
    state.exposureScaler = 2.0f; // trunc(ln 2 x 30) = 20
    state.exposureValues = {1.0f, 1.0f, 2.0f};
    page.setColor(state.toVariant());
    // Read through the QSlider base, this is the integer position, 20, and not the scale factor
    // 2.0.
    EXPECT_EQ(static_cast<QSlider*>(slider)->value(), 20);
    // Two of the three exposure values are equal (1.0), so the fullest bin holds 2.
    EXPECT_EQ(slider->largestBinCount(), 2);
    EXPECT_EQ(page.getAnchorType(), 4);
    EXPECT_EQ(moved.count(), 0) << "the preview's state moves the slider silently";

    QSignalSpy scaler(&page, &UIColorSettings::exposureScalerChanged);
    page.restore();
    EXPECT_EQ(static_cast<QSlider*>(slider)->value(), 0);
    EXPECT_EQ(page.getAnchorType(), 15);
    EXPECT_EQ(page.doubleSpinBoxTime->value(), globalPanoVideoDatas->colorInterval / 1000.0);
    // The report arrives through the event loop after restore has returned, so the spy waits for
    // it. Position 0 means a factor of exp(0) = 1.
    ASSERT_TRUE(scaler.wait(5000));
    EXPECT_EQ(scaler.at(0).at(0).toFloat(), 1.0f);

    moved.clear();
    page.restore();
    EXPECT_EQ(moved.count(), 0) << "already at 0: no report is started";

    page.setColor(QVariant());
    EXPECT_EQ(static_cast<QSlider*>(slider)->value(), 0);
    EXPECT_EQ(slider->largestBinCount(), 0);
    // With no state given, the page falls back to the anchors in the default record, so the test
    // compares with that and not with a fixed number.
    EXPECT_EQ(page.getAnchorType(), defaultPanoDatas().initialAnchors);
}

TEST_F(Pages, AColourPageWithoutAProjectEditsTheDefaults)
{
    // Both values are shared by the whole process, so they are saved here and put back at the end.
    // The checks in between are non-fatal, so a failed one does not skip the restoring lines.
    const int interval = globalPanoVideoDatas->colorInterval;
    const int anchors = defaultPanoDatas().initialAnchors;
    {
        UIColorSettings page(nullptr);
        page.setFrameRange(25.0);
        page.doubleSpinBoxTime->setValue(3.0);
        // 10 is 8 + 2, vignetting plus one of the two bits that keep "Anchor" unchecked.
        page.setAnchorType(10);
        page.accept();
    }
    EXPECT_EQ(globalPanoVideoDatas->colorInterval, 3000);
    EXPECT_EQ(defaultPanoDatas().initialAnchors, 10);
    globalPanoVideoDatas->colorInterval = interval;
    defaultPanoDatas().initialAnchors = anchors;
}

// ---- transition page ------------------------------------------------------------------------

TEST_F(Pages, TheTransitionCurveIsWrittenIntoTheProject)
{
    PanoVideoDef::Transition timing;
    timing.start = 1000;
    timing.end = 2000;
    timing.type = 3; // not offered by the page
    const int index = project.addTransition(0, timing);
    ASSERT_GE(index, 0);
    UITransitionSettings page(&project);
    QSignalSpy changed(&page, &UITransitionSettings::transitionsChanged);
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Transition"));
    EXPECT_EQ(page.comboBoxType->count(), 11);
    EXPECT_EQ(page.comboBoxType->itemText(10), QStringLiteral("Bounce"));
    // The item data holds the curve's code, which is not its row: row 4 carries 23. Code that
    // writes a type must use the data, not the index.
    EXPECT_EQ(page.comboBoxType->itemData(4).toInt(), 23);
    EXPECT_FALSE(page.comboBoxType->isEnabled());

    // Indices of -1 mean that no transition is selected. The combo falls back to "Linear", but
    // that must not reach the project, whose type stays 3.
    page.editTransition(-1, -1);
    EXPECT_EQ(page.comboBoxType->currentText(), QStringLiteral("Linear"));
    EXPECT_FALSE(page.comboBoxType->isEnabled());
    EXPECT_EQ(project.getTransition(0, index).type, 3);

    page.editTransition(0, index);
    EXPECT_TRUE(page.comboBoxType->isEnabled());
    EXPECT_EQ(page.comboBoxType->currentIndex(), -1) << "no item for code 3";
    // Loading a transition into the page is not an edit, even when its code has no item, so
    // nothing is announced.
    EXPECT_EQ(changed.count(), 0);
    page.comboBoxType->setCurrentIndex(page.comboBoxType->findText("Smooth"));
    // A choice is written at once, without accept, and replaces only the type; start and end keep
    // their times.
    EXPECT_EQ(project.getTransition(0, index).type, 7);
    EXPECT_EQ(project.getTransition(0, index).start, 1000);
    EXPECT_EQ(project.getTransition(0, index).end, 2000);
    EXPECT_EQ(changed.count(), 1);

    // The stored item again: nothing.
    page.editTransition(0, index);
    page.accept();
    EXPECT_EQ(changed.count(), 1);

    page.comboBoxType->setCurrentIndex(page.comboBoxType->findText("Bounce"));
    EXPECT_EQ(project.getTransition(0, index).type, 39);
    // Restore also writes at once, setting code 0. With "Smooth" and "Bounce" before it, that
    // makes the third signal.
    page.restore();
    EXPECT_EQ(project.getTransition(0, index).type, 0);
    EXPECT_EQ(changed.count(), 3);
    // With its signals blocked the combo moves without the page noticing, so it shows row 5 while
    // the project keeps code 0. Otherwise the choice would be stored at once and reject would have
    // nothing to put back.
    page.comboBoxType->blockSignals(true);
    page.comboBoxType->setCurrentIndex(5);
    page.comboBoxType->blockSignals(false);
    page.reject();
    EXPECT_EQ(page.comboBoxType->currentIndex(), 0) << "reject shows the stored curve";

    page.comboBoxType->setCurrentIndex(page.comboBoxType->findText("Elastic out"));
    const QString file = dir.filePath("p.vvpj");
    ASSERT_TRUE(project.saveProject(file));
    // A fresh project is loaded, so code 30 can only have come from the saved file.
    PanoVideoDef back;
    ASSERT_EQ(back.loadProject(file), 1);
    EXPECT_EQ(back.getTransition(0, index).type, 30);
}

} // namespace

#include "ColorAndTransitionPagesTest.moc"
