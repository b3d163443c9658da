/*
 * Shows a smoothing sigma as a slider from 0 to 100 and the rolling-shutter state as a check box
 * and a percentage. Values flow in through updateUI, which mutes the rolling-shutter controls so
 * that loading is not taken for an edit. Edits flow out as signals for the motion run and the
 * sigma, as an undo command for the check box and as a delayed one for the percentage. Without a
 * project the handlers pass nothing on.
 */
#include "panels/UIStabilizationSettings.h"

#include "history/UIHistoryCommands.h"
#include "project/PanoVideoDef.h"

#include "VideoKernel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

UIStabilizationSettings::UIStabilizationSettings(PanoVideoDef* pData, QWidget* parent)
    : ZuiWidgetSettings(parent), m_project(pData)
{
    buildForm();
    labelRollingShutterPercentage->hide();
    labelRollingShutterHelp->hide();
    spinBoxRollingShutterPercentage->hide();
    m_rollingShutterTimer = new QTimer(this);
    m_rollingShutterTimer->setObjectName(QStringLiteral("rollingShutterTimer"));
    // Each change of the percentage restarts the 200 ms wait, so a quick run of steps, say 10, 11,
    // 12, ends in one undo command for 12.
    m_rollingShutterTimer->setSingleShot(true);
    m_rollingShutterTimer->setInterval(200);
    connect(m_rollingShutterTimer, &QTimer::timeout, this, &UIStabilizationSettings::applyRollingShutter);
    init();
    updateUI();
}

void UIStabilizationSettings::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("UIStabilizationSettings"));
    setWindowTitle(tr("Stabilization"));
    resize(370, 316);
    auto* verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    verticalLayout_2->addWidget(widget);
    auto* gridLayout_2 = new QGridLayout(widget);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));

    pushButtonRunStab = new QPushButton(tr("Compute motion"), widget);
    pushButtonRunStab->setObjectName(QStringLiteral("pushButtonRunStab"));
    gridLayout_2->addWidget(pushButtonRunStab, 0, 0, 1, 2);

    groupBox = new QGroupBox(tr("Compensation level"), widget);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto* gridLayout_3 = new QGridLayout(groupBox);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    MotionSlider = new QSlider(Qt::Horizontal, groupBox);
    MotionSlider->setObjectName(QStringLiteral("MotionSlider"));
    MotionSlider->setRange(0, 100);
    labelCompensationLevel = new QLabel(groupBox);
    labelCompensationLevel->setObjectName(QStringLiteral("labelCompensationLevel"));
    gridLayout_3->addWidget(MotionSlider, 0, 0);
    gridLayout_3->addWidget(labelCompensationLevel, 0, 1);
    gridLayout_2->addWidget(groupBox, 1, 0, 1, 2);

    groupBoxRollingShutter = new QGroupBox(tr("Rolling shutter"), widget);
    groupBoxRollingShutter->setObjectName(QStringLiteral("groupBoxRollingShutter"));
    auto* gridLayout = new QGridLayout(groupBoxRollingShutter);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    checkBoxRollingShutter = new QCheckBox(tr("Enable correction (Vexan Halvo only)"), groupBoxRollingShutter);
    checkBoxRollingShutter->setObjectName(QStringLiteral("checkBoxRollingShutter"));
    gridLayout->addWidget(checkBoxRollingShutter, 0, 0, 1, 3);
    labelRollingShutterPercentage = new QLabel(tr("Percentage:"), groupBoxRollingShutter);
    labelRollingShutterPercentage->setObjectName(QStringLiteral("labelRollingShutterPercentage"));
    spinBoxRollingShutterPercentage = new QSpinBox(groupBoxRollingShutter);
    spinBoxRollingShutterPercentage->setObjectName(QStringLiteral("spinBoxRollingShutterPercentage"));
    spinBoxRollingShutterPercentage->setRange(0, 99);
    gridLayout->addWidget(labelRollingShutterPercentage, 1, 0);
    gridLayout->addWidget(spinBoxRollingShutterPercentage, 1, 1);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    labelRollingShutterHelp = new QLabel(
        tr("This percentage represents the time spent between the aquisition of the first line and the last line "
           "of the frame. It is expressed in pourcentage of frame duration. The motion need to be computed to "
           "remove rolling shutter effect. The motion can be recomputed a second time to improve precision."),
        groupBoxRollingShutter);
    labelRollingShutterHelp->setObjectName(QStringLiteral("labelRollingShutterHelp"));
    labelRollingShutterHelp->setWordWrap(true);
    labelRollingShutterHelp->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    gridLayout->addWidget(labelRollingShutterHelp, 2, 0, 1, 3);
    gridLayout_2->addWidget(groupBoxRollingShutter, 3, 0, 1, 2);
    gridLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

    // Connects the on_ slots by object name, so it has to come after the widgets exist and carry
    // their names. Renaming MotionSlider, for instance, would cut off its two handlers.
    QMetaObject::connectSlotsByName(this);
}

int UIStabilizationSettings::sliderOfSigma(double sigma)
{
    // The square root undoes the square in sigmaOfSlider. Sigma 7.5 gives b = 0.25, root 0.5,
    // position 50; negative sigmas end at 0 and anything above 30 at 100. The added 0.5 rounds to
    // the nearest position.
    const float b = std::clamp(float(sigma) / 30.0f, 0.0f, 1.0f);
    return int(std::sqrt(b) * 100.0f + 0.5f);
}

float UIStabilizationSettings::sigmaOfSlider(int value)
{
    const float v = float(value) / 100.0f;
    // Squaring gives finer steps at the low end: position 10 is sigma 0.3, 50 is 7.5 and 100 is
    // 30.
    return std::clamp(v * v, 0.0f, 1.0f) * 30.0f;
}

QString UIStabilizationSettings::levelText(int value)
{
    QString level;
    // Each bound belongs to the lower level: 33 is still "shaking only" and 34 is already "fast
    // motions only". It takes 100 to reach "full".
    if (value <= 0)
        level = tr("disabled");
    else if (value <= 33)
        level = tr("shaking only");
    else if (value <= 66)
        level = tr("fast motions only");
    else if (value <= 99)
        level = tr("all but long-term motions");
    else
        level = tr("full");
    return QStringLiteral("%1% (%2)").arg(value).arg(level);
}

void UIStabilizationSettings::updateUI()
{
    if (!m_project) {
        // The user's defaults may not exist, and then a fresh PanoVideoDatas supplies the built-in
        // sigma.
        MotionSlider->setValue(sliderOfSigma(globalPanoVideoDatas ? globalPanoVideoDatas->sigma : PanoVideoDatas().sigma));
        // The slider signals only real changes of value. The direct call fills the label when the
        // slider already stands at the right position, as with 0 on first showing.
        on_MotionSlider_valueChanged(MotionSlider->value());
        return;
    }
    // Moving the slider from code does not raise sliderReleased, so loading a sigma does not send
    // it back out.
    MotionSlider->setValue(sliderOfSigma(m_project->sigma));
    on_MotionSlider_valueChanged(MotionSlider->value());
    checkBoxRollingShutter->setEnabled(m_project->isRollingShutterAvailable());
    {
        // Without the block, the toggled handler would create an undo command for a state just
        // read from the project.
        const QSignalBlocker block(checkBoxRollingShutter);
        checkBoxRollingShutter->setChecked(m_project->getRollingShutterCorrection());
    }
    double largest = 0.0;
    // The list may hold different fractions while the spin box holds one number, so the largest is
    // shown; an empty list shows 0.
    for (double fraction : m_project->getImageRollingShutterPercentages())
        largest = std::max(largest, fraction);
    // Held to the end of the method: an unblocked setValue would start the timer and commit the
    // loaded percentage 200 ms later.
    const QSignalBlocker block(spinBoxRollingShutterPercentage);
    spinBoxRollingShutterPercentage->setValue(int(100.0 * largest));
}

void UIStabilizationSettings::restore()
{
    // The user's defaults for a project; the program's own without one.
    const double sigma = m_project && globalPanoVideoDatas ? globalPanoVideoDatas->sigma : PanoVideoDatas().sigma;
    MotionSlider->setValue(sliderOfSigma(sigma));
    on_MotionSlider_valueChanged(MotionSlider->value());
}

void UIStabilizationSettings::on_pushButtonRunStab_clicked()
{
    if (m_project)
        emit doComputeMotions();
}

void UIStabilizationSettings::on_MotionSlider_valueChanged(int value)
{
    labelCompensationLevel->setText(levelText(value));
}

void UIStabilizationSettings::on_MotionSlider_sliderReleased()
{
    // Sent on release, so a drag updates the label all along but passes on one sigma, the final
    // one.
    if (m_project)
        emit doUpdateStabilizationSigma(sigmaOfSlider(MotionSlider->value()));
}

void UIStabilizationSettings::on_spinBoxRollingShutterPercentage_valueChanged(int)
{
    // The new value is not needed here, since applyRollingShutter reads the spin box when the
    // timer fires.
    m_rollingShutterTimer->start();
}

void UIStabilizationSettings::applyRollingShutter()
{
    // The command takes a fraction: 25 in the spin box becomes 0.25.
    if (m_project)
        new UIHistoryCommands::UndoSetRollingShutterPercentage(m_project,
                                                               spinBoxRollingShutterPercentage->value() / 100.0);
}

void UIStabilizationSettings::on_checkBoxRollingShutter_toggled(bool checked)
{
    if (m_project)
        new UIHistoryCommands::UndoSetRollingShutterCorrection(m_project, checked);
}
