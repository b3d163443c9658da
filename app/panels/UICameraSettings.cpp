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

const QString kFocalKey = QStringLiteral("application/stitchAs/focal");
const QString kLensKey = QStringLiteral("application/stitchAs/lens");

} // namespace

UICameraSettings::UICameraSettings(PanoVideoDef* project, QWidget* parent) : QDialog(parent), m_project(project)
{
    setWindowTitle(tr("Lens properties"));
    resize(230, 99);

    auto* form = new QFormLayout(this);
    form->setObjectName(QStringLiteral("formLayout"));

    auto* focalLabel = new QLabel(tr("Focal (35mm equiv):"), this);
    focalLabel->setObjectName(QStringLiteral("label_3"));
    m_focal = new QDoubleSpinBox(this);
    m_focal->setObjectName(QStringLiteral("doubleSpinBoxFocal35mm"));
    m_focal->setRange(0.0, 10000.0);
    m_focal->setDecimals(2);
    m_focal->setSuffix(QStringLiteral("mm"));
    form->addRow(focalLabel, m_focal);

    auto* lensLabel = new QLabel(tr("Lens Type:"), this);
    lensLabel->setObjectName(QStringLiteral("label_4"));
    m_lens = new QComboBox(this);
    m_lens->setObjectName(QStringLiteral("comboBoxLensModel"));
    m_lens->addItems({tr("Standard"), tr("Fisheye")});
    form->addRow(lensLabel, m_lens);

    form->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    form->addRow(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &UICameraSettings::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &UICameraSettings::reject);

    const ZSettingsManager& store = globalSettingsManager();
    m_focal->setValue(float(store.getDouble(kFocalKey, 15.0)));
    const int lens = store.getInt(kLensKey, 1);
    m_lens->setCurrentIndex(lens >= 0 && lens < m_lens->count() ? lens : 1);
}

UICameraSettings::~UICameraSettings() = default;

void UICameraSettings::accept()
{
    if (m_project) {
        m_project->lens.focal = float(m_focal->value());
        m_project->lens.model = m_lens->currentIndex();
        m_project->getPanoDef().optimOptions.ApplyPreset(1, false);
        ZSettingsManager& store = globalSettingsManager();
        store.setValue(kFocalKey, m_project->lens.focal);
        store.setValue(kLensKey, m_project->lens.model);
    }
    QDialog::accept();
}
