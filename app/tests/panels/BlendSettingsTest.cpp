// The blend panel's presets, weighting rule, warnings and advanced section, and the panorama
// page over a project (through the undo history) and over the default settings.

#include "panels/UIBlendSettings.h"
#include "panels/UIPanoSettings.h"

#include "history/UIHistoryCommands.h"
#include "project/PanoVideoDef.h"

#include "StitchingKernel.h"
#include "VideoKernel.h"
#include "ZSettingsManager.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// Drives the blend panel alone and the panorama page around it through their real widgets, then
// checks what they show, signal and write. This helper packs four blending values into a record
// that feeds setValues or serves as the expected result. The panel tests cover the mapping between
// record and controls; the page tests add a target to write to, either a project through the undo
// stack or the shared default settings. Stored flag, default record and history pointers are
// process-wide, so the two fixtures put them back after each test.
RenderPresetDatas record(int blend, int level, bool diamond, int cutting)
{
    RenderPresetDatas r;
    r.blendMode = blend;
    r.multibandLevel = level;
    r.alphaDiamond = diamond;
    r.cutting = cutting;
    return r;
}

// Keeps the stored advanced flag of the user's settings as it was.
class BlendPanel : public ::testing::Test
{
protected:
    // Makes names with the "UI:" prefix resolve to the Qt resources under :/UI. It runs once for
    // the suite because each call appends another entry to the search path.
    static void SetUpTestSuite() { QDir::addSearchPath(QStringLiteral("UI"), QStringLiteral(":/UI")); }
    void SetUp() override { m_stored = globalSettingsManager().getBool(kKey, false); }
    void TearDown() override { globalSettingsManager().setValue(kKey, m_stored); }

    static inline const QString kKey = QStringLiteral("application/advancedPreset");
    bool m_stored = false;
};

} // namespace

TEST_F(BlendPanel, PresetsSetTheControlsAndTheRadio)
{
    struct Case
    {
        const char* name;
        RenderPresetDatas start;
        bool smooth;
        int weighting;
        // Expected number of blendModeChanged signals: 1 when the start mode is not 2, 0 when the
        // combo already stands at 2, as in "smooth from multiband".
        int blendModeSignals;
    };
    for (const Case& c : {Case{"smooth from linear", record(1, 4, false, 1), true, 1, 1},
                          Case{"smooth from multiband", record(2, 4, false, 1), true, 1, 0},
                          Case{"sharp from none", record(0, 0, true, 0), false, 2, 1}}) {
        SCOPED_TRACE(c.name);
        UIBlendSettings panel;
        panel.setValues(c.start);
        // The spies are attached after setValues, so they count only what the button press causes.
        QSignalSpy blend(&panel, &UIBlendSettings::blendModeChanged);
        QSignalSpy values(&panel, &UIBlendSettings::valuesChanged);
        // Emitting pressed() does not check a radio button by itself, so the isChecked test below
        // passes only if the panel's own handler selects it.
        emit(c.smooth ? panel.radioButtonDiamond : panel.radioButtonSmartblend)->pressed();
        EXPECT_EQ(panel.comboBoxBlendMode->currentIndex(), 2);
        EXPECT_EQ(panel.spinBoxMultiBand->value(), -2);
        EXPECT_EQ(panel.horizontalSliderMultiBand->value(), -2);
        EXPECT_EQ(panel.comboBoxWeighting->currentIndex(), c.weighting);
        EXPECT_TRUE((c.smooth ? panel.radioButtonDiamond : panel.radioButtonSmartblend)->isChecked());
        EXPECT_EQ(blend.size(), c.blendModeSignals);
        // Several controls can change on one press, so the test asks for at least one report and
        // fixes no exact count.
        EXPECT_GE(values.size(), 1);

        // Clearing makes the next count cover the level edit alone. The level -3 is one step off
        // the preset's -2.
        values.clear();
        panel.spinBoxMultiBand->setValue(-3);
        EXPECT_TRUE(panel.radioButtonCustom->isChecked()) << "a changed level leaves the preset";
        EXPECT_GE(values.size(), 1);
        EXPECT_EQ(panel.horizontalSliderMultiBand->value(), -3);
    }
}

TEST_F(BlendPanel, WeightingRuleBothWays)
{
    struct Case
    {
        bool diamond;
        int cutting;
        int index;
        // What getValues must hand back, which need not equal the record that went in.
        bool diamondBack;
        int cuttingBack;
    };
    // Cutting 2 and 1 decide the index (2 and 3) whatever the diamond flag says; with 0 or 7 the
    // flag chooses between 0 and 1. The way back is therefore lossy: {true, 1} shows index 3 and
    // returns {false, 1}, and {true, 7} shows index 1 and returns cutting 0.
    for (const Case& c : {Case{false, 0, 0, false, 0}, Case{true, 0, 1, true, 0}, Case{false, 2, 2, false, 2},
                          Case{true, 2, 2, false, 2}, Case{false, 1, 3, false, 1}, Case{true, 1, 3, false, 1},
                          Case{true, 7, 1, true, 0}}) {
        SCOPED_TRACE(testing::Message() << c.diamond << " " << c.cutting);
        UIBlendSettings panel;
        panel.setValues(record(2, -2, c.diamond, c.cutting));
        EXPECT_EQ(panel.comboBoxWeighting->currentIndex(), c.index);
        // The target starts with wrong values in all four fields (the opposite flag, cutting 9,
        // mode 0, level 0), so a field that getValues forgets to write fails its check.
        RenderPresetDatas back = record(0, 0, !c.diamondBack, 9);
        // The panel has no say in the next three fields here, yet getValues resets them. A caller
        // cannot keep its own values in them across the call.
        back.exposureWeights = true;
        back.graphcutGhostFocal = 4;
        back.bracketedGhost = true;
        panel.getValues(back);
        EXPECT_EQ(back.alphaDiamond, c.diamondBack);
        EXPECT_EQ(back.cutting, c.cuttingBack);
        EXPECT_EQ(back.blendMode, 2);
        EXPECT_EQ(back.multibandLevel, -2);
        EXPECT_FALSE(back.exposureWeights);
        EXPECT_EQ(back.graphcutGhostFocal, 0);
        EXPECT_FALSE(back.bracketedGhost);
    }
}

TEST_F(BlendPanel, TheLevelCountsForPresetsOnlyWithMultiband)
{
    UIBlendSettings panel;
    panel.setValues(record(1, 5, false, 0));
    // In mode 1 the level is ignored: the panel holds 5, the record -2, and they still match.
    // differs() below compares the level in every mode tested, so both calls return true for this
    // same record.
    EXPECT_TRUE(panel.isPreseted(record(1, -2, false, 0)));
    EXPECT_FALSE(panel.isPreseted(record(2, 5, false, 0)));
    EXPECT_TRUE(panel.differs(record(1, -2, false, 0)));
    EXPECT_FALSE(panel.differs(record(1, 5, false, 0)));
    EXPECT_TRUE(panel.differs(record(1, 5, true, 0)));
    EXPECT_TRUE(panel.differs(record(1, 5, false, 1)));
    EXPECT_TRUE(panel.radioButtonCustom->isChecked());

    panel.setValues(UIBlendSettings::sharpPreset());
    EXPECT_TRUE(panel.isPreseted(UIBlendSettings::sharpPreset()));
    // The sharp preset uses mode 2, where the level does count, so -3 against -2 is enough to
    // break the match.
    EXPECT_FALSE(panel.isPreseted(record(2, -3, false, 2)));
    EXPECT_TRUE(panel.radioButtonSmartblend->isChecked());
}

TEST_F(BlendPanel, SetValuesEmitsNothing)
{
    UIBlendSettings panel;
    // Starts away from the smooth preset, so the second setValues really moves the controls and
    // the empty spies prove something.
    panel.setValues(record(1, 0, false, 0));
    QSignalSpy blend(&panel, &UIBlendSettings::blendModeChanged);
    QSignalSpy values(&panel, &UIBlendSettings::valuesChanged);
    panel.setValues(UIBlendSettings::smoothPreset());
    EXPECT_TRUE(blend.isEmpty());
    EXPECT_TRUE(values.isEmpty());
    EXPECT_TRUE(panel.radioButtonDiamond->isChecked());
    EXPECT_EQ(panel.horizontalSliderMultiBand->value(), -2);
    // While the values match a preset, the custom choice is disabled together with its label.
    EXPECT_FALSE(panel.radioButtonCustom->isEnabled());
    EXPECT_FALSE(panel.labelCustom->isEnabled());
}

TEST_F(BlendPanel, AdvancedSectionAndWarnings)
{
    struct Case
    {
        bool advanced;
        int cutting;
        int blend;
        bool smart, mask, mask2, multiband;
    };
    // The smart warning needs the advanced section and cutting 1. The mask warning appears for any
    // tested cutting except 2, as the first label pair in advanced mode and as the "_2" pair
    // otherwise. The level controls need both advanced mode and blend 2, so {true, 0, 1} hides
    // them.
    for (const Case& c : {Case{true, 1, 2, true, true, false, true}, Case{true, 2, 2, false, false, false, true},
                          Case{true, 0, 1, false, true, false, false}, Case{false, 1, 2, false, false, true, false},
                          Case{false, 2, 2, false, false, false, false}, Case{false, 0, 2, false, false, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.advanced << " cutting " << c.cutting << " blend " << c.blend);
        UIBlendSettings panel;
        panel.setAdvancedVisible(c.advanced);
        panel.setValues(record(c.blend, -2, false, c.cutting));
        // The panel is never shown, so isVisible() would be false for all its children. isHidden()
        // reports the panel's own show and hide decisions.
        EXPECT_EQ(!panel.labelSmartWarning->isHidden(), c.smart);
        EXPECT_EQ(!panel.labelSmartWarningIcon->isHidden(), c.smart);
        EXPECT_EQ(!panel.labelMaskWarning->isHidden(), c.mask);
        EXPECT_EQ(!panel.labelMaskWarningIcon->isHidden(), c.mask);
        EXPECT_EQ(!panel.labelMaskWarning_2->isHidden(), c.mask2);
        EXPECT_EQ(!panel.labelMaskWarningIcon_2->isHidden(), c.mask2);
        EXPECT_EQ(!panel.horizontalSliderMultiBand->isHidden(), c.multiband);
        EXPECT_EQ(!panel.spinBoxMultiBand->isHidden(), c.multiband);
        EXPECT_EQ(!panel.labelMultiBand3->isHidden(), c.multiband);
        EXPECT_EQ(!panel.comboBoxBlendMode->isHidden(), c.advanced);
        EXPECT_EQ(!panel.comboBoxWeighting->isHidden(), c.advanced);
        EXPECT_EQ(!panel.labelBlending->isHidden(), c.advanced);
        EXPECT_FALSE(panel.pushButtonAdvancedSetting->icon().isNull());
    }

    // The weighting combo applies the rule as it changes.
    UIBlendSettings panel;
    // A new panel opens with the stored flag, which can be either value at this point, so the test
    // sets its own.
    panel.setAdvancedVisible(true);
    // Index 3 stands for cutting 1, which raises the smart warning; index 2 stands for cutting 2,
    // which clears both warnings.
    panel.comboBoxWeighting->setCurrentIndex(3);
    EXPECT_FALSE(panel.labelSmartWarning->isHidden());
    panel.comboBoxWeighting->setCurrentIndex(2);
    EXPECT_TRUE(panel.labelSmartWarning->isHidden());
    EXPECT_TRUE(panel.labelMaskWarning->isHidden());
    panel.comboBoxBlendMode->setCurrentIndex(1);
    EXPECT_TRUE(panel.spinBoxMultiBand->isHidden());
}

TEST_F(BlendPanel, TheAdvancedFlagReachesTheNextPanel)
{
    globalSettingsManager().setValue(kKey, false);
    {
        // The first panel is gone before the next one is built, so the flag can only travel
        // through the stored setting.
        UIBlendSettings panel;
        EXPECT_FALSE(panel.isAdvancedVisible());
        emit panel.pushButtonAdvancedSetting->pressed();
        EXPECT_TRUE(panel.isAdvancedVisible());
    }
    EXPECT_TRUE(globalSettingsManager().getBool(kKey, false));
    UIBlendSettings next;
    EXPECT_TRUE(next.isAdvancedVisible());
    EXPECT_FALSE(next.comboBoxBlendMode->isHidden());
}

namespace {

// The panorama page over a project whose history is a real stack; the default settings record
// is put back after each test.
class PanoPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The copy is taken before a test overwrites parts of the shared default record.
        m_defaults = defaultPanoDatas();
        doc.setBlendingDatas(record(1, 3, false, 0));
        UIHistoryCommands::initialize(&stack, nullptr, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the history drops its
        // pointer while the stack still exists.
        UIHistoryCommands::initialize(nullptr, nullptr, nullptr);
        defaultPanoDatas() = m_defaults;
    }

    PanoDatas m_defaults;
    PanoVideoDef doc;
    QUndoStack stack;
};

bool sameBlending(const RenderPresetDatas& a, const RenderPresetDatas& b)
{
    // Only these four fields count. Records that differ in exposureWeights or graphcutGhostFocal,
    // for example, are still the same here.
    return a.blendMode == b.blendMode && a.multibandLevel == b.multibandLevel && a.alphaDiamond == b.alphaDiamond
           && a.cutting == b.cutting;
}

} // namespace

TEST_F(PanoPage, UntouchedAcceptRecordsNothingButAnnounces)
{
    UIPanoSettings page(&doc, nullptr);
    EXPECT_EQ(page.windowTitle(), "Blend");
    EXPECT_EQ(page.objectName(), "UIPanoSettings");
    EXPECT_EQ(page.groupBoxBlendSetting->comboBoxBlendMode->currentIndex(), 1);
    QSignalSpy updated(&page, &UIPanoSettings::panoDefUpdated);
    EXPECT_TRUE(page.accept());
    EXPECT_EQ(stack.count(), 0);
    // The signal goes out even with nothing recorded, so a receiver cannot take it as proof of a
    // change.
    EXPECT_EQ(updated.size(), 1);
}

TEST_F(PanoPage, ToolPanelRestoreShowsThePreferencesAndAcceptRecordsOneEntry)
{
    // The cast assigns only the blending part of the default record and leaves the other PanoDatas
    // fields alone.
    static_cast<RenderPresetDatas&>(defaultPanoDatas()) = UIBlendSettings::sharpPreset();
    UIPanoSettings page(&doc, nullptr);
    page.restore();
    EXPECT_TRUE(sameBlending(doc.blendingDatas(), record(1, 3, false, 0))) << "restore writes nothing";
    EXPECT_TRUE(page.accept());
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.text(0), "Apply blending preset");
    EXPECT_TRUE(sameBlending(doc.blendingDatas(), UIBlendSettings::sharpPreset()));

    // The history's undo reaches the page.
    stack.undo();
    // The undo has put mode 1 and level 3 back into the project, and updateUI loads them into the
    // controls.
    page.updateUI();
    EXPECT_EQ(page.groupBoxBlendSetting->comboBoxBlendMode->currentIndex(), 1);
    // The 7 is never accepted, so reject has to bring back the project's level 3.
    page.groupBoxBlendSetting->spinBoxMultiBand->setValue(7);
    EXPECT_TRUE(page.reject());
    EXPECT_EQ(page.groupBoxBlendSetting->spinBoxMultiBand->value(), 3);
}

TEST_F(PanoPage, PreferencesRestoreWritesTheProgramDefaultsOnAccept)
{
    static_cast<RenderPresetDatas&>(defaultPanoDatas()) = record(0, 9, true, 1);
    const RenderPresetDatas project = doc.blendingDatas();
    UIPanoSettings page(nullptr, nullptr);
    // Without a project the page shows the shared default record, here mode 0.
    EXPECT_EQ(page.groupBoxBlendSetting->comboBoxBlendMode->currentIndex(), 0);
    // With a project, restore loads the default record; without one that record is itself being
    // edited, so restore loads the program's built-in values instead.
    page.restore();
    EXPECT_EQ(defaultPanoDatas().blendMode, 0) << "nothing written before accept";
    QSignalSpy updated(&page, &UIPanoSettings::panoDefUpdated);
    EXPECT_TRUE(page.accept());
    EXPECT_EQ(updated.size(), 1);
    PanoDatas video;
    // The expected values come from the program's own function, so this check follows it if the
    // built-in defaults change.
    applyVideoPanoDefaults(video);
    EXPECT_TRUE(sameBlending(defaultPanoDatas(), video));
    EXPECT_TRUE(sameBlending(doc.blendingDatas(), project));
    // Edits of the defaults bypass the undo history, and the project stays as it was.
    EXPECT_EQ(stack.count(), 0);
}
