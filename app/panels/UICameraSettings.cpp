/*
 * Asks for focal length and lens type, starting from the answers stored in the settings. The
 * constructor fills the controls from two settings keys, and accept() writes them to the project
 * first and then, from the project, back to the same keys.
 */
#include "panels/UICameraSettings.h"

#include "project/PanoVideoDef.h"

#include "ZSettingsManager.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpacerItem>

namespace {

const QString kFocal = QStringLiteral("application/stitchAs/focal");
const QString kLens = QStringLiteral("application/stitchAs/lens");

} // namespace

UICameraSettings::UICameraSettings(PanoVideoDef* pData, QWidget* parent) : QDialog(parent), m_project(pData)
{
    setObjectName(QStringLiteral("UICameraSettings"));
    setWindowTitle(tr("Lens properties"));
    resize(230, 99);
    auto* form = new QFormLayout(this);
    form->setObjectName(QStringLiteral("formLayout"));

    label_3 = new QLabel(tr("Focal (35mm equiv):"), this);
    label_3->setObjectName(QStringLiteral("label_3"));
    doubleSpinBoxFocal35mm = new QDoubleSpinBox(this);
    doubleSpinBoxFocal35mm->setObjectName(QStringLiteral("doubleSpinBoxFocal35mm"));
    doubleSpinBoxFocal35mm->setRange(0.0, 10000.0);
    doubleSpinBoxFocal35mm->setDecimals(2);
    doubleSpinBoxFocal35mm->setSuffix(tr("mm"));
    form->setWidget(0, QFormLayout::LabelRole, label_3);
    form->setWidget(0, QFormLayout::FieldRole, doubleSpinBoxFocal35mm);

    label_4 = new QLabel(tr("Lens Type:"), this);
    label_4->setObjectName(QStringLiteral("label_4"));
    comboBoxLensModel = new QComboBox(this);
    comboBoxLensModel->setObjectName(QStringLiteral("comboBoxLensModel"));
    // The index is stored as the project's lens model and in the settings, so reordering these
    // entries would change the meaning of saved values.
    comboBoxLensModel->addItem(tr("Standard"));
    comboBoxLensModel->addItem(tr("Fisheye"));
    form->setWidget(1, QFormLayout::LabelRole, label_4);
    form->setWidget(1, QFormLayout::FieldRole, comboBoxLensModel);

    // Takes up spare height, so the buttons stay at the bottom when the dialog grows.
    form->setItem(2, QFormLayout::FieldRole, new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    form->setWidget(3, QFormLayout::SpanningRole, buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &UICameraSettings::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &UICameraSettings::reject);

    ZSettingsManager& settings = globalSettingsManager();
    doubleSpinBoxFocal35mm->setValue(settings.getDouble(kFocal, 15.0));
    // A stored type this dialog does not know shows the default.
    const int lens = settings.getInt(kLens, 1);
    // With two entries, 0 and 1 are taken as they are; a stored 5 or -1 falls back to 1, Fisheye.
    comboBoxLensModel->setCurrentIndex(lens >= 0 && lens < comboBoxLensModel->count() ? lens : 1);
}

void UICameraSettings::accept()
{
    // Without a project the dialog still closes as accepted, but the answers are not remembered
    // either.
    if (m_project) {
        m_project->lens.focal = float(doubleSpinBoxFocal35mm->value());
        m_project->lens.model = comboBoxLensModel->currentIndex();
        m_project->getPanoDef().optimOptions.ApplyPreset(1, false);
        ZSettingsManager& settings = globalSettingsManager();
        // Read back from the project, so the settings hold the focal length as rounded to float.
        settings.setValue(kFocal, m_project->lens.focal);
        settings.setValue(kLens, m_project->lens.model);
    }
    // Closes the dialog last, so the project is already updated when the caller sees the result.
    QDialog::accept();
}
