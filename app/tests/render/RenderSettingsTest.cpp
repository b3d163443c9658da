// The render settings page over a real project (videos a and b at 30 fps, a 4096 x 2048
// panorama) and over the process-wide defaults.

#include "render/UIRenderSettings.h"

#include "app/tests/ProjectFixture.h"
#include "ZVideo/tests/VideoLibraryStarted.h"
#include "history/UIHistoryCommands.h"

#include "StitchingKernel.h"
#include "ZuiDialogSeam.h"
#include "encode/VideoEncoderPreset.h"
#include "widgets/ZuiGroupBoxPictureFileFormat.h"
#include "widgets/ZuiWidgetFileBrowser.h"

#include <QComboBox>
#include <QDomDocument>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// Gives each test a project whose output file is clip.mp4 and an undo stack that receives the
// page's commands. Tests that build the page with a null project work on the process-wide defaults
// instead.
class RenderPage : public ::testing::Test, public ProjectFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        fill();
        doc.setOutputFile(dir.filePath("clip.mp4"));
        UIHistoryCommands::initialize(&stack, nullptr, nullptr);
    }
    void TearDown() override
    {
        // The history points at the stack, a member that dies after this, and the dialog handlers
        // capture variables of the test body by reference. Both are cleared so that later code
        // cannot reach them.
        UIHistoryCommands::initialize(nullptr, nullptr, nullptr);
        zui::setMessageBoxHandler({});
        zui::setFileDialogHandler({});
    }

    // Selects by type code, not by position, because the two differ: "Frames" is entry 1 but has
    // code 2.
    static void selectType(UIRenderSettings& page, int code)
    {
        page.comboBoxOutputType->setCurrentIndex(page.outputTypeIndex(code));
    }
    static QString path(UIRenderSettings& page) { return page.widgetVideoFile->path(); }

    VideoLibraryStarted library;
    QUndoStack stack;
};

} // namespace

TEST_F(RenderPage, OutputTypeSetsControlsAndExtension)
{
    UIRenderSettings page(&doc);
    EXPECT_EQ(page.comboBoxOutputType->count(), 4);
    EXPECT_EQ(page.comboBoxOutputType->itemText(1), "Frames");
    EXPECT_EQ(page.outputType(), 1);
    const QString base = dir.filePath("clip");
    EXPECT_EQ(path(page), base + ".mp4");

    struct Step
    {
        const char* typed; // null: keep the path
        int type;
        QString expected;
        bool video, preset, frames;
    };
    // The steps run in order on one page, and a null path continues from what the step before
    // left: clip.mp4 becomes the folder clip/, then clip.mp4 again, then clip.mov. A typed
    // "clip.MP4" ends as "clip.mp4", and an empty path receives just the extension.
    const Step steps[] = {
        {nullptr, 2, base + "/", false, false, true},
        {nullptr, 1, base + ".mp4", true, true, false},
        {nullptr, 3, base + ".mov", true, false, false},
        {"clip.MP4", 1, "clip.mp4", true, true, false},
        {"", 0, ".avi", false, false, false},
    };
    for (const Step& s : steps) {
        if (s.typed) {
            // The extension is put right when the type changes, and choosing the entry that is
            // already current changes nothing. So another type is chosen first, the path typed,
            // and the wanted type selected after that.
            selectType(page, s.type == 1 ? 0 : 1); // leave, then come back with the typed path
            page.widgetVideoFile->setPath(QString::fromLatin1(s.typed));
        }
        selectType(page, s.type);
        EXPECT_EQ(path(page), s.expected) << s.type;
        EXPECT_EQ(!page.groupBoxVideo->isHidden(), s.video) << s.type;
        EXPECT_EQ(!page.comboBoxPreset->isHidden(), s.preset) << s.type;
        EXPECT_EQ(!page.groupBoxFileFormat->isHidden(), s.frames) << s.type;
        EXPECT_TRUE(page.pushButtonCopy->isHidden()) << "no preset editing in a project";
    }
    // Folder mode for frames.
    selectType(page, 2);
    EXPECT_EQ(page.widgetVideoFile->mode(), ZuiWidgetFileBrowser::ExistingFolder);
}

TEST_F(RenderPage, SizeRangesLockAndRestore)
{
    UIRenderSettings page(&doc);
    EXPECT_EQ(page.spinBoxWidth->value(), 4096);
    EXPECT_EQ(page.spinBoxHeight->value(), 2048);
    // The height's limits are half of the width's at both ends, so the 2:1 shape can be kept over
    // the whole range.
    EXPECT_EQ(std::make_pair(page.spinBoxWidth->minimum(), page.spinBoxWidth->maximum()), std::make_pair(240, 16384));
    EXPECT_EQ(std::make_pair(page.spinBoxHeight->minimum(), page.spinBoxHeight->maximum()), std::make_pair(120, 8192));
    page.spinBoxWidth->setValue(3841);
    // Half of 3841 is 1920.5 and rounds up to 1921. Entered as a height, 1921 gives a width of
    // 3842, so one round through both boxes can move the width by a pixel.
    EXPECT_EQ(page.spinBoxHeight->value(), 1921);
    page.on_spinBoxHeight_valueChanged(1921); // typed again: the box holds that value already
    EXPECT_EQ(page.spinBoxWidth->value(), 3842);
    page.restore();
    // restore() does not go back to the 4096 x 2048 the page opened with but sets a size of its
    // own, again 2:1.
    EXPECT_EQ(page.spinBoxWidth->value(), 10922);
    EXPECT_EQ(page.spinBoxHeight->value(), 5461);
    // Withdrawn on reject.
    page.reject();
    // Zero means that no render size is stored in the project. reject() must clear it, or the size
    // tried on the page would stay behind.
    EXPECT_EQ(doc.panoDef.renderWidth, 0);
    EXPECT_EQ(doc.panoDef.renderHeight, 0);
}

TEST_F(RenderPage, RealOutputSummary)
{
    UIRenderSettings page(&doc);
    page.spinBoxWidth->setValue(3840);
    selectType(page, 0);
    // The slot is called by its name as text, so a renamed slot or a changed parameter type still
    // compiles and shows up only in the checks below. Over and under stacks two 3840 x 1920
    // pictures, hence 3840 x 3840. Side by side doubles the width instead.
    QMetaObject::invokeMethod(&page, "onStereoRenderModeChanged", Q_ARG(bool, true),
                              Q_ARG(StereoRenderMode, StereoRenderOverUnder));
    EXPECT_EQ(page.labelOutputResume->text(), "Real output: 3840 x 3840 pixels @ 30 fps");
    QMetaObject::invokeMethod(&page, "onStereoRenderModeChanged", Q_ARG(bool, true),
                              Q_ARG(StereoRenderMode, StereoRenderSideBySide));
    EXPECT_EQ(page.labelOutputResume->text(), "Real output: 7680 x 1920 pixels @ 30 fps");
    QMetaObject::invokeMethod(&page, "onStereoRenderModeChanged", Q_ARG(bool, false),
                              Q_ARG(StereoRenderMode, StereoRenderLeft));

    selectType(page, 3);
    page.spinBoxWidth->setValue(3850);
    EXPECT_EQ(page.spinBoxHeight->value(), 1925);
    // The page keeps 3850 x 1925 while the summary tells what is written: both sides are raised,
    // which fits the next multiple of 8 (482 * 8 = 3856 and 241 * 8 = 1928).
    EXPECT_EQ(page.labelOutputResume->text(), "Real output: 3856 x 1928 pixels @ 30 fps");
    EXPECT_EQ(page.labelOutputMaxSize->text(), "16384 x 16384");
    selectType(page, 2);
    // Single pictures have no frame rate, and their size is written as it stands, odd height
    // included.
    EXPECT_EQ(page.labelOutputResume->text(), "Real output: 3850 x 1925 pixels");

    // H.264 with "as preset": the preset's size limit and frame rate, the size fitted (even).
    selectType(page, 1);
    page.comboBoxAspectRatio->setCurrentIndex(1);
    page.comboBoxFpsRule->setCurrentIndex(1);
    page.comboBoxPreset->setCurrentIndex(0); // H.264 HD, 1920 x 1080
    // 3850 x 1925: the odd height grows to 1926 and the width follows (3852), then it is scaled
    // into 1920 x 1080.
    EXPECT_EQ(page.labelOutputMaxSize->text().toStdString(), "1920 x 960");
    // The preset's ceiling changes the size: the page says what is written.
    EXPECT_EQ(page.labelOutputResume->text().toStdString(),
              "Real output: 1920 x 960 pixels @ 25 fps\nThe preset \"H.264 High\" limits the size: 1920 x 960 pixels are "
              "written instead of 3850 x 1925.");
    // The Blu-ray preset forces the aspect mode "keep in display info".
    page.comboBoxPreset->setCurrentIndex(4);
    EXPECT_EQ(page.comboBoxAspectRatio->currentIndex(), 0);
    // The full 1920 x 1080 is written although the panorama is 2:1, which is why the aspect ratio
    // has to be kept in the display information.
    EXPECT_EQ(page.labelOutputResume->text().toStdString(),
              "Real output: 1920 x 1080 pixels @ 25 fps\nThe preset \"BD H.264 High Resolution\" limits the size: 1920 x "
              "1080 pixels are written instead of 3850 x 1925.");
    // Within the ceiling only the evenness changes the size: nothing more is said.
    page.comboBoxPreset->setCurrentIndex(0);
    page.spinBoxWidth->setValue(1001);
    EXPECT_EQ(page.spinBoxHeight->value(), 501);
    // Each side goes up to the next even number, 1001 to 1002 and 501 to 502. Both lie below the
    // preset's ceiling, so the summary has no second line.
    EXPECT_EQ(page.labelOutputResume->text().toStdString(), "Real output: 1002 x 502 pixels @ 25 fps");
    page.spinBoxWidth->setValue(3850);
    // A preset index outside the list.
    page.comboBoxPreset->setItemData(page.comboBoxPreset->currentIndex(), 99);
    // Changing an entry's data leaves the current index alone, so the refresh is asked for by
    // hand. With no valid preset the summary falls back to the typed size and the project's 30
    // fps.
    page.refreshDisplayInfo();
    EXPECT_EQ(page.labelOutputMaxSize->text(), "... x ...");
    EXPECT_EQ(page.labelOutputResume->text().toStdString(), "Real output: 3850 x 1925 pixels @ 30 fps");
}

TEST_F(RenderPage, AcceptAsksBeforeReplacingTheFirstPicture)
{
    // One second into the video at 30 fps is frame 30, which gives the first picture its name,
    // 000030.jpg. A file of exactly that name has to exist for the question to be asked.
    doc.setRenderBegin(1000);
    UIRenderSettings page(&doc);
    selectType(page, 2);
    QDir().mkpath(dir.filePath("clip"));
    const QString first = dir.filePath("clip/000030.jpg");
    QFile(first).open(QIODevice::WriteOnly);
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    // The handler stands in for the message box and reads the answer by reference, so changing the
    // variable later changes the reply without a new handler.
    zui::setMessageBoxHandler([&](const zui::MessageBoxRequest& r) {
        asked << r.title + "|" + r.text;
        return answer;
    });
    EXPECT_FALSE(page.accept());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "Replace existing file|" + first + "\nFile already exists.\nDo you want to replace the file ?");
    // After "No" the project must be untouched: no command on the stack and the output type still
    // 1, although the page shows frames.
    EXPECT_EQ(stack.count(), 0);
    EXPECT_EQ(doc.outputType, 1);

    answer = QMessageBox::Yes;
    EXPECT_TRUE(page.accept());
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.text(0), "Apply render settings");
    EXPECT_EQ(doc.outputType, 2);
    // For frames the output file is a folder, written with a slash at its end and named after the
    // former clip.mp4.
    EXPECT_EQ(doc.getOutputFile(), dir.filePath("clip/"));
}

TEST_F(RenderPage, ApplyCommitsOnlyChanges)
{
    // The rules as the page writes them for H.264 "H.264 4K UHDTV", and a quality left from an
    // earlier intermediate-codec choice: untouched, the page is clean.
    doc.outputRules.vbitrate = 24000000;
    doc.outputRules.abitrate = 128000;
    doc.outputRules.standard = 1;
    doc.outputRules.framerate = 25.0f;
    doc.outputRules.quality = 2;
    UIRenderSettings page(&doc);
    EXPECT_FALSE(page.isDirty()) << "the constructor's render size is the panorama's";
    page.spinBoxWidth->setValue(3000);
    EXPECT_TRUE(page.isDirty());
    // Back at the opening value. apply() still reports success but puts no command on the stack,
    // so the page compares values and does not just remember that something was edited.
    page.spinBoxWidth->setValue(4096);
    EXPECT_TRUE(page.apply());
    EXPECT_EQ(stack.count(), 0);
    EXPECT_EQ(doc.panoDef.nCols, 4096);
    EXPECT_EQ(doc.panoDef.renderWidth, 0);

    // A second apply finds the stored render size gone and commits the same values.
    EXPECT_TRUE(page.apply());
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(doc.outputRules.quality, 2);

    UIRenderSettings resized(&doc);
    resized.spinBoxWidth->setValue(2048);
    EXPECT_TRUE(resized.apply());
    EXPECT_EQ(stack.count(), 2);
    EXPECT_EQ(doc.panoDef.nCols, 2048);
    // The new width is written to the panorama itself, with the height following at half of it:
    // 2048 x 1024.
    EXPECT_EQ(doc.panoDef.nRows, 1024);
}

TEST_F(RenderPage, TypesWithoutAnEntryKeepTheirType)
{
    // The list has no entry for these codes, so its index is -1. outputType() must then answer
    // with the project's own type, or opening and applying the page would change the project's
    // format.
    for (int type : {4, 5, 6}) {
        doc.outputType = type;
        doc.setOutputFile(dir.filePath("clip.mov"));
        UIRenderSettings page(&doc);
        EXPECT_EQ(page.comboBoxOutputType->currentIndex(), -1);
        EXPECT_EQ(page.outputType(), type);
        EXPECT_EQ(!page.comboBoxQualityProRes->isHidden(), type == 6);
        // A real change, so that apply() has something to write while the type has to stay as it
        // was.
        page.spinBoxWidth->setValue(2048);
        page.apply();
        EXPECT_EQ(doc.outputType, type);
    }
}

TEST_F(RenderPage, PresetEntriesCopyDeleteAndIndex)
{
    UIRenderSettings project(&doc);
    EXPECT_EQ(project.comboBoxPreset->currentText(), "H.264 4K UHDTV");

    // Without a project the page edits the defaults, and only then are the preset buttons offered.
    // The first entry is built in and can be neither renamed nor deleted.
    UIRenderSettings page(nullptr);
    page.comboBoxOutputType->setCurrentIndex(page.outputTypeIndex(1));
    EXPECT_FALSE(page.pushButtonCopy->isHidden());
    page.comboBoxPreset->setCurrentIndex(0);
    EXPECT_FALSE(page.comboBoxPreset->isEditable());
    EXPECT_FALSE(page.pushButtonDelete->isEnabled());
    for (const char* name : {"first", "second", "third"}) {
        page.comboBoxPreset->setCurrentIndex(0);
        page.pushButtonCopy->click();
        // A copy is added at the end of the preset list, and its entry carries that position as
        // data. It starts with the name of its source, "H.264 HD", until the line edit is changed.
        EXPECT_EQ(page.comboBoxPreset->currentData().toInt(), page.pagePresets().size() - 1);
        EXPECT_TRUE(page.comboBoxPreset->isEditable());
        EXPECT_EQ(page.pagePresets().last().name, "H.264 HD");
        page.comboBoxPreset->lineEdit()->setText(QString::fromLatin1(name));
    }
    // Eight built-in presets and three copies, the copies at 8, 9 and 10.
    ASSERT_EQ(page.pagePresets().size(), 11);
    EXPECT_EQ(page.pagePresets()[8].name, "first");
    EXPECT_EQ(page.pagePresets()[10].name, "third");

    // Delete preset 8: the later entries point at 8 and 9, each at its own preset.
    page.comboBoxPreset->setCurrentIndex(page.comboBoxPreset->findData(8));
    page.pushButtonDelete->click();
    ASSERT_EQ(page.pagePresets().size(), 10);
    EXPECT_EQ(page.comboBoxPreset->currentText(), "H.264 Blu-ray");
    // Entries refer to presets by position, so removing number 8 moves the two behind it from 9
    // and 10 to 8 and 9. Their data has to be lowered as well, or each would show its neighbour's
    // settings.
    for (int data : {8, 9}) {
        const int entry = page.comboBoxPreset->findData(data);
        ASSERT_GE(entry, 0);
        EXPECT_EQ(page.comboBoxPreset->itemText(entry), page.pagePresets()[data].name);
    }
    EXPECT_EQ(page.comboBoxPreset->findText("first"), -1);

    // An entry pointing past the list falls back to preset 5.
    page.comboBoxPreset->setItemData(page.comboBoxPreset->currentIndex(), 12);
    EXPECT_EQ(QMetaObject::invokeMethod(&page, "getPresetIndex"), true);
    // A value that is no valid index, so a call that fails to deliver a result cannot be mistaken
    // for an answer. The list holds ten presets here, which puts 12 past its end.
    int index = -2;
    QMetaObject::invokeMethod(&page, "getPresetIndex", Q_RETURN_ARG(int, index));
    EXPECT_EQ(index, 5);
}

TEST_F(RenderPage, PresetStandardRateAndBitRates)
{
    UIRenderSettings page(nullptr);
    page.comboBoxOutputType->setCurrentIndex(page.outputTypeIndex(1));
    page.comboBoxFpsRule->setCurrentIndex(1);
    // Entry 3 stands for preset 5, as the checks on pagePresets()[5] show. Entry numbers and
    // preset numbers must not be mixed up.
    page.comboBoxPreset->setCurrentIndex(3); // UHDTV: PAL 25, 50
    EXPECT_TRUE(page.comboBoxFps->isEnabled());
    EXPECT_EQ(page.comboBoxFps->currentText(), "25");
    // The boxes count in thousands of bits per second, the presets in bits: 24000 in the box is
    // 24000000 in the preset.
    EXPECT_EQ(page.spinBoxVideoBitrate->value(), 24000);
    EXPECT_EQ(page.spinBoxVideoBitrate->maximum(), 300000000 / 1000);
    EXPECT_EQ(page.spinBoxAudioBitrate->maximum(), 128);
    // To NTSC: 25 is not offered, the nearest rate (24) is taken.
    page.comboBoxStandard->setCurrentIndex(0);
    EXPECT_EQ(page.comboBoxFps->currentText(), "24");
    EXPECT_EQ(page.pagePresets()[5].frameRate, 24.0);
    EXPECT_EQ(page.pagePresets()[5].standard, 0);
    // The list shows a rounded text, but the preset receives the exact fraction 30000 / 1001, not
    // 29.97.
    page.comboBoxFps->setCurrentIndex(page.comboBoxFps->findText("29.97"));
    EXPECT_EQ(page.pagePresets()[5].frameRate, 30000.0 / 1001.0);
    page.spinBoxVideoBitrate->setValue(12000);
    // Edits go straight into the page's own copy of the presets. The shared list keeps the old
    // 24000000 until apply().
    EXPECT_EQ(page.pagePresets()[5].videoBitRate, 12000000);
    EXPECT_EQ(videoEncoderPresetList()[5].videoBitRate, 24000000) << "published only by apply";

    // Defaults mode: apply publishes the presets and keeps the global rules' bit rates,
    // standard and frame rate.
    globalPanoVideoDatas->outputRules.vbitrate = 5000000;
    globalPanoVideoDatas->outputRules.standard = 1;
    // These rates differ from the ones on the page, so the checks after apply() would show if the
    // page's values had overwritten them.
    globalPanoVideoDatas->outputRules.framerate = 50.0f;
    page.apply();
    EXPECT_EQ(videoEncoderPresetList()[5].videoBitRate, 12000000);
    EXPECT_EQ(globalPanoVideoDatas->outputRules.vbitrate, 5000000);
    EXPECT_EQ(globalPanoVideoDatas->outputRules.standard, 1);
    EXPECT_EQ(globalPanoVideoDatas->outputRules.framerate, 50.0f);
    // The choice of preset, the frame rate rule and the output type are written to the defaults.
    // The other settings travel inside the preset.
    EXPECT_EQ(globalPanoVideoDatas->outputRules.presets, QVector<int>{5});
    EXPECT_EQ(globalPanoVideoDatas->outputRules.framerateMode, 1);
    EXPECT_EQ(globalPanoVideoDatas->outputType, 1);
}

TEST_F(RenderPage, PresetFileExportAndImport)
{
    UIRenderSettings page(nullptr);
    page.comboBoxOutputType->setCurrentIndex(page.outputTypeIndex(1));
    page.comboBoxPreset->setCurrentIndex(1);
    page.pushButtonCopy->click();
    page.comboBoxPreset->lineEdit()->setText("Mine");
    const QString file = dir.filePath("presets.xml");
    QString chosen;
    QStringList captions;
    // The handler stands in for the file dialog and returns what the variable holds at the moment
    // of the click, so one handler serves both the cancelled and the completed runs.
    zui::setFileDialogHandler([&](const zui::FileDialogRequest& r) {
        captions << r.caption + "|" + r.filter;
        return chosen;
    });

    // Cancelled: the copy is published, nothing is written.
    page.pushButtonExport->click();
    EXPECT_FALSE(QFile::exists(file));
    // Eight built-in presets and the copy. The list is published before the dialog is answered, so
    // cancelling the export does not take that back.
    EXPECT_EQ(videoEncoderPresetList().size(), 9);
    chosen = file;
    page.pushButtonExport->click();
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QDomDocument xml;
    ASSERT_TRUE(xml.setContent(&written));
    EXPECT_EQ(xml.documentElement().tagName(), "VelmoraVideoPresets");
    EXPECT_EQ(captions.first(), "Open project file|Preset file (*.xml)");

    // The list is returned by reference, so this puts the shared presets back to the built-in
    // ones. reject() then makes the page read them again, which removes the copy before the import
    // is tried.
    videoEncoderPresetList() = builtinVideoEncoderPresets();
    page.reject();
    EXPECT_EQ(page.pagePresets().size(), 8);
    chosen.clear();
    page.pushButtonImport->click();
    EXPECT_EQ(page.pagePresets().size(), 8);
    chosen = file;
    page.pushButtonImport->click();
    // The import adds to the shared list at once, without an apply, and the page takes it over.
    ASSERT_EQ(videoEncoderPresetList().size(), 9);
    EXPECT_EQ(videoEncoderPresetList()[8].name, "Mine");
    EXPECT_EQ(page.pagePresets().size(), 9);
    // Entry 5 is preset 8: the box lists only some of the presets, so the new one comes earlier
    // there than in the preset list.
    EXPECT_EQ(page.comboBoxPreset->itemText(5), "Mine");
}
