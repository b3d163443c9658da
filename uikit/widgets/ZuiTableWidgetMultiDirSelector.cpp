/*
 * Keeps a table of folder editors in step with a list of committed folders. A row has the same
 * index in m_entries, m_rowEdits and m_rowButtons, and the last entry is the empty one for adding.
 * Return, the end of editing and the browse button all lead to finishRow, which commits a text
 * only when askForFolder accepts it. setDirs rebuilds all rows and is also how a row is removed.
 */
#include "widgets/ZuiTableWidgetMultiDirSelector.h"

#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"

#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

ZuiTableWidgetMultiDirSelector::ZuiTableWidgetMultiDirSelector(QWidget* parent)
    : QTableWidget(parent)
{
    setColumnCount(2);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(QFontMetrics(QPushButton().font()).height() + 10);
    setColumnWidth(1, 40);

    auto* model = new QFileSystemModel(this);
    model->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    model->setRootPath(QString());
    m_completer = new QCompleter(model, this);
    // Keeps the characters ? * " < > | from being typed into a path.
    m_validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^?\\*\\\"<>|]*")), this);
    setDirs(QStringList());
}

void ZuiTableWidgetMultiDirSelector::addRowWidgets(int row)
{
    auto* edit = new QLineEdit;
    edit->setCompleter(m_completer);
    edit->setValidator(m_validator);
    connect(edit, &QLineEdit::editingFinished, this, &ZuiTableWidgetMultiDirSelector::lineEditFinished);
    edit->installEventFilter(this);
    auto* button = new QPushButton(QStringLiteral("..."));
    connect(button, &QPushButton::clicked, this, &ZuiTableWidgetMultiDirSelector::browseToolButtonsClicked);
    m_rowEdits.append(edit);
    m_rowButtons.append(button);
    // The table owns the cell widgets and deletes them when they are replaced or their row goes;
    // the two vectors only serve to find a row by its widget.
    setCellWidget(row, 0, edit);
    setCellWidget(row, 1, button);
}

void ZuiTableWidgetMultiDirSelector::setDirs(const QStringList& dirs)
{
    for (QLineEdit* edit : qAsConst(m_rowEdits)) {
        edit->hide();
        disconnect(edit, &QLineEdit::editingFinished, this, &ZuiTableWidgetMultiDirSelector::lineEditFinished);
    }
    for (QPushButton* button : qAsConst(m_rowButtons))
        button->hide();
    setRowCount(dirs.size() + 1);
    m_rowEdits.clear();
    m_rowButtons.clear();
    // One row more than there are folders: for {A, B} three rows are made and m_entries becomes
    // {A, B, ""}. Folders given here are not checked for existence; validateDirs does that.
    for (int row = 0; row <= dirs.size(); ++row)
        addRowWidgets(row);
    for (int row = 0; row < dirs.size(); ++row)
        m_rowEdits[row]->setText(dirs[row]);
    m_entries = dirs;
    m_entries.append(QString());
}

QStringList ZuiTableWidgetMultiDirSelector::dirs() const
{
    QStringList result;
    for (const QString& e : m_entries)
        if (!e.isEmpty())
            result.append(e);
    return result;
}

bool ZuiTableWidgetMultiDirSelector::askForFolder(const QString& path)
{
    // An empty path counts as accepted, which lets validateDirs pass over the empty last entry.
    if (path.isEmpty() || QFileInfo(path).isDir())
        return true;
    // The box takes the focus from the row's edit, which then finishes its editing once more:
    // that second finish must not ask again, the first one's answer is still to come.
    m_asking = true;
    // Tells eventFilter that the Return being handled has led to a question.
    m_askedSinceKey = true;
    zui::MessageBoxRequest request;
    request.parent = this;
    request.icon = QMessageBox::Warning;
    request.title = tr("Folder");
    request.text = QLatin1Char('"') + QFileInfo(path).absoluteFilePath() + QLatin1Char('"') + QLatin1Char(' ')
        + tr("doesn't exist. Create it?");
    request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    request.defaultButton = QMessageBox::NoButton;
    const bool agreed = zui::messageBox(request) == QMessageBox::Ok;
    m_asking = false;
    // False when the user declines and also when the folder can't be created; mkpath makes missing
    // parent folders too.
    return agreed && QDir().mkpath(path);
}

bool ZuiTableWidgetMultiDirSelector::validateDirs()
{
    for (const QString& e : qAsConst(m_entries))
        if (!askForFolder(e))
            return false;
    return true;
}

bool ZuiTableWidgetMultiDirSelector::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int row = m_rowEdits.indexOf(qobject_cast<QLineEdit*>(watched));
        if (row >= 0 && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // Return commits the row. When that asked about a folder, the key has been answered
            // by the box: it must not go on to the dialog and press its default button.
            m_askedSinceKey = false;
            finishRow(row);
            if (m_askedSinceKey)
                return true;
        }
    }
    // A Return that raised no question goes on to the edit, which then reports editingFinished;
    // for a row just committed, the second finishRow finds text and entry equal and stops.
    return QTableWidget::eventFilter(watched, event);
}

void ZuiTableWidgetMultiDirSelector::lineEditFinished()
{
    if (m_asking)
        return;
    auto* edit = qobject_cast<QLineEdit*>(sender());
    // Rows move when the list is rebuilt, so the index is looked up at the time of the signal; an
    // edit no longer listed gives -1 and is ignored.
    const int row = m_rowEdits.indexOf(edit);
    if (row >= 0)
        finishRow(row);
}

// Commits, removes or restores one row according to its text.
void ZuiTableWidgetMultiDirSelector::finishRow(int row)
{
    QLineEdit* edit = m_rowEdits[row];
    const QString text = edit->text();
    const bool addingRow = row == m_rowEdits.size() - 1;
    if (addingRow) {
        if (text.isEmpty())
            return;
        if (askForFolder(text)) {
            // The new folder goes in before the empty last entry: {A, ""} with B typed in row 1
            // becomes {A, B, ""}, and a fresh empty row follows in the table.
            m_entries.insert(m_entries.size() - 1, text);
            setRowCount(rowCount() + 1);
            addRowWidgets(rowCount() - 1);
        } else {
            // The entry of the adding row is empty, so a refused folder clears the field.
            edit->setText(m_entries.value(row));
        }
        return;
    }
    // Emptying a folder's row removes it. From {A, B, ""} with row 0 emptied, {B} is left, and
    // setDirs appends the empty entry again.
    if (text.isEmpty()) {
        QStringList rest = m_entries;
        rest.removeAt(row);
        rest.removeAll(QString());
        setDirs(rest);
        return;
    }
    // An unchanged text asks nothing, so moving through a row whose folder is missing doesn't open
    // the box.
    if (text == m_entries.value(row))
        return;
    if (askForFolder(text)) {
        edit->setText(text);
        m_entries[row] = text;
    } else {
        // A refused change goes back to the committed folder.
        edit->setText(m_entries.value(row));
    }
}

void ZuiTableWidgetMultiDirSelector::browseToolButtonsClicked()
{
    const int row = m_rowButtons.indexOf(qobject_cast<QPushButton*>(sender()));
    if (row < 0)
        return;
    zui::FileDialogRequest request;
    request.kind = zui::FileDialogKind::ExistingDirectory;
    request.parent = this;
    request.caption = tr("Choose a folder");
    request.options = zuiFileDialogOptions() | QFileDialog::ShowDirsOnly;
    const QString chosen = zui::fileDialog(request);
    if (chosen.isEmpty())
        return;
    m_rowEdits[row]->setText(chosen);
    // setText doesn't emit editingFinished, so the choice has to be committed here.
    finishRow(row);
}

void ZuiTableWidgetMultiDirSelector::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    // The path column takes what the button column leaves: 260 pixels of a 300 pixel viewport.
    setColumnWidth(0, viewport()->width() - columnWidth(1));
}
