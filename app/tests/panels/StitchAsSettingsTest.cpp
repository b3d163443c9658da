// The stitch-as page over preset folders of its own: which camera presets and templates it
// lists and in which order, what its Stitch button emits, and the choices kept in the settings.

#include "panels/UIStitchAsSettings.h"

#include "project/PanoVideoDatas.h"

#include "ZSettingsManager.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks the stitch-as page against temporary folders registered under the search paths it reads.
// The set-up fills those folders and resets the three stored choices before a page is built,
// because a page reads both in its constructor. Tests choose through menus, radio buttons or index
// setters, press Stitch and look at which signal comes out and what it carries. The stored choices
// outlive a page, so building a second one shows what was kept. Search paths and settings belong
// to the whole process and are reset around each test.
const QString kAction = QStringLiteral("application/stitchAction");
const QString kPreset = QStringLiteral("application/stitchPreset");
const QString kPano = QStringLiteral("application/stitchPanoPreset");

class StitchAs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        user = dir.filePath("user");
        res = dir.filePath("res");
        templates = dir.filePath("templates");
        for (const QString& folder : {user, res, templates})
            QDir().mkpath(folder);
        // The user's folder comes first and wins for a name both hold.
        preset(user, "Vexan_A.xml", "User A");
        // Same file name as in the user's folder but another preset name, so the list reveals
        // which of the two files was read.
        preset(res, "Vexan_A.xml", "Resource A");
        preset(res, "Vexan_B.xml", "Resource B");
        preset(res, "alpha.xml", "alpha");
        preset(res, "Beta.xml", "Beta");
        preset(user, "MixedLenses.xml", "Mixed");
        preset(user, "Other.xml", "Other");
        // Well-formed XML but without the parameters element, so it must not be listed.
        write(user, "Broken.xml", "<preset name=\"Broken\"><nothing/></preset>");
        write(user, "Notes.txt", "not a preset");
        // The extra "/./" names the same folder in another spelling, so the page can't rely on
        // tidy paths.
        QDir::setSearchPaths("camerasPresets", {user + "/./", res});
        QDir::setSearchPaths("panoPresets", {templates});
        ZSettingsManager& settings = globalSettingsManager();
        // Pages of earlier tests may have stored other choices, and a new page would start from
        // them.
        settings.setValue(kAction, 0);
        settings.setValue(kPreset, 0);
        settings.setValue(kPano, QString());
    }
    void TearDown() override
    {
        // The paths lead into the temporary folder, which is deleted with the fixture right after
        // this.
        QDir::setSearchPaths("camerasPresets", {});
        QDir::setSearchPaths("panoPresets", {});
    }

    // A failed open ends only this helper. The test goes on without the file.
    static void write(const QString& folder, const QString& name, const QByteArray& text)
    {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    static void preset(const QString& folder, const QString& file, const QString& name)
    {
        write(folder, file,
              "<preset name=\"" + name.toUtf8() + "\"><parameters><lens type=\"fisheye\"/></parameters></preset>");
    }
    static QStringList texts(const QMenu* menu)
    {
        QStringList out;
        for (const QAction* a : menu->actions())
            out << a->text();
        return out;
    }

    QTemporaryDir dir;
    QString user, res, templates;
    PanoVideoDatas project;
};

} // namespace

TEST_F(StitchAs, CameraPresetsOnePerNameMakerFirstMixedLast)
{
    UIStitchAsSettings page(&project, nullptr);
    // The two Vexan_ files lead and MixedLenses comes last. The order within the groups fits a
    // case-sensitive comparison of paths: "res" before "user", so Resource B precedes User A, and
    // "Beta" before "alpha" because capitals sort first.
    EXPECT_EQ(texts(page.presetMenu()),
              (QStringList{"Stitch as Resource B", "Stitch as User A", "Stitch as Beta", "Stitch as alpha",
                           "Stitch as Other", "Stitch as Mixed"}));
    EXPECT_EQ(page.presetMenu()->title(), "Stitch as preset");
    EXPECT_EQ(page.preset(1).name, "User A");
    // The last valid index is 5. One past it yields a default-constructed preset instead of
    // failing.
    EXPECT_EQ(page.preset(6).name, CameraPreset().name);
    EXPECT_EQ(page.radioButtonPreset->text(), "Resource B");

    // The menu's entries choose by index; an index outside the list chooses the first.
    page.radioButtonLens->setChecked(true);
    // Triggering an entry does two things: it selects the preset and moves the radio choice from
    // the lens back to the preset.
    page.presetMenu()->actions().at(2)->trigger();
    EXPECT_TRUE(page.radioButtonPreset->isChecked());
    EXPECT_EQ(page.radioButtonPreset->text(), "Beta");
    // A disabled button ignores click(), so each test enables the actions before pressing Stitch.
    page.setActionsEnabled(true);
    QSignalSpy stitch(&page, &UIStitchAsSettings::stitchAs);
    page.pushButtonStitch->click();
    ASSERT_EQ(stitch.count(), 1);
    // The signal carries the position in the list, not the name: Beta is at 2.
    EXPECT_EQ(stitch[0][0].toInt(), 2);
    page.setPreset(99);
    EXPECT_EQ(page.currentPreset(), 0);
    EXPECT_EQ(page.radioButtonPreset->text(), "Resource B");
}

TEST_F(StitchAs, WithoutTemplatesOnlyThePickEntryRemains)
{
    UIStitchAsSettings page(&project, nullptr);
    EXPECT_EQ(page.panoPresets(), QStringList{".pano (select in folder)"});
    EXPECT_EQ(texts(page.panoPresetMenu()), QStringList{".pano (select in folder)"});
    page.panoPresetMenu()->actions().at(0)->trigger();
    EXPECT_TRUE(page.radioButtonPano->isChecked());
    EXPECT_EQ(page.radioButtonPano->text(), ".pano (select in folder)");
    // The choice of where to stitch doesn't apply to a template, so the group is disabled until
    // another action is selected.
    EXPECT_FALSE(page.groupBoxStitchAt->isEnabled());

    page.setActionsEnabled(true);
    QSignalSpy pano(&page, &UIStitchAsSettings::stitchAsPano);
    page.pushButtonStitch->click();
    ASSERT_EQ(pano.count(), 1);
    EXPECT_EQ(pano[0][0].toString(), "");

    page.radioButtonLens->setChecked(true);
    EXPECT_TRUE(page.groupBoxStitchAt->isEnabled());
    QSignalSpy lens(&page, &UIStitchAsSettings::stitchAsUI);
    page.pushButtonStitch->click();
    EXPECT_EQ(lens.count(), 1);
    // Still 1 from the first click: each press sends only the signal of the selected action.
    EXPECT_EQ(pano.count(), 1);
}

TEST_F(StitchAs, TemplatesAndStoredChoicesSurviveTheNextPage)
{
    write(templates, "zeta.pano", "");
    // Two dots in the name: only the final ".pano" is removed for display, leaving "Vexan_Rig.v2".
    write(templates, "Vexan_Rig.v2.pano", "");
    write(templates, "unused.xml", "");
    // Taken after the file is written, since a canonical path is empty for a file that doesn't
    // exist.
    const QString rig = QFileInfo(QDir(templates).filePath("Vexan_Rig.v2.pano")).canonicalFilePath();
    {
        UIStitchAsSettings page(&project, nullptr);
        ASSERT_EQ(page.panoPresets().size(), 3);
        EXPECT_EQ(texts(page.panoPresetMenu()),
                  (QStringList{"Stitch as Vexan_Rig.v2", "Stitch as zeta", ".pano (select in folder)"}));
        page.onStitchAsPano(0);
        EXPECT_EQ(page.currentPanoPreset(), rig);
        EXPECT_EQ(page.radioButtonPano->text(), "Vexan_Rig.v2");
        // Changes the camera preset without switching to it, so the click below still sends the
        // template.
        page.setPreset(3);
        page.setActionsEnabled(true);
        QSignalSpy pano(&page, &UIStitchAsSettings::stitchAsPano);
        page.pushButtonStitch->click();
        ASSERT_EQ(pano.count(), 1);
        EXPECT_EQ(pano[0][0].toString(), rig);
    }
    ZSettingsManager& settings = globalSettingsManager();
    // The stored action is a number: 1 for a template and, further down, 2 for the lens. The
    // fallback -1 is neither, so a missing key fails.
    EXPECT_EQ(settings.getInt(kAction, -1), 1);
    EXPECT_EQ(settings.getInt(kPreset, -1), 3);
    EXPECT_EQ(settings.getString(kPano, QString()), rig);
    {
        UIStitchAsSettings page(&project, nullptr);
        EXPECT_TRUE(page.radioButtonPano->isChecked());
        EXPECT_EQ(page.radioButtonPano->text(), "Vexan_Rig.v2");
        EXPECT_EQ(page.radioButtonPreset->text(), "alpha");
        page.radioButtonLens->setChecked(true);
    }
    // Selecting the radio button was enough to store the action; Stitch was never pressed on this
    // page.
    EXPECT_EQ(settings.getInt(kAction, -1), 2);

    // A stored template that is no longer listed selects the pick entry.
    settings.setValue(kPano, QDir(templates).filePath("gone.pano"));
    UIStitchAsSettings page(&project, nullptr);
    EXPECT_TRUE(page.radioButtonLens->isChecked());
    EXPECT_EQ(page.currentPanoPreset(), "");
    EXPECT_EQ(page.radioButtonPano->text(), ".pano (select in folder)");
    // An index outside the list falls back to the pick entry, whereas setPreset falls back to the
    // first preset.
    page.setPanoPreset(-4);
    EXPECT_EQ(page.radioButtonPano->text(), ".pano (select in folder)");
}

TEST_F(StitchAs, RangeOptionsReachTheProjectBeforeTheSignal)
{
    project.rangeStitching = true;
    project.nbSamplesRangeStitching = 7;
    UIStitchAsSettings page(&project, nullptr);
    EXPECT_TRUE(page.radioButtonSelection->isChecked());
    EXPECT_EQ(page.spinBoxRangeStitching->value(), 7);
    EXPECT_EQ(page.standardButtons(), QDialogButtonBox::StandardButtons());

    // Selection corresponds to rangeStitching being true and position to false.
    page.radioButtonPosition->setChecked(true);
    page.spinBoxRangeStitching->setValue(9);
    page.setActionsEnabled(true);
    // Both variables start with values the test doesn't expect, so the checks fail if the signal
    // never arrives.
    bool rangeSeen = true;
    int samplesSeen = 0;
    // The lambda runs inside click(), at the moment of the signal, so it sees whether the project
    // was already updated by then.
    QObject::connect(&page, &UIStitchAsSettings::stitchAs, [&] {
        rangeSeen = project.rangeStitching;
        samplesSeen = project.nbSamplesRangeStitching;
    });
    page.pushButtonStitch->click();
    EXPECT_FALSE(rangeSeen);
    EXPECT_EQ(samplesSeen, 9);

    project.rangeStitching = true;
    project.nbSamplesRangeStitching = 3;
    page.updateUI();
    EXPECT_TRUE(page.radioButtonSelection->isChecked());
    EXPECT_EQ(page.spinBoxRangeStitching->value(), 3);

    QSignalSpy rms(&page, &UIStitchAsSettings::doComputeRMS);
    // This button has its own switch: enabling the stitch actions above left it disabled.
    EXPECT_FALSE(page.pushButtonRunRms->isEnabled());
    page.setComputeEnabled(true);
    page.pushButtonRunRms->click();
    EXPECT_EQ(rms.count(), 1);
}
