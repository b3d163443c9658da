// The lens dialog on a real project: what it shows on a first run and after an accept, what
// accepting writes, and that cancelling writes nothing.

#include "panels/UICameraSettings.h"

#include "app/tests/ProjectFixture.h"

#include "ZSettingsManager.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSettings>

namespace {

const QString kFocal = QStringLiteral("application/stitchAs/focal");
const QString kLens = QStringLiteral("application/stitchAs/lens");

class LensDialog : public ::testing::Test, public ProjectFixture
{
protected:
    void SetUp() override
    {
        // A first run: neither answer stored yet.
        QSettings store(QSettings::UserScope, QStringLiteral("Zevra"), globalSettingsApplicationName());
        store.remove(kFocal);
        store.remove(kLens);
        // Options the lens case changes.
        doc.getPanoDef().optimOptions.ApplyPreset(5, true);
    }
};

} // namespace

TEST_F(LensDialog, AcceptWritesTheLensTheOptionsAndTheAnswers)
{
    const OptimOptions before = doc.getPanoDef().optimOptions;
    OptimOptions expected = before;
    expected.ApplyPreset(1, false);
    ASSERT_FALSE(expected == before);
    {
        UICameraSettings dialog(&doc, nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Lens properties");
        EXPECT_EQ(dialog.doubleSpinBoxFocal35mm->text(), "15.00mm");
        EXPECT_EQ(dialog.comboBoxLensModel->currentText(), "Fisheye");

        // Cancel leaves the project and the answers as they were.
        dialog.doubleSpinBoxFocal35mm->setValue(30.0);
        dialog.comboBoxLensModel->setCurrentIndex(0);
        dialog.reject();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(doc.lens.focal, 15.0f);
    EXPECT_EQ(doc.lens.model, 1);
    EXPECT_TRUE(doc.getPanoDef().optimOptions == before);
    EXPECT_FALSE(globalSettingsManager().contains(kFocal));
    {
        UICameraSettings dialog(&doc, nullptr);
        EXPECT_EQ(dialog.doubleSpinBoxFocal35mm->text(), "15.00mm");
        dialog.doubleSpinBoxFocal35mm->setValue(8.5);
        dialog.comboBoxLensModel->setCurrentIndex(dialog.comboBoxLensModel->findText("Standard"));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(doc.lens.focal, 8.5f);
    EXPECT_EQ(doc.lens.model, 0);
    EXPECT_TRUE(doc.getPanoDef().optimOptions == expected);

    UICameraSettings next(&doc, nullptr);
    EXPECT_EQ(next.doubleSpinBoxFocal35mm->text(), "8.50mm");
    EXPECT_EQ(next.comboBoxLensModel->currentText(), "Standard");
    // A zero focal length is taken as it is.
    next.doubleSpinBoxFocal35mm->setValue(0.0);
    next.accept();
    EXPECT_EQ(doc.lens.focal, 0.0f);
    EXPECT_EQ(globalSettingsManager().getDouble(kFocal, -1.0), 0.0);
}

TEST_F(LensDialog, StoredLensTypeOutsideTheListShowsTheDefault)
{
    globalSettingsManager().setValue(kLens, 7);
    UICameraSettings dialog(&doc, nullptr);
    EXPECT_EQ(dialog.comboBoxLensModel->currentText(), "Fisheye");
    dialog.accept();
    EXPECT_EQ(doc.lens.model, 1);
}
