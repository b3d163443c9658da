/*
 * Builds the blend preset box and keeps its radio buttons in step with the controls below them.
 * The controls hold the state: pressing a preset writes its values into the blend, level and
 * weighting controls, and a user's change there runs a named slot that ends in checkPreset(),
 * which picks the matching radio button and emits valuesChanged. Records come in through
 * setValues(), with signals blocked, and go out through getValues(). m_advanced tells whether the
 * section is unfolded, and has to be right before rows and warnings are toggled.
 */
#include "panels/UIBlendSettings.h"

#include "ZSettingsManager.h"
#include "shell/AppResources.h"
#include "ZuiThemeIcons.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace {

const QString kAdvancedPreset = QStringLiteral("application/advancedPreset");

// Weighting combo indices.
enum Weighting { WeightNone = 0, WeightDiamond = 1, WeightIso = 2, WeightSmart = 3 };

// Wraps the caption and pins it to the top left, so captions of different length under the radio
// buttons start at the same height.
QLabel* describe(QLabel* label)
{
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMinimumWidth(80);
    return label;
}

} // namespace

UIBlendSettings::UIBlendSettings(QWidget* parent) : QGroupBox(parent)
{
    // Has to run before buildForm(), which loads the warning pixmap from a resource path.
    appInitResources();
    buildForm();
    // Connected after buildForm(), so filling the combo box emits nothing. The named slot was
    // connected earlier and runs first, so on a change valuesChanged goes out before
    // blendModeChanged.
    connect(comboBoxBlendMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UIBlendSettings::blendModeChanged);
    setAdvancedVisible(globalSettingsManager().getBool(kAdvancedPreset, false));
}

UIBlendSettings::~UIBlendSettings()
{
    // The class stores the fold state here alone, so unfolding the section reaches the settings
    // when the box is destroyed.
    globalSettingsManager().setValue(kAdvancedPreset, m_advanced);
}

void UIBlendSettings::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("UIBlendSettings"));
    setWindowTitle(tr("Form"));
    resize(300, 324);
    setTitle(tr("Blending presets"));
    auto* gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));

    auto named = [](auto* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    auto* gridLayout_2 = named(new QGridLayout, "gridLayout_2");
    radioButtonDiamond = named(new QRadioButton(tr("Smooth"), this), "radioButtonDiamond");
    radioButtonSmartblend = named(new QRadioButton(tr("Sharp"), this), "radioButtonSmartblend");
    radioButtonCustom = named(new QRadioButton(tr("Custom"), this), "radioButtonCustom");
    // The user cannot pick this button; checkPreset() checks it from code, which works on a
    // disabled button too.
    radioButtonCustom->setEnabled(false);
    labelSimple = named(describe(new QLabel(tr("Clever linear blend to minimize parallax issue "), this)), "labelSimple");
    labelSmartblend = named(describe(new QLabel(tr("Fixed mask with sharp blend for slow moving content"), this)),
                            "labelSmartblend");
    labelCustom = named(describe(new QLabel(tr("User modified advanced settings"), this)), "labelCustom");
    labelCustom->setEnabled(false);
    gridLayout_2->addWidget(radioButtonDiamond, 0, 0);
    gridLayout_2->addWidget(radioButtonSmartblend, 0, 1);
    gridLayout_2->addWidget(radioButtonCustom, 0, 3);
    gridLayout_2->addWidget(labelSimple, 1, 0);
    gridLayout_2->addWidget(labelSmartblend, 1, 1);
    gridLayout_2->addWidget(labelCustom, 1, 3);
    gridLayout->addLayout(gridLayout_2, 0, 0, 1, 2);

    auto* horizontalLayout_1 = named(new QHBoxLayout, "horizontalLayout_1");
    pushButtonAdvancedSetting = named(new QPushButton(tr("Advanced settings"), this), "pushButtonAdvancedSetting");
    line = named(new QFrame(this), "line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    horizontalLayout_1->addWidget(pushButtonAdvancedSetting);
    horizontalLayout_1->addWidget(line);
    gridLayout->addLayout(horizontalLayout_1, 2, 0, 1, 2);

    labelBlending = named(new QLabel(tr("Blending:"), this), "labelBlending");
    comboBoxBlendMode = named(new QComboBox(this), "comboBoxBlendMode");
    // The index is used directly as RenderPresetDatas::blendMode, so the order matters: the code
    // below tests for 2, Multiband, to decide whether the level counts.
    comboBoxBlendMode->addItems({tr("None"), tr("Linear"), tr("Multiband")});
    comboBoxBlendMode->setMaxVisibleItems(5);
    gridLayout->addWidget(labelBlending, 3, 0);
    gridLayout->addWidget(comboBoxBlendMode, 3, 1);

    auto* gridLayout_4 = named(new QGridLayout, "gridLayout_4");
    auto* horizontalLayout_2 = named(new QHBoxLayout, "horizontalLayout_2");
    labelMultiBand1 = named(new QLabel(tr("From max"), this), "labelMultiBand1");
    labelMultiBand1->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    labelMultiBand2 = named(new QLabel(tr("Max"), this), "labelMultiBand2");
    labelMultiBand2->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    labelMultiBand3 = named(new QLabel(tr("From min"), this), "labelMultiBand3");
    labelMultiBand3->setTextFormat(Qt::RichText);
    labelMultiBand3->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    horizontalLayout_2->addWidget(labelMultiBand1);
    horizontalLayout_2->addWidget(labelMultiBand2);
    horizontalLayout_2->addWidget(labelMultiBand3);
    gridLayout_4->addLayout(horizontalLayout_2, 0, 1);
    labelMultiBand = named(new QLabel(tr("Level:"), this), "labelMultiBand");
    horizontalSliderMultiBand = named(new QSlider(Qt::Horizontal, this), "horizontalSliderMultiBand");
    horizontalSliderMultiBand->setRange(-10, 10);
    horizontalSliderMultiBand->setPageStep(1);
    horizontalSliderMultiBand->setValue(0);
    horizontalSliderMultiBand->setTickPosition(QSlider::NoTicks);
    horizontalSliderMultiBand->setTickInterval(10);
    spinBoxMultiBand = named(new QSpinBox(this), "spinBoxMultiBand");
    spinBoxMultiBand->setRange(-10, 10);
    gridLayout_4->addWidget(labelMultiBand, 1, 0);
    gridLayout_4->addWidget(horizontalSliderMultiBand, 1, 1);
    gridLayout_4->addWidget(spinBoxMultiBand, 1, 2);
    gridLayout->addLayout(gridLayout_4, 4, 1);
    // Slider and spin box mirror each other. The loop ends because setting an equal value emits
    // nothing. The slider alone has a named slot, so a change typed into the spin box reaches
    // checkPreset() through the slider. That slot is connected later than this line, so the spin
    // box is already up to date when checkPreset() reads it.
    connect(horizontalSliderMultiBand, &QSlider::valueChanged, spinBoxMultiBand, &QSpinBox::setValue);
    connect(spinBoxMultiBand, QOverload<int>::of(&QSpinBox::valueChanged), horizontalSliderMultiBand,
            &QSlider::setValue);

    labelWeighting = named(new QLabel(tr("Weighting:"), this), "labelWeighting");
    comboBoxWeighting = named(new QComboBox(this), "comboBoxWeighting");
    // The order must match the Weighting enum, whose values are compared with the current index.
    comboBoxWeighting->addItems({tr("None"), tr("Diamond"), tr("Iso cutting"), tr("Smart cutting")});
    gridLayout->addWidget(labelWeighting, 5, 0);
    gridLayout->addWidget(comboBoxWeighting, 5, 1);

    const QPixmap warning(QStringLiteral(":/UI/warning.png"));
    // Makes one icon and text row and stores both labels in the members passed by reference, since
    // applyWarnings() has to show and hide them one by one: a layout cannot be hidden as a whole.
    auto warningRow = [&](const char* layoutName, QLabel*& icon, const char* iconName, QLabel*& text,
                          const char* textName, const QString& message) {
        auto* row = named(new QHBoxLayout, layoutName);
        icon = named(new QLabel(this), iconName);
        icon->setPixmap(warning);
        text = named(new QLabel(message, this), textName);
        row->addWidget(icon);
        row->addWidget(text, 1);
        return row;
    };
    gridLayout->addLayout(warningRow("horizontalLayout", labelSmartWarningIcon, "labelSmartWarningIcon",
                                     labelSmartWarning, "labelSmartWarning",
                                     tr("Not compatible with most timeline editing.")),
                          6, 1);
    gridLayout->addLayout(warningRow("horizontalLayout_3", labelMaskWarningIcon, "labelMaskWarningIcon",
                                     labelMaskWarning, "labelMaskWarning", tr("Not compatible with mask editing.")),
                          7, 1);
    gridLayout->addLayout(warningRow("horizontalLayout_4", labelMaskWarningIcon_2, "labelMaskWarningIcon_2",
                                     labelMaskWarning_2, "labelMaskWarning_2",
                                     tr("Use Sharp preset to enable mask editing.")),
                          8, 0, 1, 2);

    // Finds the on_<object name>_<signal> slots, so it needs the children to exist under their
    // final names; renaming a control without its slot silently cuts the connection. Running last
    // also keeps the slots quiet while the combo boxes are filled.
    QMetaObject::connectSlotsByName(this);
}

// Multiband blending at level -2 with diamond weighting and no cutting. The remaining fields are
// set to the same cleared values that getValues() writes.
RenderPresetDatas UIBlendSettings::smoothPreset()
{
    RenderPresetDatas p;
    p.blendMode = 2;
    p.multibandLevel = -2;
    p.alphaDiamond = true;
    p.exposureWeights = false;
    p.cutting = 0;
    p.graphcutGhostFocal = 0;
    p.bracketedGhost = false;
    return p;
}

// Differs from the smooth preset in the weighting alone: cutting 2 shows as Iso cutting, while
// Multiband at level -2 stays.
RenderPresetDatas UIBlendSettings::sharpPreset()
{
    RenderPresetDatas p = smoothPreset();
    p.alphaDiamond = false;
    p.cutting = 2;
    return p;
}

// Folds two record fields into one combo index. Cutting wins over the diamond flag, and its
// numbers are not the indices: cutting 1 gives index 3 (Smart), cutting 2 gives index 2 (Iso), and
// cutting 0 gives 1 or 0 depending on alphaDiamond.
int UIBlendSettings::weightingOf(const RenderPresetDatas& values)
{
    if (values.cutting == 1)
        return WeightSmart;
    if (values.cutting == 2)
        return WeightIso;
    return values.alphaDiamond ? WeightDiamond : WeightNone;
}

// Signals stay on here, so each control that changes runs its slot and emits valuesChanged with
// the preset half applied. Going from Linear, level 0, no weighting to Smooth emits it four times:
// three changes and the closing checkPreset(), which also covers a preset that was already shown.
// Listeners must cope with the states in between, where Custom may be checked.
void UIBlendSettings::setPreset(RenderPresetDatas preset)
{
    comboBoxBlendMode->setCurrentIndex(preset.blendMode);
    spinBoxMultiBand->setValue(preset.multibandLevel);
    comboBoxWeighting->setCurrentIndex(weightingOf(preset));
    checkPreset();
}

bool UIBlendSettings::isPreseted(RenderPresetDatas preset) const
{
    const int weighting = comboBoxWeighting->currentIndex();
    if (preset.blendMode != comboBoxBlendMode->currentIndex())
        return false;
    // The level matters for Multiband alone; with another algorithm two settings match whatever
    // their levels are.
    if (preset.blendMode == 2 && preset.multibandLevel != spinBoxMultiBand->value())
        return false;
    return preset.alphaDiamond == (weighting == WeightDiamond) && (preset.cutting == 1) == (weighting == WeightSmart)
           && (preset.cutting == 2) == (weighting == WeightIso);
}

// Derives the radio button from the controls and emits valuesChanged even if the button stays the
// same. The preset buttons react to pressed, which setChecked() does not emit, so checking one
// here does not call setPreset() again.
void UIBlendSettings::checkPreset()
{
    if (isPreseted(smoothPreset()))
        radioButtonDiamond->setChecked(true);
    else if (isPreseted(sharpPreset()))
        radioButtonSmartblend->setChecked(true);
    else
        radioButtonCustom->setChecked(true);
    emit valuesChanged();
}

void UIBlendSettings::setMulibandOption(bool visible)
{
    // The casts give the list a single element type, which the braces could not deduce from three
    // different widget classes.
    for (QWidget* w : {static_cast<QWidget*>(horizontalSliderMultiBand), static_cast<QWidget*>(spinBoxMultiBand),
                       static_cast<QWidget*>(labelMultiBand), static_cast<QWidget*>(labelMultiBand1),
                       static_cast<QWidget*>(labelMultiBand2), static_cast<QWidget*>(labelMultiBand3)})
        w->setVisible(visible);
}

void UIBlendSettings::on_radioButtonDiamond_pressed()
{
    setPreset(smoothPreset());
}

void UIBlendSettings::on_radioButtonSmartblend_pressed()
{
    setPreset(sharpPreset());
}

void UIBlendSettings::on_pushButtonAdvancedSetting_pressed()
{
    setAdvancedVisible(!m_advanced);
}

void UIBlendSettings::on_comboBoxBlendMode_currentIndexChanged(int index)
{
    // While the section is folded the level row must stay hidden, even when a preset switches to
    // Multiband; setAdvancedVisible() shows it on unfolding.
    if (m_advanced)
        setMulibandOption(index == 2);
    checkPreset();
}

void UIBlendSettings::on_comboBoxWeighting_currentIndexChanged(int index)
{
    applyWarnings(index);
    checkPreset();
}

void UIBlendSettings::on_horizontalSliderMultiBand_valueChanged(int)
{
    checkPreset();
}

// Picks the warnings from the weighting and the fold state. Unfolded, Smart cutting shows both the
// timeline and the mask warning, and Diamond the mask warning alone. Folded, anything but Iso
// cutting shows the hint to use the Sharp preset. Iso cutting shows none of the three.
void UIBlendSettings::applyWarnings(int weighting)
{
    const bool smart = m_advanced && weighting == WeightSmart;
    const bool mask = m_advanced && weighting != WeightIso;
    const bool mask2 = !m_advanced && weighting != WeightIso;
    labelSmartWarning->setVisible(smart);
    labelSmartWarningIcon->setVisible(smart);
    labelMaskWarning->setVisible(mask);
    labelMaskWarningIcon->setVisible(mask);
    labelMaskWarning_2->setVisible(mask2);
    labelMaskWarningIcon_2->setVisible(mask2);
}

void UIBlendSettings::setValues(const RenderPresetDatas& values)
{
    // Blocking this object as well is what silences the valuesChanged that checkPreset() emits at
    // the end. The blockers release when the method returns.
    const QSignalBlocker panel(this), blend(comboBoxBlendMode), weighting(comboBoxWeighting),
        spin(spinBoxMultiBand), slider(horizontalSliderMultiBand);
    comboBoxBlendMode->setCurrentIndex(values.blendMode);
    spinBoxMultiBand->setValue(values.multibandLevel);
    // With both signals blocked the mirroring does not run, so the slider is set by hand. For the
    // same reason the level row and the warnings are updated here instead of by the slots.
    horizontalSliderMultiBand->setValue(values.multibandLevel);
    if (m_advanced)
        setMulibandOption(values.blendMode == 2);
    comboBoxWeighting->setCurrentIndex(weightingOf(values));
    applyWarnings(weightingOf(values));
    checkPreset();
}

void UIBlendSettings::getValues(RenderPresetDatas& values) const
{
    values.blendMode = comboBoxBlendMode->currentIndex();
    values.multibandLevel = spinBoxMultiBand->value();
    const int weighting = comboBoxWeighting->currentIndex();
    values.alphaDiamond = weighting == WeightDiamond;
    // Reverses weightingOf(): index 3 becomes cutting 1, index 2 stays cutting 2, and None and
    // Diamond become 0, told apart by alphaDiamond.
    values.cutting = weighting == WeightSmart ? 1 : weighting == WeightIso ? 2 : 0;
    values.exposureWeights = false;
    values.graphcutGhostFocal = 0;
    values.bracketedGhost = false;
}

// Exposure weights, ghost focal and bracketed ghost are not compared, as no control shows them.
bool UIBlendSettings::differs(const RenderPresetDatas& values) const
{
    const int weighting = comboBoxWeighting->currentIndex();
    return comboBoxBlendMode->currentIndex() != values.blendMode || spinBoxMultiBand->value() != values.multibandLevel
           || values.alphaDiamond != (weighting == WeightDiamond) || (weighting == WeightSmart) != (values.cutting == 1)
           || (weighting == WeightIso) != (values.cutting == 2);
}

void UIBlendSettings::setAdvancedVisible(bool visible)
{
    // Set first, because applyWarnings() below reads it.
    m_advanced = visible;
    labelBlending->setVisible(visible);
    comboBoxBlendMode->setVisible(visible);
    labelWeighting->setVisible(visible);
    comboBoxWeighting->setVisible(visible);
    applyWarnings(comboBoxWeighting->currentIndex());
    pushButtonAdvancedSetting->setIcon(zuiThemeIcon(visible ? QStringLiteral("UI:treeview_arrow_down.png")
                                                     : QStringLiteral("UI:treeview_arrow_right.png")));
    // The level row needs both conditions: section unfolded and Multiband chosen.
    setMulibandOption(visible && comboBoxBlendMode->currentIndex() == 2);
}
