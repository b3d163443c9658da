/*
 * Mirrors the project's stereo settings in a table of videos and a few option widgets, and commits
 * them together on accept. refresh copies the project into the page, hasChanges compares the two,
 * and accept sends one undo command when they differ. The group's check box and the render list
 * also emit stereoRenderModeChanged at once, before anything is committed. A slider of whole
 * percents cannot hold every stored interocular, so the same conversion serves showing, comparing
 * and committing.
 */
#include "panels/UIStereoSettings.h"

#include "history/UIHistoryCommands.h"
#include "project/PanoVideoDef.h"

#include "VideoKernel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

struct Assignment
{
    // Kept untranslated here and passed through tr in refresh, since a static table is built
    // before the application can install a translator.
    const char* text;
    // Stored as the item data of the combo box, so a row is matched by code and not by position:
    // code 4 is found at index 3.
    int code;
};
// In the order of each row's combo box; the codes differ from the order.
const Assignment kAssignments[] = {
    {QT_TRANSLATE_NOOP("UIStereoSettings", "Left and right"), 0},
    {QT_TRANSLATE_NOOP("UIStereoSettings", "Left only"), 1},
    {QT_TRANSLATE_NOOP("UIStereoSettings", "Right only"), 2},
    {QT_TRANSLATE_NOOP("UIStereoSettings", "Vertical split"), 4},
    {QT_TRANSLATE_NOOP("UIStereoSettings", "Vertical split inverted"), 3},
    {QT_TRANSLATE_NOOP("UIStereoSettings", "Horizontal split"), 6},
    {QT_TRANSLATE_NOOP("UIStereoSettings", "Horizontal split inverted"), 5},
};

} // namespace

UIStereoSettings::UIStereoSettings(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), m_project(pData)
{
    buildForm();
    if (m_project) {
        // Adding the first item makes it current and would emit stereoRenderModeChanged. The block
        // lasts to the end of the branch, so it also covers the selection made by refresh.
        const QSignalBlocker block(comboBoxRender);
        comboBoxRender->addItem(tr("Left"), int(StereoRenderLeft));
        comboBoxRender->addItem(tr("Right"), int(StereoRenderRight));
        comboBoxRender->addItem(tr("over/under"), int(StereoRenderOverUnder));
        comboBoxRender->addItem(tr("side by side"), int(StereoRenderSideBySide));
        comboBoxRender->addItem(tr("anaglyph"), int(StereoRenderAnaglyph));
        refresh();
    }
    init();
}

void UIStereoSettings::buildForm()
{
    setObjectName(QStringLiteral("UIStereoSettings"));
    setWindowTitle(tr("Stereo"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    groupBoxStereo = new QGroupBox(tr("Stereo mode"), this);
    groupBoxStereo->setObjectName(QStringLiteral("groupBoxStereo"));
    groupBoxStereo->setCheckable(true);
    groupBoxStereo->setChecked(false);
    layout->addWidget(groupBoxStereo);
    auto* grid = new QGridLayout(groupBoxStereo);
    grid->setObjectName(QStringLiteral("gridLayout"));

    tableWidget = new QTableWidget(groupBoxStereo);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setColumnCount(2);
    tableWidget->setHorizontalHeaderLabels({tr("Video"), tr("Assignment")});
    tableWidget->setAlternatingRowColors(true);
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->horizontalHeader()->setStretchLastSection(true);
    grid->addWidget(tableWidget, 0, 0, 1, 3);

    labelInterocular = new QLabel(tr("Interocular:"), groupBoxStereo);
    labelInterocular->setObjectName(QStringLiteral("labelInterocular"));
    horizontalSliderInterocular = new QSlider(Qt::Horizontal, groupBoxStereo);
    horizontalSliderInterocular->setObjectName(QStringLiteral("horizontalSliderInterocular"));
    horizontalSliderInterocular->setRange(0, 100);
    // Set before the label is connected, so the label's own starting text has to be the same 50.
    horizontalSliderInterocular->setValue(50);
    labelInterocular2 = new QLabel(QStringLiteral("50"), groupBoxStereo);
    labelInterocular2->setObjectName(QStringLiteral("labelInterocular2"));
    labelInterocular3 = new QLabel(QStringLiteral("%"), groupBoxStereo);
    labelInterocular3->setObjectName(QStringLiteral("labelInterocular3"));
    connect(horizontalSliderInterocular, &QSlider::valueChanged, labelInterocular2,
            QOverload<int>::of(&QLabel::setNum));
    auto* interocular = new QHBoxLayout;
    interocular->addWidget(horizontalSliderInterocular, 1);
    interocular->addWidget(labelInterocular2);
    interocular->addWidget(labelInterocular3);
    grid->addWidget(labelInterocular, 1, 0);
    grid->addLayout(interocular, 1, 1, 1, 2);

    label_3 = new QLabel(tr("Convergence:"), groupBoxStereo);
    label_3->setObjectName(QStringLiteral("label_3"));
    doubleSpinBoxConvergence = new QDoubleSpinBox(groupBoxStereo);
    doubleSpinBoxConvergence->setObjectName(QStringLiteral("doubleSpinBoxConvergence"));
    doubleSpinBoxConvergence->setRange(-180.0, 180.0);
    doubleSpinBoxConvergence->setSingleStep(0.1);
    doubleSpinBoxConvergence->setDecimals(2);
    doubleSpinBoxConvergence->setSuffix(QStringLiteral("°"));
    grid->addWidget(label_3, 2, 0);
    grid->addWidget(doubleSpinBoxConvergence, 2, 1, 1, 2);

    label = new QLabel(tr("Rendering:"), groupBoxStereo);
    label->setObjectName(QStringLiteral("label"));
    comboBoxRender = new QComboBox(groupBoxStereo);
    comboBoxRender->setObjectName(QStringLiteral("comboBoxRender"));
    grid->addWidget(label, 3, 0);
    grid->addWidget(comboBoxRender, 3, 1, 1, 2);
    layout->addStretch(1);

    // Comes last because it finds comboBoxRender and groupBoxStereo by object name to connect
    // their on_ slots; the combo boxes in the table are connected by hand in refresh.
    QMetaObject::connectSlotsByName(this);
}

int UIStereoSettings::sliderOf(double interocular)
{
    // Cuts off the fraction: 0.5 gives 50 and 0.375 gives 37. hasChanges and accept rely on
    // getting the same position here as showOptions did.
    return int(interocular * 100.0);
}

StereoRenderMode UIStereoSettings::renderModeAt(int index) const
{
    // An index of -1, as in the empty list without a project, has no item data and gives mode
    // value 0.
    return StereoRenderMode(comboBoxRender->itemData(index).toInt());
}

QComboBox* UIStereoSettings::rowCombo(int row) const
{
    return qobject_cast<QComboBox*>(tableWidget->cellWidget(row, 1));
}

void UIStereoSettings::showOptions(const PanoVideoDatas& datas)
{
    // Checking the group comes before choosing the mode, so when both change, the last signal sent
    // carries the new state and the new mode together.
    groupBoxStereo->setChecked(datas.enableStereoMode);
    // A mode missing from the list gives -1 and leaves nothing selected.
    comboBoxRender->setCurrentIndex(comboBoxRender->findData(datas.stereoRenderMode));
    horizontalSliderInterocular->setValue(sliderOf(datas.stereoInterocularNormalized));
    doubleSpinBoxConvergence->setValue(datas.stereoConvergenceDegree);
}

// Needs a project; the constructor, updateUI and reject check for one first.
void UIStereoSettings::refresh()
{
    showOptions(*m_project);
    const QStringList files = m_project->getVideoFiles();
    const QList<int> codes = m_project->getStereoAssignments();
    // Rows are rebuilt only when the number of videos changes; with the same number the existing
    // combo boxes are kept and given new names and codes.
    if (tableWidget->rowCount() != files.size()) {
        tableWidget->clearContents();
        tableWidget->setRowCount(files.size());
        for (int i = 0; i < files.size(); ++i) {
            auto* name = new QTableWidgetItem(QFileInfo(files[i]).baseName());
            // Leaves out the editable and selectable flags, so the name can only be read.
            name->setFlags(Qt::ItemIsEnabled);
            tableWidget->setItem(i, 0, name);
            auto* combo = new QComboBox;
            for (const Assignment& a : kAssignments)
                combo->addItem(tr(a.text), a.code);
            // Selected before the connection below, so filling the table does not run the check on
            // half-built rows. A missing code counts as 0, "Left and right".
            combo->setCurrentIndex(combo->findData(codes.value(i)));
            connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                    &UIStereoSettings::checkStereoAssigments);
            tableWidget->setCellWidget(i, 1, combo);
        }
    } else {
        for (int i = 0; i < files.size(); ++i) {
            tableWidget->item(i, 0)->setText(QFileInfo(files[i]).baseName());
            if (QComboBox* combo = rowCombo(i))
                combo->setCurrentIndex(combo->findData(codes.value(i)));
        }
    }
    // Run here because freshly built rows pick their codes without a signal, and an unchanged
    // selection sends none either.
    checkStereoAssigments();
}

void UIStereoSettings::updateUI()
{
    if (m_project)
        refresh();
}

void UIStereoSettings::checkStereoAssigments()
{
    bool split = false;
    // Codes above 2 are the split layouts. Codes 0, 1 and 2 leave the interocular controls
    // disabled; a single 4 among them enables all four.
    for (int code : assignments())
        split = split || code > 2;
    for (QWidget* w : {static_cast<QWidget*>(labelInterocular), static_cast<QWidget*>(horizontalSliderInterocular),
                       static_cast<QWidget*>(labelInterocular2), static_cast<QWidget*>(labelInterocular3)})
        w->setEnabled(split);
}

QList<int> UIStereoSettings::assignments() const
{
    QList<int> codes;
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        const QComboBox* combo = rowCombo(row);
        codes << (combo ? combo->currentData().toInt() : 0);
    }
    return codes;
}

bool UIStereoSettings::hasChanges() const
{
    if (!m_project)
        return false;
    const QList<int> codes = m_project->getStereoAssignments();
    // With a different number of rows the table is out of step with the project, so its codes are
    // not counted as an edit.
    if (codes.size() == tableWidget->rowCount() && tableWidget->rowCount() > 0 && assignments() != codes)
        return true;
    // The interocular in slider units: a value the slider cannot show exactly is no change.
    return groupBoxStereo->isChecked() != m_project->enableStereoMode
           || comboBoxRender->currentIndex() != comboBoxRender->findData(m_project->stereoRenderMode)
           || horizontalSliderInterocular->value() != sliderOf(m_project->stereoInterocularNormalized)
           || doubleSpinBoxConvergence->value() != m_project->stereoConvergenceDegree;
}

bool UIStereoSettings::accept()
{
    // Nothing to commit is no refusal: the page may close.
    if (!m_project || !hasChanges())
        return true;
    // The project's own interocular stays unless the slider moved from the position showing it.
    const int slider = horizontalSliderInterocular->value();
    // Example: a stored 0.375 shows as 37. If the slider still stands at 37, 0.375 is kept, so
    // editing another option does not turn it into 0.37; at 40 the new value is 0.4.
    const double interocular = slider == sliderOf(m_project->stereoInterocularNormalized)
                                   ? m_project->stereoInterocularNormalized
                                   : double(float(slider) / 100.0f);
    new UIHistoryCommands::UndoStereoAssignments(m_project, assignments(),
                                                 int(renderModeAt(comboBoxRender->currentIndex())),
                                                 groupBoxStereo->isChecked(), interocular,
                                                 doubleSpinBoxConvergence->value());
    emit panoDefUpdated();
    return true;
}

bool UIStereoSettings::reject()
{
    if (m_project) {
        refresh();
    } else {
        tableWidget->clearContents();
        tableWidget->setRowCount(0);
        checkStereoAssigments();
    }
    return true;
}

void UIStereoSettings::restore()
{
    // The options go back to the defaults while the table keeps its assignments; the project is
    // changed by a later accept.
    if (globalPanoVideoDatas)
        showOptions(*globalPanoVideoDatas);
    else
        showOptions(PanoVideoDatas());
}

void UIStereoSettings::on_comboBoxRender_currentIndexChanged(int index)
{
    emit stereoRenderModeChanged(groupBoxStereo->isChecked(), renderModeAt(index));
}

void UIStereoSettings::on_groupBoxStereo_toggled(bool arg1)
{
    emit stereoRenderModeChanged(arg1, renderModeAt(comboBoxRender->currentIndex()));
}
