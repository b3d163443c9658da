/*
 * Turns projects into render jobs and shows each one as a list row that follows its job to the
 * end. Jobs enter through the open dialog, a file drop, addRenderJob or resumeUnfinished, and all
 * of these lead to on_addToBatchManager, which builds the row, connects the signals and hands the
 * job to the runner. The job's signals come back to the onBatch slots, which find the row through
 * m_rows; that map holds row numbers, so it is rebuilt after a drag or a deletion. When a job
 * ends, its row's InfoAddress is replaced by an InfoLog, which the log view reads.
 */
#include "batch/UIBatchManager.h"

#include "batch/BatchListWidget.h"
#include "settings/ApplicationSettings.h"
#include "shell/AppResources.h"

#include "ZDesktopServices.h"
#include "ZuiDesktopOpen.h"
#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"
#include "ZuiThemeIcons.h"
#include "project/PanoVideoDef.h"
#include "widgets/ZuiGroupBoxSettings.h"
#include "widgets/ZuiProgressBar.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidgetItem>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QPixmap>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Settings key of the folder the project file dialog opens in; it is read before the dialog and
// written after a choice.
const char kRenderingFolderKey[] = "application/folders/rendering";
// The output path a row's job writes (the row's double click opens its folder).
const int kOutputRole = Qt::UserRole + 1;

// Makes the row data and the signal arguments known to Qt's type system. Without the stream
// operators a QVariant holding InfoAddress or InfoLog could not be written to or read from the
// data stream of the list's own drag and drop. Each struct is registered under its short and its
// qualified name, since Qt looks types up by name.
void registerTypes()
{
    // A function-local static is initialised once per process, so further panels do not register
    // again.
    static const bool done = [] {
        qRegisterMetaType<UIBatchManager::InfoAddress>("InfoAddress");
        qRegisterMetaType<UIBatchManager::InfoAddress>("UIBatchManager::InfoAddress");
        qRegisterMetaType<UIBatchManager::InfoLog>("InfoLog");
        qRegisterMetaType<UIBatchManager::InfoLog>("UIBatchManager::InfoLog");
        qRegisterMetaTypeStreamOperators<UIBatchManager::InfoAddress>("InfoAddress");
        qRegisterMetaTypeStreamOperators<UIBatchManager::InfoAddress>("UIBatchManager::InfoAddress");
        qRegisterMetaTypeStreamOperators<UIBatchManager::InfoLog>("InfoLog");
        qRegisterMetaTypeStreamOperators<UIBatchManager::InfoLog>("UIBatchManager::InfoLog");
        // Queued connections copy their arguments by registered type; without these two lines the
        // list's reorganized signals could not be delivered to the runner.
        qRegisterMetaType<QList<Batch*>>("QList<Batch*>");
        qRegisterMetaType<Batch*>("Batch*");
        return true;
    }();
    (void)done;
}

QToolButton* toolButton(QWidget* parent, const char* name, const QString& text, const char* icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setIcon(zuiThemeIcon(QLatin1String(icon)));
    button->setIconSize(QSize(24, 24));
    return button;
}

// The rows' state pictures (waiting, paused, rendering, done, failed, stopped) are drawn at one
// size, whatever the size of their files (the warning picture is a smaller one).
const QSize kStatePictureSize(24, 24);

// Loads a row icon and brings it to the common size with its proportions kept: a 48x24 picture
// becomes 24x12. A picture that cannot be loaded gives an empty icon, so the row simply shows
// none.
QIcon statePicture(const QString& path)
{
    const QPixmap picture(path);
    if (picture.isNull() || picture.size() == kStatePictureSize)
        return QIcon(picture);
    return QIcon(picture.scaled(kStatePictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Tells a queued or active row from a finished one by the type stored in the variant, not by the
// state number. Data that passes may be read as InfoAddress.
bool isAddress(const QVariant& data)
{
    return data.userType() == qMetaTypeId<UIBatchManager::InfoAddress>();
}

// Accepts local files by their last suffix, whatever its case: "Trip.VVPJ" passes, "trip.vvpj.bak"
// does not. Whether the file exists or loads is found out later by addProjectFile.
bool isProjectUrl(const QUrl& url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).suffix().toLower() == QLatin1String("vvpj");
}

bool allProjectUrls(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    const QList<QUrl> urls = mime->urls();
    // An empty list needs its own refusal, because the loop below would let it through.
    if (urls.isEmpty())
        return false;
    for (const QUrl& url : urls)
        if (!isProjectUrl(url))
            return false;
    return true;
}

// Falls back to the default settings while no application settings object exists, so that
// queueFolder gives a path in that case too.
QString dataLocation()
{
    if (globalApplicationSettings)
        return globalApplicationSettings->dataLocation;
    ApplicationSettings defaults;
    defaults.reset();
    return defaults.dataLocation;
}

} // namespace

// ---- row data ---------------------------------------------------------------------------

QDataStream& operator<<(QDataStream& out, const UIBatchManager::InfoAddress& info)
{
    // The pointer travels as a 64-bit number, so the stream layout does not depend on the pointer
    // size. The address has a meaning only inside the process that wrote it, and only while the
    // job exists.
    return out << info.state << qint64(reinterpret_cast<quintptr>(info.batch));
}

QDataStream& operator>>(QDataStream& in, UIBatchManager::InfoAddress& info)
{
    // Must read the fields in the order and widths in which they were written: a 32-bit state,
    // then the 64-bit address.
    qint64 address = 0;
    in >> info.state >> address;
    info.batch = reinterpret_cast<Batch*>(quintptr(address));
    return in;
}

QDataStream& operator<<(QDataStream& out, const UIBatchManager::InfoLog& info)
{
    return out << info.state << info.log;
}

QDataStream& operator>>(QDataStream& in, UIBatchManager::InfoLog& info)
{
    return in >> info.state >> info.log;
}

// ---- panel ------------------------------------------------------------------------------

UIBatchManager::UIBatchManager(QWidget* parent) : ZuiWidgetSettings(parent)
{
    zuiInitialize();
    appInitResources();
    // Has to happen before the first row can be dragged or the first queued list signal is sent.
    registerTypes();

    setObjectName(QStringLiteral("UIBatchManager"));
    setWindowTitle(tr("Batch renderer"));
    resize(363, 278);
    auto* gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    gridLayout->addWidget(widget, 0, 0);
    auto* verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
    toolButtonAddProjects = toolButton(widget, "toolButtonAddProjects", QStringLiteral("..."), "UI:vvpj_add.png");
    toolButtonAddProjects->setToolTip(tr("Add project to the batch renderer"));
    buttons->addWidget(toolButtonAddProjects);
    toolButtonRemoveProjects = toolButton(widget, "toolButtonRemoveProjects", tr("Remove"), "UI:vvpj_remove.png");
    buttons->addWidget(toolButtonRemoveProjects);
    line = new QFrame(widget);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    buttons->addWidget(line);
    toolButtonStart = toolButton(widget, "toolButtonStart", QStringLiteral("..."), "UI:start.png");
    toolButtonStart->setToolTip(QString());
    buttons->addWidget(toolButtonStart);
    toolButtonPause = toolButton(widget, "toolButtonPause", QStringLiteral("..."), "UI:pause.png");
    toolButtonPause->setToolTip(QString());
    buttons->addWidget(toolButtonPause);
    toolButtonStop = toolButton(widget, "toolButtonStop", QStringLiteral("..."), "UI:stop.png");
    buttons->addWidget(toolButtonStop);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(buttons);

    progressBar = new ZuiProgressBar(widget);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    verticalLayout->addWidget(progressBar);
    listWidgetBatches = new BatchListWidget(widget);
    listWidgetBatches->setObjectName(QStringLiteral("listWidgetBatches"));
    listWidgetBatches->setMinimumSize(0, 0);
    listWidgetBatches->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    listWidgetBatches->setAlternatingRowColors(true);
    listWidgetBatches->setSelectionMode(QAbstractItemView::SingleSelection);
    listWidgetBatches->setSelectionBehavior(QAbstractItemView::SelectRows);
    listWidgetBatches->setIconSize(kStatePictureSize);
    verticalLayout->addWidget(listWidgetBatches);
    textBrowser = new QPlainTextEdit(widget);
    textBrowser->setObjectName(QStringLiteral("textBrowser"));
    verticalLayout->addWidget(textBrowser);
    labelRenderer = new QLabel(widget);
    labelRenderer->setObjectName(QStringLiteral("labelRenderer"));
    verticalLayout->addWidget(labelRenderer);

    init();
    setAcceptDrops(true);
    // The bar stays hidden until a job starts; the connections made for each job show it and hide
    // it again.
    progressBar->hide();
    textBrowser->setReadOnly(true);

    connect(toolButtonAddProjects, &QToolButton::clicked, this, &UIBatchManager::on_toolButtonAddProjects_clicked);
    connect(toolButtonStart, &QToolButton::clicked, this, &UIBatchManager::on_toolButtonStart_clicked);
    connect(toolButtonPause, &QToolButton::clicked, this, &UIBatchManager::on_toolButtonPause_clicked);
    connect(toolButtonStop, &QToolButton::clicked, this, &UIBatchManager::on_toolButtonStop_clicked);
    connect(listWidgetBatches, &QListWidget::itemDoubleClicked, this,
            &UIBatchManager::on_listWidgetBatches_itemDoubleClicked);
    connect(listWidgetBatches, &QListWidget::itemSelectionChanged, this,
            &UIBatchManager::on_listWidgetBatches_itemSelectionChanged);

    // The runner is created after the form, because its signals are connected to slots that use
    // the form's widgets.
    m_manager = new BatchManager(this);
    // The errors of a run are kept by its batch for its log (the runner does that before they
    // reach the error display).
    ZMessageConnector::forwardError(m_manager->messageConnector(), messageConnector());
    connect(m_manager, &BatchManager::updateRenderingDevice, this, &UIBatchManager::setRenderingDevice);
    connect(m_manager, &BatchManager::renderingFinished, this, &UIBatchManager::onRenderingFinished);

    connect(toolButtonRemoveProjects, &QToolButton::released, listWidgetBatches, &BatchListWidget::onDeleteBatch,
            Qt::QueuedConnection);
    // A queue change has two receivers, and the map is connected first. Queued calls within one
    // thread arrive in the order of their connections, so m_rows has the new row numbers before
    // the runner alters its own queue. The drag and drop pair below keeps the same order.
    connect(listWidgetBatches, &BatchListWidget::reorganizedViaDeletion, this, &UIBatchManager::onUpdateRowMapper,
            Qt::QueuedConnection);
    connect(listWidgetBatches, &BatchListWidget::reorganizedViaDeletion, m_manager,
            &BatchManager::removePendingBatch, Qt::QueuedConnection);
    connect(listWidgetBatches, &BatchListWidget::reorganizedViaDragNDrop, this, &UIBatchManager::onUpdateRowMapper,
            Qt::QueuedConnection);
    connect(listWidgetBatches, &BatchListWidget::reorganizedViaDragNDrop, m_manager,
            &BatchManager::reorderPendingBatches, Qt::QueuedConnection);
}

// As a child object the runner would otherwise be destroyed by the base class, after m_rows and
// m_failed are already gone, and a job ending at that moment would reach slots that use them.
UIBatchManager::~UIBatchManager()
{
    // The runner goes first, while the list and the row map it signals into still exist.
    delete m_manager;
    m_manager = nullptr;
}

// An empty set: the panel asks its host for no dialog buttons, and accept and reject never object
// to closing.
QDialogButtonBox::StandardButtons UIBatchManager::standardButtons() const
{
    return QDialogButtonBox::StandardButtons();
}

bool UIBatchManager::accept()
{
    return true;
}

bool UIBatchManager::reject()
{
    return true;
}

void UIBatchManager::restore() {}

// The closing slash is part of the contract, as newItemPath appends the item number directly to
// this text.
QString UIBatchManager::queueFolder()
{
    return dataLocation() + QStringLiteral("/User/Batch/");
}

// Takes the first gap, so numbers of finished jobs are used again: with 000, 001 and 003 on disk
// the result is 002. The name is not reserved; a caller must save its file before asking for
// another name, or it gets the same one twice.
QString UIBatchManager::newItemPath()
{
    const QString folder = queueFolder();
    QDir().mkpath(folder);
    for (int n = 0; n <= 999; ++n) {
        // Pads the number to three digits, so 7 gives 007.vvpj and sorting by name equals sorting
        // by number.
        const QString path = QStringLiteral("%1%2.vvpj").arg(folder).arg(n, 3, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(path))
            return path;
    }
    return QString();
}

// Builds the job and its row for a project file that is already on disk; displayName is the output
// path. An invalid job, or a queue copy that another process has claimed, is deleted here without
// a message, and no row appears. The order matters: the row, the connections and the map entry
// must exist before the runner gets the job.
void UIBatchManager::on_addToBatchManager(QString project, QList<PanoVideo::ActionType> actions, QString displayName,
                                          bool autoStart)
{
    auto* batch = new Batch(project, actions);
    if (!batch->isValid()) {
        delete batch;
        return;
    }
    batch->startWhenAdded = autoStart;
    // Decides whether the file is a queue copy, which the runner may delete, or a user's own file.
    // Both folders are made absolute and cleaned, which also drops the closing slash of
    // queueFolder: for ".../User/Batch/004.vvpj" both sides read ".../User/Batch".
    batch->ownsProjectFile = QDir::cleanPath(QFileInfo(project).absolutePath())
                             == QDir::cleanPath(QFileInfo(queueFolder()).absoluteFilePath());
    // A queue copy another running process renders (a "-batch" run beside the window) stays its.
    if (batch->ownsProjectFile && !batch->claimProjectFile()) {
        delete batch;
        return;
    }
    // A queue copy has a name like 004.vvpj, which tells the user nothing, so the project it was
    // made from is read back out of the file.
    if (batch->ownsProjectFile)
        batch->sourceProject = PanoVideoDef::storedSourceProject(project);

    const QString text = displayName.endsWith(QLatin1Char('/'))
                             ? QFileInfo(displayName).dir().dirName() + QStringLiteral("/*")
                             : QFileInfo(displayName).fileName();
    auto* item = new QListWidgetItem(statePicture(QStringLiteral("UI:l_arrow.png")), text);
    // Rows of copies of one project show the same output name: the tip tells them apart.
    const QString user = batch->userProject();
    item->setToolTip(tr("Project: %1").arg(user.isEmpty() ? tr("not saved") : user) + QLatin1Char('\n')
                     + tr("Output: %1").arg(displayName));
    item->setData(kOutputRole, displayName);
    item->setData(Qt::UserRole, QVariant::fromValue(InfoAddress{0, batch}));
    // The list takes ownership of the item here; row() below can find the item only once it has
    // been added.
    listWidgetBatches->addItem(item);

    // The progress bar, in this order.
    connect(batch, SIGNAL(batchAddStep(int)), progressBar, SLOT(addStep(int)));
    connect(batch, SIGNAL(batchStarted()), progressBar, SLOT(reset()));
    connect(batch, SIGNAL(batchStepStarted(int)), progressBar, SLOT(nextStep(int)));
    connect(batch, SIGNAL(batchStepProgress(int)), progressBar, SLOT(nextSubStep(int)));
    connect(batch, SIGNAL(batchStepProgressMessage(QString)), progressBar, SLOT(setText(QString)));
    connect(batch, SIGNAL(batchStepCompleted()), progressBar, SLOT(finishStep()));
    connect(batch, SIGNAL(batchCompleted()), progressBar, SLOT(finished()));
    connect(batch, SIGNAL(batchAborted()), progressBar, SLOT(aborted()));
    // Connected after reset, so the bar is already emptied when it appears; likewise hide comes
    // after finished and aborted.
    connect(batch, SIGNAL(batchStarted()), progressBar, SLOT(show()));
    connect(batch, SIGNAL(batchCompleted()), progressBar, SLOT(hide()));
    connect(batch, SIGNAL(batchAborted()), progressBar, SLOT(hide()));

    // The panel; the end signals directly, while the job still exists.
    connect(batch, &Batch::batchPaused, this, &UIBatchManager::onBatchPending, Qt::DirectConnection);
    connect(batch, &Batch::batchStarted, this, &UIBatchManager::onBatchStarted, Qt::DirectConnection);
    connect(batch, &Batch::batchResumed, this, &UIBatchManager::onBatchStarted, Qt::DirectConnection);
    connect(batch, &Batch::batchFailed, this, &UIBatchManager::onBatchFailed, Qt::DirectConnection);
    connect(batch, &Batch::batchAborted, this, &UIBatchManager::onBatchAborted, Qt::DirectConnection);
    connect(batch, &Batch::batchCompleted, this, &UIBatchManager::onBatchCompleted, Qt::DirectConnection);

    // The entry must precede addBatch: an auto-started job can report its start at once, and
    // without a map entry onBatchStarted would find no row and leave the waiting icon.
    m_rows.insert(batch, listWidgetBatches->row(item));
    m_manager->addBatch(batch);
}

// Works on a copy, so the source path set here never reaches the open document. Nothing is queued
// unless the copy was written; a full queue or a failed save is reported as an error.
void UIBatchManager::addRenderJob(const PanoVideoDef& project, const QString& projectFile)
{
    const QString path = newItemPath();
    if (path.isEmpty()) {
        messageConnector()->error(tr("The batch queue is full."));
        return;
    }
    PanoVideoDef copy(project);
    // An empty name has to stay empty, since making it absolute would turn it into the current
    // directory.
    copy.sourceProject = projectFile.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(projectFile).absoluteFilePath());
    if (!copy.saveProject(path)) {
        messageConnector()->error(copy.lastSaveError);
        return;
    }
    on_addToBatchManager(path, {PanoVideo::ACTION_RENDER}, project.getOutputFile(), true);
}

bool UIBatchManager::addProjectFile(const QString& file, QString* reason)
{
    // A caller that asks for the reason reports it itself; otherwise it is reported here, with
    // the file it was about.
    const auto fail = [this, reason, &file](const QString& text) {
        if (reason)
            *reason = text;
        else
            messageConnector()->error(tr("The project %1 was not added to the batch queue: %2").arg(file, text));
        return false;
    };
    const QString path = newItemPath();
    if (path.isEmpty())
        return fail(tr("The batch queue is full."));
    PanoVideoDef loaded;
    const int result = loaded.loadProject(file, {});
    // Only a result of 1 counts as loaded; other results are turned into a readable refusal by the
    // project itself.
    if (result != 1)
        return fail(loaded.loadRefusal(result));
    // Names the file just loaded as the source, replacing whatever source the file itself carried,
    // so messages point to the file the user picked.
    loaded.sourceProject = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    if (!loaded.saveProject(path))
        return fail(loaded.lastSaveError);
    on_addToBatchManager(path, {PanoVideo::ACTION_RENDER}, loaded.getOutputFile(), false);
    return true;
}

bool UIBatchManager::resumeUnfinished()
{
    const QDir folder(queueFolder());
    // QDir sorts by name by default, so the jobs return in number order: 000, 001, 002.
    QFileInfoList entries = folder.entryInfoList({QStringLiteral("*.vvpj")}, QDir::Files);
    // Copies another running process renders are not left over: they are neither offered nor
    // discarded.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QFileInfo& entry) { return Batch::isClaimedElsewhere(entry.absoluteFilePath()); }),
                  entries.end());
    if (entries.isEmpty())
        return false;

    zui::MessageBoxRequest request;
    request.parent = this;
    request.icon = QMessageBox::Question;
    request.title = tr("Rendering jobs");
    request.text = tr("Some unfinished rendering tasks have been detected.") + QLatin1Char('\n')
                   + tr("Do you want to render them ?");
    request.buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Discard;
    request.defaultButton = QMessageBox::NoButton;
    const QMessageBox::StandardButton answer = zui::messageBox(request);

    // The files already lie in the queue folder, so they are queued as they are, without a new
    // copy. One that does not load is passed over and stays on disk.
    if (answer == QMessageBox::Yes) {
        for (const QFileInfo& entry : entries) {
            const QString path = QDir::cleanPath(entry.absoluteFilePath());
            PanoVideoDef loaded;
            if (loaded.loadProject(path, {}) == 1)
                on_addToBatchManager(path, {PanoVideo::ACTION_RENDER}, loaded.getOutputFile(), true);
        }
        return true;
    }
    if (answer == QMessageBox::Discard) {
        for (const QFileInfo& entry : entries)
            QFile::remove(entry.absoluteFilePath());
    }
    // After No the files are untouched and will be offered by the next call; after Discard they
    // have been removed.
    return false;
}

void UIBatchManager::on_toolButtonAddProjects_clicked()
{
    ZSettingsManager& settings = globalSettingsManager();
    zui::FileDialogRequest request;
    request.kind = zui::FileDialogKind::OpenFile;
    request.parent = this;
    request.caption = tr("Open project files");
    request.directory = settings.getString(QLatin1String(kRenderingFolderKey),
                                           QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    request.filter = tr("Project files") + QStringLiteral(" (*.vvpj)");
    request.options = zuiFileDialogOptions();
    const QStringList files = zui::filesDialog(request);
    if (files.isEmpty())
        return;
    // Remembered before the files are added, so the folder is kept even if they are all refused.
    settings.setValue(QLatin1String(kRenderingFolderKey), QFileInfo(files.first()).absolutePath());
    // No reason argument is passed, so each refused file gets its own error message and the
    // remaining ones are still tried.
    for (const QString& file : files)
        addProjectFile(file);
}

void UIBatchManager::on_toolButtonStart_clicked()
{
    m_manager->start();
}

void UIBatchManager::on_toolButtonPause_clicked()
{
    m_manager->pause();
}

void UIBatchManager::on_toolButtonStop_clicked()
{
    m_manager->abortCurrentBatch();
}

void UIBatchManager::on_listWidgetBatches_itemDoubleClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString output = item->data(kOutputRole).toString();
    // Before the job has written its output there is no folder to show.
    if (!QFileInfo::exists(output))
        return;
    ZDesktopServices::openPathInExplorer(
        output, zui::tellNoProgram(QDir::toNativeSeparators(QFileInfo(output).absolutePath()), this));
}

// Also called directly when a job starts, resumes or ends: changing a row's data does not change
// the selection, so Qt sends no signal and the view would keep its old text. Clearing first leaves
// the view empty for queued and active rows, which hold no log.
void UIBatchManager::on_listWidgetBatches_itemSelectionChanged()
{
    textBrowser->clear();
    const QList<QListWidgetItem*> selected = listWidgetBatches->selectedItems();
    if (selected.isEmpty())
        return;
    const QVariant data = selected.first()->data(Qt::UserRole);
    if (data.userType() == qMetaTypeId<InfoLog>())
        textBrowser->setPlainText(QLatin1Char('\n') + data.value<InfoLog>().log);
}

// Rebuilds the map from the list, the only source of the row order. Finished rows hold no job and
// are left out, but they still count as rows: with one finished row above jobs A and B, A maps to
// 1 and B to 2.
void UIBatchManager::onUpdateRowMapper()
{
    m_rows.clear();
    for (int row = 0; row < listWidgetBatches->count(); ++row) {
        const QVariant data = listWidgetBatches->item(row)->data(Qt::UserRole);
        if (isAddress(data))
            m_rows.insert(data.value<InfoAddress>().batch, row);
    }
}

// Replaces the general name "GPU" by the renderer named in the settings; other names are shown as
// given, and an empty one clears the label.
void UIBatchManager::setRenderingDevice(QString device)
{
    if (device == QLatin1String("GPU") && globalApplicationSettings)
        device = globalApplicationSettings->gpuRenderer;
    labelRenderer->setText(device.isEmpty() ? QString() : tr("Rendering on ") + device);
}

// Gives null for an object that is not a job and for a job without a map entry, so callers must
// check the result. The row number is trusted as stored, which is why every reordering has to be
// followed by onUpdateRowMapper.
QListWidgetItem* UIBatchManager::itemOf(QObject* sender) const
{
    auto* batch = qobject_cast<Batch*>(sender);
    if (!batch)
        return nullptr;
    const auto it = m_rows.constFind(batch);
    if (it == m_rows.constEnd())
        return nullptr;
    return listWidgetBatches->item(it.value());
}

void UIBatchManager::onBatchPending()
{
    auto* batch = qobject_cast<Batch*>(sender());
    QListWidgetItem* item = itemOf(batch);
    if (!item)
        return;
    item->setIcon(statePicture(QStringLiteral("UI:pause.png")));
    // A paused job is still active, so the state is 1 and the data keeps the job's address.
    item->setData(Qt::UserRole, QVariant::fromValue(InfoAddress{1, batch}));
    emit pause();
}

// Serves both the start and the resume of a job, so it also puts the rendering icon back after a
// pause.
void UIBatchManager::onBatchStarted()
{
    auto* batch = qobject_cast<Batch*>(sender());
    QListWidgetItem* item = itemOf(batch);
    if (!item)
        return;
    item->setIcon(statePicture(QStringLiteral("UI:render.png")));
    item->setData(Qt::UserRole, QVariant::fromValue(InfoAddress{1, batch}));
    on_listWidgetBatches_itemSelectionChanged();
    emit play();
}

// Only marks the job; the row changes when the job reports its end, and that slot takes the mark
// away again.
void UIBatchManager::onBatchFailed()
{
    if (auto* batch = qobject_cast<Batch*>(sender()))
        m_failed.insert(batch);
}

// Common end of completed, failed and aborted rows. Replacing the address by the log matters most:
// the job may be gone afterwards, and the row must not keep a pointer to it.
void UIBatchManager::finishItem(QListWidgetItem* item, const char* icon, const QString& log)
{
    item->setIcon(statePicture(QLatin1String(icon)));
    if (m_manager->pendingBatches().isEmpty())
        emit listCompleted();
    // A row that already holds a log keeps it.
    if (isAddress(item->data(Qt::UserRole)))
        item->setData(Qt::UserRole, QVariant::fromValue(InfoLog{2, log}));
    on_listWidgetBatches_itemSelectionChanged();
}

// A failed run ends here too, told apart by its mark in m_failed. Everything needed from the job
// is read during this direct call, while the job still exists.
void UIBatchManager::onBatchCompleted()
{
    auto* batch = qobject_cast<Batch*>(sender());
    if (!batch)
        return;
    // Reads and clears the mark in one step, so a later job allocated at the same address cannot
    // inherit it.
    const bool failed = m_failed.remove(batch);
    const QStringList errors = batch->errors();
    // The due sound is taken into a local and the flag cleared for every completed job, so a
    // failed job does not leave its sound to the next one.
    const bool sound = m_soundDue && !failed;
    m_soundDue = false;
    if (QListWidgetItem* item = itemOf(batch)) {
        // A failed run shows what went wrong; the worker's last report may be older.
        QString log = batch->lastLog();
        if (failed && !errors.isEmpty())
            log = errors.join(QLatin1Char('\n'));
        finishItem(item, failed ? "UI:warning.png" : "UI:check_on.png", log);
    }
    if (sound)
        playCompletionSound();
}

void UIBatchManager::onBatchAborted()
{
    auto* batch = qobject_cast<Batch*>(sender());
    if (!batch)
        return;
    // If a waiting job is aborted while another one runs, there is still a current job, and the
    // sound due for that one is kept.
    m_failed.remove(batch);
    // The running job is no longer current when it reports its abort.
    if (!m_manager->currentBatch())
        m_soundDue = false;
    if (QListWidgetItem* item = itemOf(batch))
        finishItem(item, "UI:stop.png", batch->lastLog());
}

// While a job is current the sound is only noted, because the job can still fail or be aborted
// after its render has finished. A render outside the queue has no such later end and sounds at
// once.
void UIBatchManager::onRenderingFinished()
{
    if (!globalApplicationSettings || !globalApplicationSettings->soundRenderDoneEnable)
        return;
    // A render of a queued job sounds once the job has ended without failing.
    if (m_manager->currentBatch())
        m_soundDue = true;
    else
        playCompletionSound();
}

// The setting is checked again here, since it may have been switched off between the end of the
// render and the end of the job.
void UIBatchManager::playCompletionSound()
{
    if (!globalApplicationSettings || !globalApplicationSettings->soundRenderDoneEnable)
        return;
    const QString file = globalApplicationSettings->soundRenderDoneFullFilename;
    // A process without a sound player plays nothing.
    if (zuiSoundPlayer())
        zuiSoundPlayer()(file.isEmpty() ? QStringLiteral(":Sounds/notify.wav") : file);
}

// Looks at the first URL only. A drag of a.vvpj and b.png therefore enters the panel, but
// dragMoveEvent and dropEvent, which require every URL to be a project, refuse it.
void UIBatchManager::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (mime && mime->hasUrls() && !mime->urls().isEmpty() && isProjectUrl(mime->urls().first())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void UIBatchManager::dragMoveEvent(QDragMoveEvent* event)
{
    if (allProjectUrls(event->mimeData()))
        event->accept();
    else
        event->ignore();
}

void UIBatchManager::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

// Files are added one by one through addProjectFile, so a refused one is reported without holding
// up the others, and the drop does not start the queue.
void UIBatchManager::dropEvent(QDropEvent* event)
{
    if (!allProjectUrls(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    for (const QUrl& url : event->mimeData()->urls())
        addProjectFile(url.toLocalFile());
}

void UIBatchManager::resizeEvent(QResizeEvent* event)
{
    ZuiWidgetSettings::resizeEvent(event);
    // Caps the log at a third of the new height, leaving the rest to the list: a height of 278
    // gives at most 92 pixels.
    textBrowser->setMaximumHeight(event->size().height() / 3);
}
