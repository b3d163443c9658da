#include "batch/UIBatchManager.h"

#include "settings/ApplicationSettings.h"

#include "jobs/BatchManager.h"
#include "project/PanoVideoDef.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QListWidget>
#include <QMessageBox>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

enum ItemState { Queued = 0, Active = 1, Finished = 2 };

} // namespace

UIBatchManager::UIBatchManager(QWidget* parent) : ZuiWidgetSettings(parent)
{
    setObjectName(QStringLiteral("UIBatchManager"));
    setWindowTitle(tr("Batch renderer"));
    resize(363, 278);
    setAcceptDrops(true);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("listWidgetBatches"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    init();

    m_batchManager = new BatchManager(this);
    ZMessageConnector::forwardError(m_batchManager->messageConnector(), messageConnector());
}

UIBatchManager::~UIBatchManager()
{
    // The runner ends its job while the rows it reports to still exist.
    delete m_batchManager;
    m_batchManager = nullptr;
}

QString UIBatchManager::queueFolder()
{
    const QString dataLocation = globalApplicationSettings
                                     ? globalApplicationSettings->dataLocation
                                     : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return dataLocation + QStringLiteral("/User/Batch/");
}

QString UIBatchManager::newItemPath()
{
    const QString folder = queueFolder();
    QDir().mkpath(folder);
    QString path;
    for (int n = 0; n < 1000; ++n) {
        path = QStringLiteral("%1%2.vvpj").arg(folder).arg(n, 3, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(path))
            return path;
    }
    // Every name is taken: overwriting one would destroy a waiting job's project.
    return QString();
}

void UIBatchManager::on_addToBatchManager(QString project, QList<PanoVideo::ActionType> actions,
                                          QString displayName, bool autoStart)
{
    auto* batch = new Batch(project, actions);
    if (!batch->isValid()) {
        delete batch;
        return;
    }
    batch->startWhenAdded = autoStart;
    batch->ownsProjectFile = QDir(QFileInfo(project).absolutePath()) == QDir(queueFolder());

    QString text;
    if (displayName.endsWith(QLatin1Char('/')))
        text = QDir(displayName).dirName() + QStringLiteral("/*");
    else
        text = QFileInfo(displayName).fileName();
    auto* item = new QListWidgetItem(QIcon(QStringLiteral("UI:l_arrow.png")), text);
    item->setToolTip(displayName);
    item->setData(Qt::UserRole, int(Queued));
    m_list->addItem(item);

    connect(batch, &Batch::batchPaused, this, &UIBatchManager::onBatchPending);
    connect(batch, &Batch::batchStarted, this, &UIBatchManager::onBatchStarted);
    connect(batch, &Batch::batchResumed, this, &UIBatchManager::onBatchStarted);
    connect(batch, &Batch::batchAborted, this, &UIBatchManager::onBatchAborted);
    connect(batch, &Batch::batchCompleted, this, &UIBatchManager::onBatchCompleted);

    m_rows.insert(batch, m_list->count() - 1);
    m_batchManager->addBatch(batch);
}

void UIBatchManager::addRenderJob(const PanoVideoDef& project)
{
    const QString path = newItemPath();
    if (path.isEmpty())
        return;
    PanoVideoDef copy;
    copy = project;
    if (!copy.saveProject(path))
        return;
    on_addToBatchManager(path, {PanoVideo::ACTION_RENDER}, project.getOutputFile(), true);
}

void UIBatchManager::addProjectFile(const QString& projectPath)
{
    const QString path = newItemPath();
    if (path.isEmpty())
        return;
    PanoVideoDef loaded;
    if (loaded.loadProject(projectPath) != 1)
        return;
    if (!loaded.saveProject(path))
        return;
    on_addToBatchManager(path, {PanoVideo::ACTION_RENDER}, loaded.getOutputFile(), false);
}

bool UIBatchManager::resumeUnfinished()
{
    const QDir folder(queueFolder());
    const QFileInfoList entries = folder.entryInfoList({QStringLiteral("*.vvpj")}, QDir::Files);
    if (entries.isEmpty())
        return false;
    const auto answer = QMessageBox::question(
        this, tr("Rendering jobs"),
        tr("Some unfinished rendering tasks have been detected.") + QLatin1Char('\n') + tr("Do you want to render them ?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Discard, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes) {
        for (const QFileInfo& entry : entries) {
            const QString path = QDir::cleanPath(entry.absoluteFilePath());
            PanoVideoDef loaded;
            if (loaded.loadProject(path) == 1)
                on_addToBatchManager(path, {PanoVideo::ACTION_RENDER}, loaded.getOutputFile(), true);
        }
        return true;
    }
    if (answer == QMessageBox::Discard)
        for (const QFileInfo& entry : entries)
            QFile::remove(entry.absoluteFilePath());
    return false;
}

int UIBatchManager::senderRow() const
{
    auto* batch = qobject_cast<Batch*>(sender());
    if (!batch)
        return -1;
    const int row = m_rows.value(batch, -1);
    return row < m_list->count() ? row : -1;
}

void UIBatchManager::onBatchPending()
{
    const int row = senderRow();
    if (row < 0)
        return;
    m_list->item(row)->setIcon(QIcon(QStringLiteral("UI:pause.png")));
    m_list->item(row)->setData(Qt::UserRole, int(Active));
    emit pause();
}

void UIBatchManager::onBatchStarted()
{
    const int row = senderRow();
    if (row < 0)
        return;
    m_list->item(row)->setIcon(QIcon(QStringLiteral("UI:render.png")));
    m_list->item(row)->setData(Qt::UserRole, int(Active));
    emit play();
}

void UIBatchManager::onBatchCompleted()
{
    finishRow(senderRow(), QStringLiteral("UI:check_on.png"));
}

void UIBatchManager::onBatchAborted()
{
    finishRow(senderRow(), QStringLiteral("UI:stop.png"));
}

void UIBatchManager::finishRow(int row, const QString& icon)
{
    if (row < 0)
        return;
    auto* batch = qobject_cast<Batch*>(sender());
    m_list->item(row)->setIcon(QIcon(icon));
    if (m_batchManager->pendingBatches().isEmpty())
        emit listCompleted();
    m_list->item(row)->setData(Qt::UserRole, int(Finished));
    m_rows.remove(batch);
}
