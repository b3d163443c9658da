#include "panels/UIColorSettings.h"

#include "shell/AppResources.h"

#include "StitchingKernel.h"
#include "VideoKernel.h"
#include "ZuiInitialize.h"
#include "ZuiPixmaps.h"
#include "document/PanoDef.h"
#include "gpu/PreviewConsumer.h"
#include "project/PanoVideoDatas.h"
#include "project/PanoVideoDef.h"
#include "widgets/ZuiSliderExpoScaler.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The interval of a page without a project when the video kernel has not made its defaults.
int& fallbackInterval()
{
    static int interval = PanoVideoDatas().colorInterval;
    return interval;
}

QFrame* horizontalLine(QWidget* parent, const char* name)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

UIColorSettings::UIColorSettings(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    zuiInitialize();
    appInitResources();
    buildForm();
    labelGamma->hide();
    checkBoxGamma->hide();
    init();

    m_frameRate = 1.0;
    m_panorama = m_project ? &m_project->panoDef : nullptr;
    showInterval(interval());
    setAnchorType(anchors());
}

void UIColorSettings::buildForm()
{
    setObjectName(QStringLiteral("UIColorSettings"));
    setWindowTitle(tr("Color"));
    resize(379, 527);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    groupBoxType = new QGroupBox(tr("Correction types"), this);
    groupBoxType->setObjectName(QStringLiteral("groupBoxType"));
    auto* typeGrid = new QGridLayout(groupBoxType);
    typeGrid->setObjectName(QStringLiteral("gridLayout"));
    int row = 0;
    auto addType = [&](QLabel*& label, QCheckBox*& box, const char* name, const QString& text, const char* icon) {
        label = new QLabel(groupBoxType);
        label->setObjectName(QStringLiteral("label") + QLatin1String(name));
        label->setPixmap(highDpiPixmap(QLatin1String(icon), 255, QSize(16, 16)));
        label->setFixedSize(16, 16);
        box = new QCheckBox(text, groupBoxType);
        box->setObjectName(QStringLiteral("checkBox") + QLatin1String(name));
        typeGrid->addWidget(label, row, 0);
        typeGrid->addWidget(box, row, 1);
        ++row;
    };
    addType(labelNone, checkBoxNone, "None", tr("Anchor"), "UI:optimcolor_none.png");
    typeGrid->addWidget(horizontalLine(groupBoxType, "line"), row++, 0, 1, 3);
    addType(labelGamma, checkBoxGamma, "Gamma", tr("Gamma"), "UI:optimcolor_gamma.png");
    addType(labelExposure, checkBoxExposure, "Exposure", tr("Exposure"), "UI:optimcolor_exposure.png");
    addType(labelColor, checkBoxColor, "Color", tr("Color"), "UI:optimcolor_color.png");
    typeGrid->addWidget(horizontalLine(groupBoxType, "line_2"), row++, 0, 1, 3);
    addType(labelVignetting, checkBoxVignetting, "Vignetting", tr("Vignetting"), "UI:optimcolor_vignetting.png");
    addType(labelGradient, checkBoxGradient, "Gradient", tr("Gradient"), "UI:optimcolor_gradient.png");
    pushButtonApply = new QPushButton(tr("Apply"), groupBoxType);
    pushButtonApply->setObjectName(QStringLiteral("pushButtonApply"));
    typeGrid->addWidget(pushButtonApply, row, 2, Qt::AlignRight);
    layout->addWidget(groupBoxType);

    groupBoxAuto = new QGroupBox(tr("Auto transition"), this);
    groupBoxAuto->setObjectName(QStringLiteral("groupBoxAuto"));
    auto* autoGrid = new QGridLayout(groupBoxAuto);
    autoGrid->setObjectName(QStringLiteral("gridLayout_2"));
    auto* label = new QLabel(
        tr("<html><head/><body><p>Add a transition on current time line range selection.</p></body></html>"),
        groupBoxAuto);
    label->setObjectName(QStringLiteral("label"));
    autoGrid->addWidget(label, 0, 0, 1, 3);
    auto* label2 = new QLabel(tr("<html><head/><body><p>Adjust color correction every </p></body></html>"),
                              groupBoxAuto);
    label2->setObjectName(QStringLiteral("label_2"));
    autoGrid->addWidget(label2, 1, 0);
    spinBoxFrame = new QSpinBox(groupBoxAuto);
    spinBoxFrame->setObjectName(QStringLiteral("spinBoxFrame"));
    spinBoxFrame->setMinimum(1);
    autoGrid->addWidget(spinBoxFrame, 1, 1);
    auto* label4 = new QLabel(tr("frames"), groupBoxAuto);
    label4->setObjectName(QStringLiteral("label_4"));
    autoGrid->addWidget(label4, 1, 2);
    auto* label3 = new QLabel(tr("or"), groupBoxAuto);
    label3->setObjectName(QStringLiteral("label_3"));
    autoGrid->addWidget(label3, 2, 0, Qt::AlignRight);
    doubleSpinBoxTime = new QDoubleSpinBox(groupBoxAuto);
    doubleSpinBoxTime->setObjectName(QStringLiteral("doubleSpinBoxTime"));
    doubleSpinBoxTime->setDecimals(3);
    doubleSpinBoxTime->setMaximum(10.0);
    autoGrid->addWidget(doubleSpinBoxTime, 2, 1);
    auto* label5 = new QLabel(tr("seconds"), groupBoxAuto);
    label5->setObjectName(QStringLiteral("label_5"));
    autoGrid->addWidget(label5, 2, 2);
    pushButtonComputeAutoTransition = new QPushButton(tr("Compute automatic color harmonization"), groupBoxAuto);
    pushButtonComputeAutoTransition->setObjectName(QStringLiteral("pushButtonComputeAutoTransition"));
    autoGrid->addWidget(pushButtonComputeAutoTransition, 3, 0, 1, 3);
    layout->addWidget(groupBoxAuto);

    groupBoxExposure = new QGroupBox(tr("Exposure compensation"), this);
    groupBoxExposure->setObjectName(QStringLiteral("groupBoxExposure"));
    auto* exposureLayout = new QVBoxLayout(groupBoxExposure);
    exposureLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    horizontalSliderExpoScaler = new ZuiSliderExpoScaler(groupBoxExposure);
    horizontalSliderExpoScaler->setObjectName(QStringLiteral("horizontalSliderExpoScaler"));
    horizontalSliderExpoScaler->setOrientation(Qt::Horizontal);
    horizontalSliderExpoScaler->setTickPosition(QSlider::NoTicks);
    exposureLayout->addWidget(horizontalSliderExpoScaler);
    auto* marks = new QHBoxLayout;
    marks->setObjectName(QStringLiteral("horizontalLayout"));
    const char* const names[] = {"label_m3", "label_m2", "label_m1", "label_0", "label_p1", "label_p2", "label_p3"};
    for (int i = 0; i < 7; ++i) {
        auto* mark = new QLabel(QString::number(i - 3), groupBoxExposure);
        mark->setObjectName(QLatin1String(names[i]));
        mark->setMinimumWidth(20);
        mark->setAlignment(Qt::AlignCenter);
        marks->addWidget(mark);
    }
    exposureLayout->addLayout(marks);
    layout->addWidget(groupBoxExposure);
    layout->addStretch();

    connect(checkBoxNone, &QCheckBox::toggled, this, &UIColorSettings::on_checkBoxNone_toggled);
    connect(checkBoxGamma, &QCheckBox::toggled, this, &UIColorSettings::on_checkBoxGamma_toggled);
    connect(checkBoxExposure, &QCheckBox::toggled, this, &UIColorSettings::on_checkBoxExposure_toggled);
    connect(checkBoxColor, &QCheckBox::toggled, this, &UIColorSettings::on_checkBoxColor_toggled);
    connect(checkBoxVignetting, &QCheckBox::toggled, this, &UIColorSettings::on_checkBoxVignetting_toggled);
    connect(checkBoxGradient, &QCheckBox::toggled, this, &UIColorSettings::on_checkBoxGradient_toggled);
    connect(spinBoxFrame, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &UIColorSettings::on_spinBoxFrame_valueChanged);
    connect(doubleSpinBoxTime, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &UIColorSettings::on_doubleSpinBoxTime_valueChanged);
    connect(pushButtonComputeAutoTransition, &QPushButton::clicked, this,
            &UIColorSettings::on_pushButtonComputeAutoTransition_clicked);
    connect(pushButtonApply, &QPushButton::clicked, this, &UIColorSettings::on_pushButtonApply_clicked);
    connect(horizontalSliderExpoScaler, &ZuiSliderExpoScaler::valueChanged, this,
            &UIColorSettings::on_horizontalSliderExpoScaler_valueChanged);
}

QDialogButtonBox::StandardButtons UIColorSettings::standardButtons() const
{
    return QDialogButtonBox::RestoreDefaults;
}

int& UIColorSettings::interval()
{
    if (m_project)
        return m_project->colorInterval;
    if (globalPanoVideoDatas)
        return globalPanoVideoDatas->colorInterval;
    return fallbackInterval();
}

int& UIColorSettings::anchors()
{
    if (m_panorama)
        return m_panorama->initialAnchors;
    return defaultPanoDatas().initialAnchors;
}

void UIColorSettings::showInterval(int milliseconds)
{
    const QSignalBlocker time(doubleSpinBoxTime);
    const QSignalBlocker frames(spinBoxFrame);
    doubleSpinBoxTime->setValue(milliseconds / 1000.0);
    spinBoxFrame->setValue(int(std::trunc(doubleSpinBoxTime->value() * m_frameRate)));
    m_intervalEdited = false;
}

void UIColorSettings::updateUI()
{
    showInterval(interval());
    if (m_panorama || !m_project)
        setAnchorType(anchors());
}

void UIColorSettings::setFrameRange(double fps)
{
    if (fps != 0.0)
        m_frameRate = fps;
    spinBoxFrame->setMaximum(int(std::trunc(doubleSpinBoxTime->maximum() * m_frameRate)));
    doubleSpinBoxTime->setMinimum(spinBoxFrame->minimum() / m_frameRate);
    updateUI();
}

int UIColorSettings::getAnchorType() const
{
    return (checkBoxGamma->isChecked() ? 1 : 0) | (checkBoxExposure->isChecked() ? 2 : 0)
           | (checkBoxColor->isChecked() ? 4 : 0) | (checkBoxVignetting->isChecked() ? 8 : 0)
           | (checkBoxGradient->isChecked() ? 16 : 0);
}

void UIColorSettings::setAnchorType(int type)
{
    checkBoxExposure->setChecked(type & 2);
    checkBoxColor->setChecked(type & 4);
    checkBoxGamma->setChecked(type & 1);
    checkBoxVignetting->setChecked(type & 8);
    checkBoxGradient->setChecked(type & 16);
}

void UIColorSettings::setColor(QVariant value)
{
    ColorParameters colour;
    colour.fromVariant(value);
    horizontalSliderExpoScaler->setValue(colour.exposureScaler);
    horizontalSliderExpoScaler->setScale(colour.exposureValues.toVector());
    setAnchorType(colour.anchorType);
}

void UIColorSettings::on_checkBoxNone_toggled(bool checked)
{
    if (checked) {
        checkBoxGamma->setChecked(false);
        checkBoxExposure->setChecked(false);
        checkBoxColor->setChecked(false);
    }
    checkBoxNone->setEnabled(!checkBoxNone->isChecked());
}

void UIColorSettings::on_checkBoxGamma_toggled(bool)
{
    checkNoneState();
    checkAutoState();
}

void UIColorSettings::on_checkBoxExposure_toggled(bool)
{
    checkNoneState();
    checkAutoState();
}

void UIColorSettings::on_checkBoxColor_toggled(bool)
{
    checkNoneState();
    checkAutoState();
}

void UIColorSettings::on_checkBoxVignetting_toggled(bool)
{
    checkAutoState();
}

void UIColorSettings::on_checkBoxGradient_toggled(bool)
{
    checkAutoState();
}

void UIColorSettings::checkNoneState()
{
    checkBoxNone->setChecked(!checkBoxExposure->isChecked() && !checkBoxColor->isChecked());
}

void UIColorSettings::checkAutoState()
{
    pushButtonComputeAutoTransition->setEnabled(checkBoxExposure->isChecked() || checkBoxColor->isChecked()
                                                || checkBoxVignetting->isChecked()
                                                || checkBoxGradient->isChecked());
}

void UIColorSettings::on_spinBoxFrame_valueChanged(int arg1)
{
    const QSignalBlocker blocker(doubleSpinBoxTime);
    doubleSpinBoxTime->setValue(arg1 / m_frameRate);
    m_intervalEdited = true;
}

void UIColorSettings::on_doubleSpinBoxTime_valueChanged(double arg1)
{
    const QSignalBlocker blocker(spinBoxFrame);
    spinBoxFrame->setValue(int(std::trunc(arg1 * m_frameRate)));
    m_intervalEdited = true;
}

void UIColorSettings::commit()
{
    if (m_intervalEdited)
        interval() = int(std::trunc(doubleSpinBoxTime->value() * 1000.0));
    anchors() = getAnchorType();
}

bool UIColorSettings::accept()
{
    commit();
    emit doComputeColors(false);
    return true;
}

void UIColorSettings::on_pushButtonComputeAutoTransition_clicked()
{
    commit();
    emit doComputeColors(true);
}

void UIColorSettings::on_horizontalSliderExpoScaler_valueChanged(float value)
{
    emit exposureScalerChanged(value);
}

void UIColorSettings::on_pushButtonApply_clicked()
{
    accept();
}

bool UIColorSettings::reject()
{
    updateUI();
    return true;
}

void UIColorSettings::restore()
{
    if (m_project) {
        showInterval(globalPanoVideoDatas ? globalPanoVideoDatas->colorInterval : PanoVideoDatas().colorInterval);
        setAnchorType(defaultPanoDatas().initialAnchors);
    } else {
        PanoDatas defaults;
        applyVideoPanoDefaults(defaults);
        showInterval(PanoVideoDatas().colorInterval);
        setAnchorType(defaults.initialAnchors);
    }
    // A shown default counts as an edit: it is what the next accept stores.
    m_intervalEdited = true;
    static_cast<QSlider*>(horizontalSliderExpoScaler)->setValue(0);
}
