/*
 * Joins a line edit and a browse button into one path field. Typed text and dialog choices both
 * end in setPath, which holds the stored path and the shown text together. The file system model
 * and its completer are made when the edit gains the focus and dropped when it loses it. Mode,
 * filter and path are kept in members meanwhile, and updateCompleter applies them whenever a model
 * exists.
 */
#include "widgets/ZuiWidgetFileBrowser.h"

#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"

#include <QCompleter>
#include <QEvent>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

ZuiWidgetFileBrowser::ZuiWidgetFileBrowser(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_edit = new QLineEdit(this);
    m_button = new QPushButton(QStringLiteral("..."), this);
    layout->addWidget(m_edit);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &ZuiWidgetFileBrowser::onBrowseClicked);
    connect(m_edit, &QLineEdit::editingFinished, this, &ZuiWidgetFileBrowser::onEditFinished);
    // Lets this widget see the focus changes and double clicks of the edit.
    m_edit->installEventFilter(this);
}

void ZuiWidgetFileBrowser::setPath(const QString& path)
{
    m_path = path;
    // The path is already stored at this point, so text typed by the user, which equals what is
    // shown, is committed without pathHasChanged.
    if (path == m_edit->text())
        return;
    m_edit->setText(path);
    updateCompleter();
    emit pathHasChanged(path);
}

QString ZuiWidgetFileBrowser::path()
{
    const bool blocked = blockSignals(true);
    setPath(m_edit->text());
    // Restores the earlier state instead of unblocking, so a caller's own signal block stays in
    // force.
    blockSignals(blocked);
    return m_path;
}

void ZuiWidgetFileBrowser::setMode(Mode mode)
{
    m_mode = mode;
    updateCompleter();
}

void ZuiWidgetFileBrowser::setFilter(const QString& filter)
{
    m_filter = filter;
    updateCompleter();
}

void ZuiWidgetFileBrowser::onEditFinished()
{
    setPath(m_edit->text());
}

void ZuiWidgetFileBrowser::onBrowseClicked()
{
    zui::FileDialogRequest request;
    request.parent = this;
    request.caption = m_caption;
    // The dialog starts at the current path, or at the last choice made in it when the path is
    // empty.
    request.directory = (m_path.isEmpty() && !m_lastBrowsed.isEmpty()) ? m_lastBrowsed : m_path;
    request.filter = m_filter;
    request.options = zuiFileDialogOptions();
    if (!m_confirmOverwrite)
        request.options |= QFileDialog::DontConfirmOverwrite;
    switch (m_mode) {
    case OpenFile:
        request.kind = zui::FileDialogKind::OpenFile;
        break;
    case SaveFile:
        request.kind = zui::FileDialogKind::SaveFile;
        break;
    case ExistingFolder:
        request.kind = zui::FileDialogKind::ExistingDirectory;
        request.filter.clear();
        request.options |= QFileDialog::ShowDirsOnly;
        break;
    }
    const QString chosen = zui::fileDialog(request);
    if (chosen.isEmpty())
        return;
    setPath(chosen);
    // Set after setPath, so a slot directly connected to pathHasChanged still reads the previous
    // choice from lastBrowsedPath().
    m_lastBrowsed = chosen;
}

bool ZuiWidgetFileBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit) {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            onBrowseClicked();
            // Consumes the double click, so the edit doesn't select a word as well.
            return true;
        case QEvent::FocusIn:
            if (!m_model) {
                m_model = new QFileSystemModel(this);
                m_completer = new QCompleter(m_model, this);
                m_edit->setCompleter(m_completer);
                updateCompleter();
            }
            break;
        case QEvent::FocusOut:
            if (m_model) {
                // The edit lets go of the completer first. Deletion waits for the event loop
                // because a focus event is still being delivered, and the null pointers make
                // updateCompleter do nothing until the next FocusIn builds a new pair.
                m_edit->setCompleter(nullptr);
                m_model->deleteLater();
                m_completer->deleteLater();
                m_model = nullptr;
                m_completer = nullptr;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QStringList ZuiWidgetFileBrowser::filterPatterns(const QString& filter)
{
    QStringList patterns;
    // "Images (*.png *.jpg);;All (*)" gives *.png, *.jpg and *; a filter without parentheses, such
    // as "*.txt", is split at its spaces instead.
    static const QRegularExpression parentheses(QStringLiteral("\\(([^)]*)\\)"));
    auto it = parentheses.globalMatch(filter);
    while (it.hasNext())
        patterns += it.next().captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (patterns.isEmpty())
        patterns = filter.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return patterns;
}

void ZuiWidgetFileBrowser::updateCompleter()
{
    if (!m_model)
        return;
    if (!m_filter.isEmpty()) {
        // Files that don't match are hidden, not merely shown as disabled.
        m_model->setNameFilterDisables(false);
        if (m_mode != ExistingFolder)
            m_model->setNameFilters(filterPatterns(m_filter));
    } else {
        m_model->setNameFilterDisables(true);
    }
    if (m_mode == ExistingFolder)
        m_model->setFilter(QDir::Dirs | QDir::Drives | QDir::AllDirs | QDir::NoDotAndDotDot);
    else
        m_model->setFilter(QDir::AllEntries | QDir::AllDirs | QDir::NoDotAndDotDot);
    m_model->setRootPath(m_path);
}
