/*
 * Shows the clips of connected cameras in two trees, by camera and by sequence, and imports the
 * checked ones by copying them or merging their chapters. The constructor scans once and fills
 * both trees; a clip has a leaf row in each, linked through its record, so checks and progress
 * appear in both. updateUI() derives names and destinations from row texts, checks and options. An
 * import turns the checked leaves of the chosen tree into threaded jobs kept in m_transfers. They
 * leave it through onCopyFinished() or the cancel slot, which both wait for the thread before the
 * job is deleted.
 */
#include "import/UIImportFromConnectedVexans.h"

#include "preview/UIVmgVersion.h"
#include "FileCopier.h"
#include "TextFormatHelpers.h"
#include "ZFileSystem.h"
#include "ZuiDialogSeam.h"
#include "merge/Mp4Merger.h"
#include "widgets/ZuiProgressBar.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStandardPaths>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kColumns = 8;
// Has to stay the last column: fitColumns() gives it the room left over after adding up the
// columns before it.
constexpr int kProgressColumn = 7;

// One hook shared by all dialogs of the process; while it is empty, startJob() skips it.
UIImportFromConnectedVexans::JobStartHook& jobStartHook()
{
    static UIImportFromConnectedVexans::JobStartHook hook;
    return hook;
}

// A top row gives itself, and null gives null.
QTreeWidgetItem* topRowOf(QTreeWidgetItem* row)
{
    while (row && row->parent())
        row = row->parent();
    return row;
}

// A chapter row sits on the third level.
bool isChapterRow(const QTreeWidgetItem* row)
{
    // Depth alone decides. A clip that is the only one of its recording sits on the second level,
    // so it gets neither a part label nor a merge label.
    return row && row->parent() && row->parent()->parent();
}

// A second-level row with chapter rows below it.
bool isRecordingRow(const QTreeWidgetItem* row)
{
    // The parent is tested because a top row whose first child is a single clip also has a
    // childless first child.
    return row && row->childCount() > 0 && row->child(0)->childCount() == 0 && row->parent();
}

QTreeWidgetItem* checkableRow(const QString& text)
{
    auto* row = new QTreeWidgetItem;
    // The flag alone shows no box: Qt draws one only when a check state is set, so the Unchecked
    // below is needed too.
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    row->setText(0, text);
    return row;
}

} // namespace

UIImportFromConnectedVexans::UIImportFromConnectedVexans(QWidget* parent) : QDialog(parent)
{
    buildForm();
    m_selectAll = new QAction(tr("Select all videos"), this);
    m_deselectAll = new QAction(tr("Deselect all videos"), this);
    // Index 0 is the camera tree and 1 the sequence tree; resizeLabels() relies on the same order.
    for (int i = 0; i < 2; ++i) {
        QTreeWidget* tree = i == 0 ? m_form.treeVideosCameras : m_form.treeVideosSequences;
        auto* label = new QLabel(tr("No Vexan detected"), tree);
        label->setObjectName(QStringLiteral("biglabel"));
        QFont font = label->font();
        font.setBold(true);
        font.setPointSize(14);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        // The label covers the whole tree; without this it would catch the mouse before the tree
        // and its context menu.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_noCameraLabels[i] = label;
        tree->addAction(m_selectAll);
        tree->addAction(m_deselectAll);
        // itemClicked comes from the mouse only, while itemChanged also follows each setText() or
        // setCheckState() made by code. Code that writes to many rows therefore blocks the trees'
        // signals meanwhile.
        connect(tree, &QTreeWidget::itemClicked, this, &UIImportFromConnectedVexans::onUpdateChecks);
        connect(tree, &QTreeWidget::itemChanged, this, &UIImportFromConnectedVexans::onUpdateNames);
        // The columns fit the rows shown; the last one fills what the window leaves (fitColumns).
        tree->header()->setStretchLastSection(false);
        // The viewport is watched rather than the tree, because its width also changes when a
        // vertical scroll bar comes or goes.
        tree->viewport()->installEventFilter(this);
        connect(tree, &QTreeWidget::itemExpanded, this, [this, tree] { fitColumns(tree); });
        connect(tree, &QTreeWidget::itemCollapsed, this, [this, tree] { fitColumns(tree); });
    }
    connect(m_selectAll, &QAction::triggered, this, &UIImportFromConnectedVexans::onSelectAll);
    connect(m_deselectAll, &QAction::triggered, this, &UIImportFromConnectedVexans::onSelectAll);
    // Both options go into itemDestination(), so a click on either has to fill the destination
    // column again.
    connect(m_form.checkBoxMergeChapters, &QCheckBox::clicked, this, &UIImportFromConnectedVexans::updateUI);
    connect(m_form.checkBoxSubDirectories, &QCheckBox::clicked, this, &UIImportFromConnectedVexans::updateUI);
    connect(m_form.pushButtonChooseFolder, &QPushButton::clicked, this,
            &UIImportFromConnectedVexans::on_pushButtonChooseFolder_clicked);
    // setChecked() does not send released, so updateUI() calls these two slots itself to bring the
    // view in line with the buttons.
    connect(m_form.radioButtonCamera, &QRadioButton::released, this,
            &UIImportFromConnectedVexans::on_radioButtonCamera_released);
    connect(m_form.radioButtonSequence, &QRadioButton::released, this,
            &UIImportFromConnectedVexans::on_radioButtonSequence_released);
    connect(m_form.pushButtonImport, &QPushButton::clicked, this,
            &UIImportFromConnectedVexans::on_pushButtonImport_clicked);
    connect(m_form.pushButtonCancel, &QPushButton::clicked, this,
            &UIImportFromConnectedVexans::on_pushButtonCancel_clicked);
    m_form.lineEditDestinationFolder->setText(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));

    // The maps filled by buildUI() point to records owned by m_media. Another scan deletes those
    // records, so it would have to be followed by buildUI() before any row is used again.
    m_media.scan(QStringList());
    buildUI();
}

UIImportFromConnectedVexans::~UIImportFromConnectedVexans()
{
    // The jobs are stopped and waited for here, while the rows and maps they are tied to still
    // exist. With no job listed there is nothing to wait for.
    on_pushButtonCancel_clicked();
}

// Replaces the hook for all dialogs. startJob() calls it when the job is already listed and
// connected but its thread has not been started.
void UIImportFromConnectedVexans::setJobStartHook(JobStartHook hook)
{
    jobStartHook() = std::move(hook);
}

// Only creates and arranges the widgets. The constructor connects them afterwards, so the initial
// states set here trigger no slot of the dialog.
void UIImportFromConnectedVexans::buildForm()
{
    setObjectName(QStringLiteral("UIImportFromConnectedVexans"));
    setWindowTitle(tr("Import all Vexans"));
    resize(1065, 873);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    Form& f = m_form;
    f.groupBoxVideos = new QGroupBox(tr("Vexan Devices"), this);
    f.groupBoxVideos->setObjectName(QStringLiteral("groupBoxVideos"));
    auto* videosLayout = new QVBoxLayout(f.groupBoxVideos);
    videosLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* organization = new QHBoxLayout;
    organization->setObjectName(QStringLiteral("horizontalLayoutOrganization"));
    organization->setSpacing(10);
    f.labelOrganizeAs = new QLabel(tr("Organize by :"), f.groupBoxVideos);
    f.labelOrganizeAs->setObjectName(QStringLiteral("labelOrganizeAs"));
    f.radioButtonCamera = new QRadioButton(tr("Cameras"), f.groupBoxVideos);
    f.radioButtonCamera->setObjectName(QStringLiteral("radioButtonCamera"));
    f.radioButtonCamera->setChecked(true);
    f.radioButtonSequence = new QRadioButton(tr("Sequences"), f.groupBoxVideos);
    f.radioButtonSequence->setObjectName(QStringLiteral("radioButtonSequence"));
    // The group makes the two buttons exclusive, so other methods need to read only one of them to
    // know the chosen view.
    f.buttonGroupDisplay = new QButtonGroup(this);
    f.buttonGroupDisplay->setObjectName(QStringLiteral("buttonGroupDisplay"));
    f.buttonGroupDisplay->addButton(f.radioButtonCamera);
    f.buttonGroupDisplay->addButton(f.radioButtonSequence);
    organization->addWidget(f.labelOrganizeAs);
    organization->addWidget(f.radioButtonCamera);
    organization->addWidget(f.radioButtonSequence);
    organization->addStretch();
    videosLayout->addLayout(organization);

    const QStringList headers{tr("File"), tr("Date"), tr("Length"), tr("Size"), tr("Dimensions"), tr("FPS"),
                              tr("Destination"), tr("Progress")};
    // The loop runs over the addresses of the two members so that it can store each new tree in
    // the form.
    for (QTreeWidget** tree : {&f.treeVideosCameras, &f.treeVideosSequences}) {
        *tree = new QTreeWidget(f.groupBoxVideos);
        (*tree)->setColumnCount(kColumns);
        (*tree)->setHeaderLabels(headers);
        (*tree)->setContextMenuPolicy(Qt::ActionsContextMenu);
        (*tree)->setSelectionMode(QAbstractItemView::NoSelection);
        (*tree)->header()->setSortIndicatorShown(false);
        videosLayout->addWidget(*tree);
    }
    f.treeVideosCameras->setObjectName(QStringLiteral("treeVideosCameras"));
    f.treeVideosSequences->setObjectName(QStringLiteral("treeVideosSequences"));
    // Matches the "Cameras" button checked above; the two trees share one place in the layout and
    // are shown in turn.
    f.treeVideosSequences->hide();
    verticalLayout->addWidget(f.groupBoxVideos);

    f.groupBoxDestination = new QGroupBox(tr("Destination"), this);
    f.groupBoxDestination->setObjectName(QStringLiteral("groupBoxDestination"));
    auto* grid = new QGridLayout(f.groupBoxDestination);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(12, grid->contentsMargins().top(), grid->contentsMargins().right(),
                             grid->contentsMargins().bottom());
    f.labelDestination = new QLabel(tr("Destination folder:"), f.groupBoxDestination);
    f.labelDestination->setObjectName(QStringLiteral("labelDestination"));
    f.lineEditDestinationFolder = new QLineEdit(f.groupBoxDestination);
    f.lineEditDestinationFolder->setObjectName(QStringLiteral("lineEditDestinationFolder"));
    f.pushButtonChooseFolder = new QPushButton(QStringLiteral("..."), f.groupBoxDestination);
    f.pushButtonChooseFolder->setObjectName(QStringLiteral("pushButtonChooseFolder"));
    f.checkBoxMergeChapters = new QCheckBox(tr("Merge successive chapters"), f.groupBoxDestination);
    f.checkBoxMergeChapters->setObjectName(QStringLiteral("checkBoxMergeChapters"));
    f.checkBoxSubDirectories = new QCheckBox(tr("Create subdirectories "), f.groupBoxDestination);
    f.checkBoxSubDirectories->setObjectName(QStringLiteral("checkBoxSubDirectories"));
    grid->addWidget(f.labelDestination, 0, 0);
    grid->addWidget(f.lineEditDestinationFolder, 0, 1);
    grid->addWidget(f.pushButtonChooseFolder, 0, 2);
    grid->addWidget(f.checkBoxMergeChapters, 1, 1);
    grid->addWidget(f.checkBoxSubDirectories, 2, 1);
    verticalLayout->addWidget(f.groupBoxDestination);

    auto* footer = new QHBoxLayout;
    footer->setObjectName(QStringLiteral("horizontalLayoutFooter"));
    footer->addStretch();
    f.pushButtonCancel = new QPushButton(tr("Cancel"), this);
    f.pushButtonCancel->setObjectName(QStringLiteral("pushButtonCancel"));
    f.pushButtonImport = new QPushButton(tr("Import"), this);
    f.pushButtonImport->setObjectName(QStringLiteral("pushButtonImport"));
    f.pushButtonImport->setMinimumWidth(100);
    footer->addWidget(f.pushButtonCancel);
    footer->addWidget(f.pushButtonImport);
    verticalLayout->addLayout(footer);
}

// ---- filling ------------------------------------------------------------------------------------

void UIImportFromConnectedVexans::buildUI()
{
    // With no clip found the trees stay empty beneath their labels and the controls that need a
    // clip are disabled.
    const bool any = m_media.count() > 0;
    for (QLabel* label : m_noCameraLabels)
        label->setVisible(!any);
    m_form.radioButtonCamera->setEnabled(any);
    m_form.radioButtonSequence->setEnabled(any);
    m_form.groupBoxDestination->setEnabled(any);
    m_form.pushButtonImport->setEnabled(any);
    m_form.pushButtonCancel->setEnabled(false);
    if (any) {
        // Both trees are filled before updateUI() writes a name, because a row of the sequence
        // tree takes its camera prefix from its twin in the camera tree. Each grouping sorts the
        // list again, which moves the pointers but leaves the records, and thus the map filled
        // first, valid.
        fillTree(m_form.treeVideosCameras, m_cameraItems, m_cameraRows, m_media.groupByCamera(), QStringLiteral("Cam"),
                 false, false);
        fillTree(m_form.treeVideosSequences, m_sequenceItems, m_sequenceRows, m_media.groupBySequence(),
                 QStringLiteral("Seq"), true, true);
    }
    updateUI();
}

// Builds the rows without their texts, which updateUI() writes later, and records the link between
// leaf and clip in both directions: map leads from row to record, rows from record to row. Top
// rows and recording rows with chapters are entered in neither.
void UIImportFromConnectedVexans::fillTree(QTreeWidget* tree, QMap<QTreeWidgetItem*, CameraMediaFile*>& map,
                                           QHash<CameraMediaFile*, QTreeWidgetItem*>& rows,
                                           const CameraMediaGroups& groups, const QString& prefix, bool bySequence,
                                           bool editable)
{
    // Keeps half-built rows from reaching the slots. The setExpanded() below sends no itemExpanded
    // for the same reason, hence the direct call of fitColumns() at the end.
    const QSignalBlocker blocker(tree);
    // This deletes the rows, so the two lookups that hold pointers to them are emptied along with
    // it.
    tree->clear();
    map.clear();
    rows.clear();
    for (const auto& outer : groups) {
        if (outer.isEmpty() || outer.first().isEmpty())
            continue;
        const CameraMediaFile* first = outer.first().first();
        const int number = bySequence ? first->sequence() : first->camera();
        // Records count from 0 and the screen from 1: camera 0 is shown as "Cam1". The text is
        // more than a caption, since the name methods read it back as the prefix of files and
        // sub-folders.
        QTreeWidgetItem* top = checkableRow(prefix + QString::number(number + 1));
        tree->addTopLevelItem(top);
        if (editable)
            top->setFlags(top->flags() | Qt::ItemIsEditable);
        for (const auto& middle : outer) {
            QTreeWidgetItem* row = checkableRow(QString());
            // A recording of one clip is a leaf on the second level; one of three chapters becomes
            // a row with three leaves below it.
            if (middle.size() == 1) {
                map.insert(row, middle.first());
                rows.insert(middle.first(), row);
            } else {
                for (CameraMediaFile* file : middle) {
                    QTreeWidgetItem* chapter = checkableRow(QString());
                    row->addChild(chapter);
                    map.insert(chapter, file);
                    rows.insert(file, chapter);
                }
            }
            top->addChild(row);
        }
        // Expanding works only for a row that is already part of a tree.
        top->setExpanded(true);
    }
    fitColumns(tree);
}

void UIImportFromConnectedVexans::fitColumns(QTreeWidget* tree)
{
    // Every column is as wide as the longest text it shows (with the rows' check boxes and
    // indentation) and its title; the progress column also holds the whole text of every bar
    // at its longest (the step's message at 100%) and fills the room the others leave. What
    // does not fit the window is reached by scrolling, never cut.
    QList<QProgressBar*> bars;
    // The type is spelled out because the lambda calls itself, which one declared with auto could
    // not do by name.
    std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* row) {
        if (auto* bar = qobject_cast<QProgressBar*>(tree->itemWidget(row, kProgressColumn)))
            bars << bar;
        for (int c = 0; c < row->childCount(); ++c)
            collect(row->child(c));
    };
    for (int t = 0; t < tree->topLevelItemCount(); ++t)
        collect(tree->topLevelItem(t));
    int barWidth = 0;
    for (QProgressBar* bar : qAsConst(bars)) {
        // Measured at its longest so that the column does not grow with each digit: a format of
        // "Copy %p%" is measured as "Copy 100%".
        const QString text = QString(bar->format()).replace(QStringLiteral("%p"), QStringLiteral("100"));
        const int frame = bar->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, bar);
        // The frame counts on both sides, and the room of one average character is added at each
        // end.
        barWidth = qMax(barWidth, bar->fontMetrics().horizontalAdvance(text) + 2 * frame
                                      + 2 * bar->fontMetrics().averageCharWidth());
    }
    // The tree's own measure of the rows shown (public through the view's base).
    const QAbstractItemView* view = tree;
    int others = 0;
    // The bars' widths bound the tree's measure of their column: measured unbound.
    for (QProgressBar* bar : qAsConst(bars))
        bar->setMaximumWidth(QWIDGETSIZE_MAX);
    // others is the sum of columns 0 to 6 by the time the last one is reached. With 900 used in a
    // viewport of 1040 and bars of 120, the progress column gets 140; in a viewport of 960 it
    // keeps 120 and the tree scrolls.
    for (int c = 0; c < kColumns; ++c) {
        int width = qMax(view->sizeHintForColumn(c), tree->header()->sectionSizeHint(c));
        if (c == kProgressColumn) {
            // A long reason of a clip not imported widens the column: the bars then keep the
            // width of their texts, at the left where their texts stay in view.
            if (width > barWidth)
                for (QProgressBar* bar : qAsConst(bars))
                    bar->setMaximumWidth(qMax(barWidth, 1));
            // The last column fills the room the others leave.
            width = qMax(qMax(width, barWidth), tree->viewport()->width() - others);
        } else {
            others += width;
        }
        // Only a changed width is set, which spares the view a new layout at each of the many
        // calls.
        if (tree->columnWidth(c) != width)
            tree->setColumnWidth(c, width);
    }
}

void UIImportFromConnectedVexans::updateUI()
{
    // blockSignals() does not nest: the unblocking further down also opens the signals for a
    // caller that had blocked them. onUpdateChecks() and onSelectAll() therefore finish their own
    // blocked part before calling this method.
    blockTreeSignals(true);
    for (QTreeWidget* tree : {m_form.treeVideosCameras, m_form.treeVideosSequences})
        for (int t = 0; t < tree->topLevelItemCount(); ++t) {
            QTreeWidgetItem* top = tree->topLevelItem(t);
            // The top rows themselves are left alone, so a sequence name typed by the user
            // survives.
            for (int c = 0; c < top->childCount(); ++c)
                fillItemColumns(top->child(c));
        }
    blockTreeSignals(false);
    fitColumns(m_form.treeVideosCameras);
    fitColumns(m_form.treeVideosSequences);
    if (m_form.radioButtonSequence->isChecked())
        on_radioButtonSequence_released();
    else
        on_radioButtonCamera_released();
}

// Fills the cells of one clip and hands its duration and size back, so that fillItemColumns() can
// add up the chapters. Both are 0 for a row without a file.
void UIImportFromConnectedVexans::fillFileColumns(QTreeWidgetItem* row, qulonglong& duration, qulonglong& size)
{
    const CameraMediaFile* file = fileOf(row);
    duration = 0;
    size = 0;
    if (!file)
        return;
    const QFileInfo info(file->path());
    QDateTime created;
    if (info.exists()) {
        // Not every file system records a birth time; the time of the last metadata change takes
        // its place. A clip that has gone since the scan shows no date and a size of 0, while its
        // length still comes from the record.
        created = info.birthTime();
        if (!created.isValid())
            created = info.metadataChangeTime();
        size = qulonglong(info.size());
    }
    duration = qulonglong(file->duration());
    row->setText(0, itemFileName(row));
    row->setText(1, created.isValid() ? TextFormatHelpers::dateFormat(created) : QString());
    row->setText(2, TextFormatHelpers::durationFormat(duration));
    row->setText(3, TextFormatHelpers::sizeFormat(size));
    row->setText(4, QStringLiteral("%1 x %2").arg(file->size().width()).arg(file->size().height()));
    row->setText(5, QString::number(file->frameRate(), 'g', 6));
    row->setText(6, itemDestination(row));
}

void UIImportFromConnectedVexans::fillItemColumns(QTreeWidgetItem* row)
{
    qulonglong duration = 0, size = 0;
    if (row->childCount() == 0) {
        fillFileColumns(row, duration, size);
        return;
    }
    if (isRecordingRow(row)) {
        qulonglong totalDuration = 0, totalSize = 0;
        for (int c = 0; c < row->childCount(); ++c) {
            fillFileColumns(row->child(c), duration, size);
            totalDuration += duration;
            totalSize += size;
        }
        // Length and size of a recording are sums, so chapters of 600 and 150 seconds count as
        // 750. Date, dimensions and frame rate are copied from the last chapter's cells, which the
        // loop above has to fill first.
        const QTreeWidgetItem* last = row->child(row->childCount() - 1);
        row->setText(0, itemFileName(row));
        row->setText(1, last->text(1));
        row->setText(2, TextFormatHelpers::durationFormat(totalDuration));
        row->setText(3, TextFormatHelpers::sizeFormat(totalSize));
        row->setText(4, last->text(4));
        row->setText(5, last->text(5));
        row->setText(6, itemDestination(row));
        return;
    }
    for (int c = 0; c < 7; ++c)
        row->setText(c, QString());
}

// ---- names --------------------------------------------------------------------------------------

CameraMediaFile* UIImportFromConnectedVexans::fileOf(QTreeWidgetItem* row) const
{
    // A row belongs to one tree and so is in one of the maps at most. Top rows and recording rows
    // with chapters are in neither and give null, which callers have to expect.
    if (CameraMediaFile* f = m_cameraItems.value(row))
        return f;
    return m_sequenceItems.value(row);
}

// Goes from the row to its record and from there to the record's row in the other tree. A row
// without a file has no twin.
QTreeWidgetItem* UIImportFromConnectedVexans::twinOf(QTreeWidgetItem* row) const
{
    if (CameraMediaFile* f = m_cameraItems.value(row))
        return m_sequenceRows.value(f);
    if (CameraMediaFile* f = m_sequenceItems.value(row))
        return m_cameraRows.value(f);
    return nullptr;
}

QString UIImportFromConnectedVexans::itemSequencePrefix(QTreeWidgetItem* row) const
{
    if (!row || row->treeWidget() != m_form.treeVideosSequences)
        return QString();
    // The text is taken as it stands on screen: once "Seq1" is renamed to "Beach", the prefix is
    // "Beach_".
    return topRowOf(row)->text(0) + QLatin1Char('_');
}

QString UIImportFromConnectedVexans::itemCameraPrefix(QTreeWidgetItem* row) const
{
    if (!row)
        return QString();
    if (row->treeWidget() == m_form.treeVideosCameras)
        return topRowOf(row)->text(0) + QLatin1Char('_');
    // A recording row has no twin of its own, so its first chapter is asked; all chapters of a
    // recording lie on the same card.
    QTreeWidgetItem* file = isRecordingRow(row) ? row->child(0) : row;
    QTreeWidgetItem* twin = twinOf(file);
    return twin ? topRowOf(twin)->text(0) + QLatin1Char('_') : QString();
}

QString UIImportFromConnectedVexans::itemPartLabel(QTreeWidgetItem* row) const
{
    if (!isChapterRow(row))
        return QString();
    const CameraMediaFile* file = fileOf(row);
    // The number comes from the file name and not from the row's position: chapter 0 is "Part1_"
    // and "VX030012.MP4" is "Part4_", even when chapters between them are absent.
    return file ? QStringLiteral("Part%1_").arg(file->chapter() + 1) : QString();
}

QString UIImportFromConnectedVexans::itemRecordingLabel(QTreeWidgetItem* row) const
{
    if (isRecordingRow(row)) {
        const CameraMediaFile* first = fileOf(row->child(0));
        // The star stands for the differing parts of the chapters. Such a name is only shown, as
        // collectSelection() hands leaf rows alone to the jobs.
        return QStringLiteral("*_") + (first ? first->recordingName() : QString()) + QStringLiteral(".MP4");
    }
    const CameraMediaFile* file = fileOf(row);
    return file ? file->recordingName() + QStringLiteral(".MP4") : QString();
}

QString UIImportFromConnectedVexans::itemFileName(QTreeWidgetItem* row) const
{
    // In the sequence tree a chapter reads "Seq1_Cam2_Part3_100_0012.MP4" and its recording row
    // "Seq1_Cam2_*_100_0012.MP4". In the camera tree the first part is absent, and a single clip
    // has no part label: "Cam2_100_0012.MP4".
    return itemSequencePrefix(row) + itemCameraPrefix(row) + itemPartLabel(row) + itemRecordingLabel(row);
}

QString UIImportFromConnectedVexans::itemMergeLabel(QTreeWidgetItem* row) const
{
    if (!isChapterRow(row))
        return QString();
    // Collects the positions, counted from 0, of the checked neighbours on both sides up to the
    // first unchecked one. Each row of a run thus gets the same label: with rows 0, 2 and 3
    // checked, rows 2 and 3 both give "Merge_2-3_". buildMergeJob() depends on this when it asks
    // only the first row for the destination.
    QTreeWidgetItem* parent = row->parent();
    const int i = parent->indexOfChild(row);
    QString text = QString::number(i);
    for (int j = i - 1; j >= 0 && parent->child(j)->checkState(0) == Qt::Checked; --j)
        text = QString::number(j) + QLatin1Char('-') + text;
    for (int k = i + 1; k < parent->childCount() && parent->child(k)->checkState(0) == Qt::Checked; ++k)
        text += QLatin1Char('-') + QString::number(k);
    return QStringLiteral("Merge_") + text + QLatin1Char('_');
}

QString UIImportFromConnectedVexans::itemSubdirectory(QTreeWidgetItem* row) const
{
    if (!row || !m_form.checkBoxSubDirectories->isChecked())
        return QString();
    if (row->childCount() > 0 && row->child(0)->childCount() > 0)
        return QString();
    // The folder is named after the top row of the row's own tree, so the chosen organization
    // decides between "Cam1/" and "Seq1/".
    return topRowOf(row)->text(0) + QLatin1Char('/');
}

QString UIImportFromConnectedVexans::itemDestination(QTreeWidgetItem* row) const
{
    QString name;
    if (m_form.checkBoxMergeChapters->isChecked() && isChapterRow(row) && row->checkState(0) == Qt::Checked) {
        name = itemSequencePrefix(row) + itemCameraPrefix(row) + itemMergeLabel(row) + itemRecordingLabel(row);
        // The recording label ends in ".MP4", so the last four characters are the extension:
        // "Cam1_Merge_0-1_100_0012.MP4" becomes "Cam1_Merge_0-1_100_0012.MOV".
        name = name.left(name.size() - 4) + QStringLiteral(".MOV");
    } else {
        name = itemFileName(row);
    }
    // The result is relative; absoluteDestination() puts the destination folder in front of it.
    return itemSubdirectory(row) + name;
}

// ---- checks -------------------------------------------------------------------------------------

void UIImportFromConnectedVexans::blockTreeSignals(bool block)
{
    m_form.treeVideosCameras->blockSignals(block);
    m_form.treeVideosSequences->blockSignals(block);
}

// Sets leaves only, each together with its twin in the other tree. The rows above them are not
// touched here, so refreshCheckStates() has to follow.
void UIImportFromConnectedVexans::setCheckStateDown(QTreeWidgetItem* row, Qt::CheckState state)
{
    if (row->childCount() == 0) {
        row->setCheckState(0, state);
        if (QTreeWidgetItem* twin = twinOf(row))
            twin->setCheckState(0, state);
        return;
    }
    for (int c = 0; c < row->childCount(); ++c)
        setCheckStateDown(row->child(c), state);
}

// Both maps are gone through, because a check made in one tree has also changed twins whose
// parents are in the other.
void UIImportFromConnectedVexans::refreshCheckStates()
{
    for (const auto* map : {&m_cameraItems, &m_sequenceItems})
        for (auto it = map->constBegin(); it != map->constEnd(); ++it)
            if (it.key()->parent())
                childrenCheckState(it.key()->parent());
}

void UIImportFromConnectedVexans::onUpdateChecks(QTreeWidgetItem* row, int column)
{
    if (!row || (column != 0 && column != -1))
        return;
    blockTreeSignals(true);
    // A click on the box has already toggled it when itemClicked arrives, so the row's own state
    // is the new one to be passed down.
    setCheckStateDown(row, row->checkState(0));
    refreshCheckStates();
    blockTreeSignals(false);
    updateUI();
}

void UIImportFromConnectedVexans::onSelectAll()
{
    // One slot serves both actions: anything but the "select all" action as the sender unchecks
    // the clips.
    const Qt::CheckState state = sender() == m_selectAll ? Qt::Checked : Qt::Unchecked;
    blockTreeSignals(true);
    for (QTreeWidget* tree : {m_form.treeVideosCameras, m_form.treeVideosSequences})
        for (int t = 0; t < tree->topLevelItemCount(); ++t)
            setCheckStateDown(tree->topLevelItem(t), state);
    refreshCheckStates();
    blockTreeSignals(false);
    updateUI();
}

void UIImportFromConnectedVexans::onUpdateNames(QTreeWidgetItem* row, int column)
{
    // The editable rows are the top rows of the sequence tree, and their text is part of the names
    // and sub-folders of the rows below. Checking such a row also arrives here, since itemChanged
    // reports check states too; the columns are then just filled once more.
    if (row && column == 0 && (row->flags() & Qt::ItemIsEditable))
        updateUI();
}

// ---- view ---------------------------------------------------------------------------------------

void UIImportFromConnectedVexans::on_radioButtonCamera_released()
{
    m_form.treeVideosCameras->show();
    m_form.treeVideosSequences->hide();
    resizeLabels();
    // The caption follows the view because itemSubdirectory() names the folders after the top rows
    // of the tree in use.
    m_form.checkBoxSubDirectories->setText(tr("Create camera - based subdirectories"));
}

void UIImportFromConnectedVexans::on_radioButtonSequence_released()
{
    m_form.treeVideosSequences->show();
    m_form.treeVideosCameras->hide();
    resizeLabels();
    m_form.checkBoxSubDirectories->setText(tr("Create sequence - based subdirectories"));
}

void UIImportFromConnectedVexans::on_pushButtonChooseFolder_clicked()
{
    // A cancelled dialog leaves the folder as it was. Neither a chosen nor a typed folder is
    // tested at this point; checkDestination() does that for each file when the import starts.
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(m_form.lineEditDestinationFolder->text());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_form.lineEditDestinationFolder->setText(dialog.selectedFiles().first());
}

// The labels are in no layout, so whatever may change a tree's size has to call this: showing the
// dialog, resizing it and switching the view.
void UIImportFromConnectedVexans::resizeLabels()
{
    for (int i = 0; i < 2; ++i) {
        QTreeWidget* tree = i == 0 ? m_form.treeVideosCameras : m_form.treeVideosSequences;
        m_noCameraLabels[i]->resize(tree->size());
    }
}

void UIImportFromConnectedVexans::setVisible(bool visible)
{
    // The base call comes first, since the trees get their size when the dialog is laid out for
    // showing.
    QDialog::setVisible(visible);
    resizeLabels();
}

bool UIImportFromConnectedVexans::eventFilter(QObject* watched, QEvent* event)
{
    // A widget already has its new size when its resize event arrives, so fitColumns() can read
    // the width at once. The event is only observed and still goes on to the viewport.
    if (event->type() == QEvent::Resize)
        for (QTreeWidget* tree : {m_form.treeVideosCameras, m_form.treeVideosSequences})
            if (watched == tree->viewport())
                fitColumns(tree);
    return QDialog::eventFilter(watched, event);
}

void UIImportFromConnectedVexans::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    resizeLabels();
}

// ---- jobs ---------------------------------------------------------------------------------------

void UIImportFromConnectedVexans::collectSelection(QList<QTreeWidgetItem*>& copies,
                                                   QList<QList<QTreeWidgetItem*>>& merges) const
{
    // Only the map of the chosen view is read: each clip is in both trees and would otherwise be
    // imported twice.
    const auto& map = m_form.radioButtonCamera->isChecked() ? m_cameraItems : m_sequenceItems;
    const bool merging = m_form.checkBoxMergeChapters->isChecked();
    // The map is ordered by row address and not as on screen. A recording is therefore handled
    // whole when the first of its checked chapters turns up, and this set keeps the others from
    // starting it again.
    QSet<QTreeWidgetItem*> placed;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        QTreeWidgetItem* row = it.key();
        if (row->checkState(0) != Qt::Checked || placed.contains(row))
            continue;
        if (!isChapterRow(row)) {
            placed.insert(row);
            copies << row;
            continue;
        }
        // The chapters of the recording, cut into runs of successive checked rows.
        QTreeWidgetItem* recording = row->parent();
        QList<QTreeWidgetItem*> run;
        // With merging on and chapters 0, 1 and 3 of four checked, 0 and 1 become one merge and 3
        // a copy, for a merge needs at least two files. With merging off all three are copies.
        auto close = [&] {
            if (run.size() >= 2 && merging)
                merges << run;
            else
                copies << run;
            run.clear();
        };
        for (int c = 0; c < recording->childCount(); ++c) {
            QTreeWidgetItem* chapter = recording->child(c);
            placed.insert(chapter);
            if (chapter->checkState(0) == Qt::Checked && map.contains(chapter))
                run << chapter;
            else if (!run.isEmpty())
                close();
        }
        // A run that reaches the last chapter has no unchecked row behind it to end it.
        if (!run.isEmpty())
            close();
    }
}

QString UIImportFromConnectedVexans::absoluteDestination(QTreeWidgetItem* row) const
{
    // Cleaning removes the doubled slash that a folder ending in "/" would leave.
    return QDir::cleanPath(m_form.lineEditDestinationFolder->text() + QLatin1Char('/') + itemDestination(row));
}

// Tells whether a job may write to path, and is asked before the job is created, so a refused clip
// starts no thread. It has a side effect: on success the folder exists, including a sub-folder
// named after a camera or sequence. reason may be null; the message is sent in either case.
bool UIImportFromConnectedVexans::checkDestination(const QString& path, QString* reason)
{
    const auto refuse = [&](const QString& text) {
        messageConnector()->error(text);
        if (reason)
            *reason = text;
        return false;
    };
    const QFileInfo target(path);
    // exists() follows a link and is false when the link's target is absent, so links are tested
    // separately and refused as well.
    if (target.exists() || target.isSymLink())
        return refuse(tr("Cannot overwrite file %1").arg(path));
    // Each refusal ends with the system's reason.
    const QString folder = target.absolutePath();
    QString why;
    // The folder is made first because the test for writing below needs it to exist.
    if (!makeFolderPath(folder, &why))
        return refuse(tr("Could not create directory : %1").arg(folder) + QStringLiteral(": ") + why);
    if (!folderWritable(folder, &why))
        return refuse(tr("Could not write files to directory : %1").arg(folder) + QStringLiteral(": ") + why);
    return true;
}

// Expects the rows of one tree and finds their twins itself. The list for the closing box is
// filled from the given rows alone, so a clip is named once there although two rows show the
// failure.
void UIImportFromConnectedVexans::markNotImported(const QList<QTreeWidgetItem*>& rows, const QString& reason)
{
    // The cell shows only the first line of the reason, and its tool tip the whole text.
    const QString firstLine = reason.section(QLatin1Char('\n'), 0, 0);
    QList<QTreeWidgetItem*> shown;
    for (QTreeWidgetItem* row : rows) {
        // One line a clip, whatever the number of errors its job met.
        if (const CameraMediaFile* file = fileOf(row))
            m_notImported << QDir::toNativeSeparators(file->path()) + QStringLiteral(" - ")
                                 + QString(reason).replace(QLatin1Char('\n'), QStringLiteral("; "));
        shown << row;
        if (QTreeWidgetItem* twin = twinOf(row))
            shown << twin;
    }
    for (QTreeWidgetItem* row : qAsConst(shown)) {
        // The bar goes at once: it is deleted only once back in the dialog's own event loop,
        // after the box that tells the clips not imported.
        if (QWidget* bar = row->treeWidget()->itemWidget(row, kProgressColumn))
            bar->hide();
        row->treeWidget()->removeItemWidget(row, kProgressColumn);
        row->setIcon(kProgressColumn, style()->standardIcon(QStyle::SP_MessageBoxWarning));
        row->setText(kProgressColumn, tr("Not imported: %1").arg(firstLine));
        row->setToolTip(kProgressColumn, reason);
        // A collapsed recording shows that something of it failed.
        if (isChapterRow(row))
            row->parent()->setIcon(kProgressColumn, style()->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    fitColumns(m_form.treeVideosCameras);
    fitColumns(m_form.treeVideosSequences);
}

void UIImportFromConnectedVexans::tellNotImported()
{
    if (m_notImported.isEmpty())
        return;
    zui::MessageBoxRequest request;
    request.parent = this;
    request.icon = QMessageBox::Warning;
    request.title = windowTitle();
    request.text = tr("These videos were not imported:") + QLatin1Char('\n') + m_notImported.join(QLatin1Char('\n'));
    // Emptied once its text is in the request and before the box opens, so a call made meanwhile
    // has nothing to tell a second time.
    m_notImported.clear();
    zui::messageBox(request);
}

void UIImportFromConnectedVexans::on_pushButtonImport_clicked()
{
    // One import at a time: as long as jobs are listed, their rows still carry bars and entries in
    // m_jobRows.
    if (!m_transfers.isEmpty())
        return;
    QList<QTreeWidgetItem*> copies;
    QList<QList<QTreeWidgetItem*>> merges;
    collectSelection(copies, merges);
    // Drops what an earlier import left, so that the box speaks of this one only.
    m_notImported.clear();
    for (QTreeWidgetItem* row : copies)
        buildCopyJob(row);
    for (const auto& rows : merges)
        buildMergeJob(rows);
    // Nothing started: what was refused is told now, else when the last job has ended.
    if (m_transfers.isEmpty())
        tellNotImported();
}

void UIImportFromConnectedVexans::buildCopyJob(QTreeWidgetItem* row)
{
    const CameraMediaFile* file = fileOf(row);
    if (!file)
        return;
    const QString destination = absoluteDestination(row);
    QString reason;
    if (!checkDestination(destination, &reason)) {
        markNotImported({row}, reason);
        return;
    }
    // The job gets no parent and is deleted by endJob() once its thread has ended.
    auto* job = new FileCopier;
    job->setFileList({{file->path(), destination}});
    // The connections are made before the start, as signals sent earlier would reach neither the
    // bars nor onCopyFinished().
    attachProgress(job, {row});
    startJob(job);
}

void UIImportFromConnectedVexans::buildMergeJob(const QList<QTreeWidgetItem*>& rows)
{
    if (rows.size() < 2)
        return;
    const QString destination = absoluteDestination(rows.first());
    QString reason;
    if (!checkDestination(destination, &reason)) {
        markNotImported(rows, reason);
        return;
    }
    // Each source is paired with the same destination. The rows come from collectSelection() in
    // the order of the chapters, and the list keeps that order.
    FileTransfer::FileList pairs;
    for (QTreeWidgetItem* row : rows)
        if (const CameraMediaFile* file = fileOf(row))
            pairs.append({file->path(), destination});
    if (pairs.size() < 2)
        return;
    auto* job = new Mp4Merger;
    job->setFileList(pairs);
    attachProgress(job, rows);
    startJob(job);
}

void UIImportFromConnectedVexans::attachProgress(FileTransfer* job, const QList<QTreeWidgetItem*>& rows)
{
    // finished is sent from the job's thread and arrives queued in the dialog's, where
    // onCopyFinished() may touch widgets and delete the job.
    connect(job, &QThread::finished, this, &UIImportFromConnectedVexans::onCopyFinished);
    QList<QTreeWidgetItem*> shown;
    for (QTreeWidgetItem* row : rows) {
        shown << row;
        if (QTreeWidgetItem* twin = twinOf(row))
            shown << twin;
    }
    // The twins are not stored, since markNotImported() looks them up again and would otherwise
    // list each clip twice.
    m_jobRows.insert(job, rows);
    for (QTreeWidgetItem* row : shown) {
        // What an earlier import of the row said goes.
        row->setIcon(kProgressColumn, QIcon());
        row->setText(kProgressColumn, QString());
        row->setToolTip(kProgressColumn, QString());
        if (isChapterRow(row))
            row->parent()->setIcon(kProgressColumn, QIcon());
        // A widget can sit in one cell only, so a row and its twin get a bar each, both fed by the
        // same job.
        auto* bar = new ZuiProgressBar;
        bar->addStep(100, QString());
        connect(job, SIGNAL(transferStarted(int)), bar, SLOT(nextStep(int)));
        connect(job, SIGNAL(transferProgressMessage(QString)), bar, SLOT(setText(QString)));
        connect(job, SIGNAL(transferProgress(int)), bar, SLOT(nextSubStep(int)));
        connect(job, SIGNAL(transferAborted()), bar, SLOT(aborted()));
        connect(job, SIGNAL(transferCompleted()), bar, SLOT(finished()));
        // From here on the tree owns the bar and deletes it when it is replaced or removed.
        row->treeWidget()->setItemWidget(row, kProgressColumn, bar);
        // A recording row has no bar of its own, so while it is collapsed this text points to
        // those of its chapters.
        if (isChapterRow(row))
            row->parent()->setText(kProgressColumn, tr("Expand to see import progresses"));
    }
    // The bars' texts come queued after the bars have taken them: the progress columns grow to
    // hold them whole.
    const auto fit = [this] {
        fitColumns(m_form.treeVideosCameras);
        fitColumns(m_form.treeVideosSequences);
    };
    connect(job, &FileTransfer::transferProgressMessage, this, fit);
    connect(job, &FileTransfer::transferAborted, this, fit);
    fit();
}

void UIImportFromConnectedVexans::startJob(FileTransfer* job)
{
    ZMessageConnector::forwardError(job->messageConnector(), messageConnector());
    // The job's errors arrive before its end, both queued from its thread; with the job as the
    // context none is delivered once it is destroyed.
    connect(job->messageConnector(), &ZMessageConnector::errorMessage, job,
            [this, job](const QString& text) { m_jobErrors[job] << text; });
    // Listed before the start, because onCopyFinished() ignores a job that is not in m_transfers
    // and the cancel slot stops only those that are.
    m_transfers.append(job);
    if (jobStartHook())
        jobStartHook()(job);
    job->start(QThread::InheritPriority);
    m_form.pushButtonImport->setEnabled(false);
    m_form.pushButtonCancel->setEnabled(true);
}

void UIImportFromConnectedVexans::endJob(FileTransfer* job)
{
    // The jobs look at their stop flag between blocks, so the thread ends soon; its object must
    // outlive it. A job forgets a stop asked before its run began, so the stop is asked again
    // until the thread has ended.
    job->requestAbort();
    // wait() returns true at once for a thread that has ended, so after a normal finish the loop
    // body is not run. For a running job this blocks the dialog in steps of 50 ms.
    while (!job->wait(50))
        job->requestAbort();
    delete job;
}

void UIImportFromConnectedVexans::onCopyFinished()
{
    auto* job = qobject_cast<FileTransfer*>(sender());
    // A finish that was queued before a cancel can arrive when its job is already gone; it then
    // has no listed sender and is ignored.
    if (!job || !m_transfers.contains(job))
        return;
    m_transfers.removeAll(job);
    // Rows and errors are taken out before the job is deleted: the maps are keyed by its address,
    // which a later job may be given again.
    const QList<QTreeWidgetItem*> rows = m_jobRows.take(job);
    const QStringList errors = m_jobErrors.take(job);
    endJob(job);
    // Has to come before tellNotImported(), whose box lists what markNotImported() has collected.
    if (!errors.isEmpty())
        markNotImported(rows, errors.join(QLatin1Char('\n')));
    // Only the last job to end frees the buttons and shows the box, so one import gives one
    // message however many clips failed.
    if (m_transfers.isEmpty()) {
        m_form.pushButtonImport->setEnabled(true);
        m_form.pushButtonCancel->setEnabled(false);
        tellNotImported();
    }
}

void UIImportFromConnectedVexans::on_pushButtonCancel_clicked()
{
    // Every stop is asked first, so that the jobs wind down together.
    for (FileTransfer* job : qAsConst(m_transfers))
        if (job->isRunning())
            job->requestAbort();
    // The jobs are moved to a local list and m_transfers is emptied before they are deleted, so a
    // finish still on its way finds none of them listed.
    const QList<FileTransfer*> jobs = m_transfers;
    m_transfers.clear();
    for (FileTransfer* job : jobs)
        endJob(job);
    // A cancelled import shows no box; the rows that failed before the cancel say why.
    for (auto it = m_jobErrors.constBegin(); it != m_jobErrors.constEnd(); ++it)
        if (!it.value().isEmpty())
            markNotImported(m_jobRows.value(it.key()), it.value().join(QLatin1Char('\n')));
    // The keys are the addresses of jobs deleted above: they were good for the lookup in the loop
    // but must not be followed.
    m_jobRows.clear();
    m_jobErrors.clear();
    // markNotImported() has just added to this list. The rows keep their marks, but no later box
    // may speak of the cancelled import.
    m_notImported.clear();
    m_form.pushButtonCancel->setEnabled(false);
    m_form.pushButtonImport->setEnabled(m_media.count() > 0);
}

void UIImportFromConnectedVexans::closeEvent(QCloseEvent* event)
{
    // With no job listed the dialog closes without a question.
    if (m_transfers.isEmpty()) {
        event->accept();
        return;
    }
    zui::MessageBoxRequest request;
    request.parent = this;
    request.icon = QMessageBox::Question;
    request.title = QStringLiteral("Close Confirmation?");
    request.text = tr("Some transfers are not completed and will be aborted.") + QLatin1Char('\n')
                   + tr("Are you sure you want to exit?");
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.defaultButton = QMessageBox::NoButton;
    // A refusal keeps the dialog open and its jobs running. Accepting stops no job by itself; the
    // destructor does that through the cancel slot.
    if (zui::messageBox(request) == QMessageBox::Yes)
        event->accept();
    else
        event->ignore();
}
