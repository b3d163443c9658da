/*
 * Shows each readable style file as raw text in its own tab, where it can be saved to disk or
 * applied to the running application. Tabs and m_tabStyles run in parallel, and saving and
 * applying both find a page's style by its tab index. Saving writes the text with its macros
 * unexpanded, while applying expands them and touches no file. Ctrl+S is claimed during the
 * shortcut override, returns as a key press and triggers the save action.
 */
#include "shell/UIStyleSheetEditor.h"

#include "shell/QSSStyle.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QToolBar>
#include <QVBoxLayout>

UIStyleSheetEditor::UIStyleSheetEditor(const QList<QSSStyle*>& styles, QWidget* parent)
    : QDialog(parent), m_styles(styles)
{
    setWindowTitle(QStringLiteral("UIStyleSheetEditor"));
    setWindowFlag(Qt::Window);
    auto* layout = new QVBoxLayout(this);
    m_toolBar = new QToolBar(this);
    m_save = m_toolBar->addAction(tr("&Save"));
    m_save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    m_save->setToolTip(tr("Save"));
    m_save->setStatusTip(tr("Save"));
    m_tabs = new QTabWidget(this);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Apply, this);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::clicked, this, &UIStyleSheetEditor::OnDialogBoxClicked);
    connect(m_save, &QAction::triggered, this, &UIStyleSheetEditor::OnSave);
    resize(800, 600);
    fill();
}

void UIStyleSheetEditor::fill()
{
    // removeTab only detaches the page, so it is deleted by hand.
    while (m_tabs->count() > 0) {
        QWidget* page = m_tabs->widget(0);
        m_tabs->removeTab(0);
        delete page;
    }
    m_tabStyles.clear();
    for (const QSSStyle* style : m_styles) {
        QFile file(style->path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QMessageBox::warning(this, tr("Warning"), tr("Can't open file %1").arg(style->path));
            // A skipped style gets neither tab nor entry: if the second of three fails, index 1 is
            // the third style in both lists.
            continue;
        }
        QTextStream in(&file);
        in.setCodec("UTF-8");
        auto* editor = new QPlainTextEdit(in.readAll());
        m_tabs->addTab(editor, QFileInfo(style->path).fileName());
        // Only the pointer is kept, and saving and applying read through it later, so the style
        // must outlive its tab.
        m_tabStyles.append(style);
    }
}

void UIStyleSheetEditor::OnSave()
{
    const int index = m_tabs->currentIndex();
    // currentIndex is -1 when no file could be opened.
    if (index < 0 || index >= m_tabStyles.size())
        return;
    auto* editor = qobject_cast<QPlainTextEdit*>(m_tabs->widget(index));
    const QString path = m_tabStyles[index]->path;
    QFile file(path);
    // The editor is tested first because opening with Truncate already empties the file.
    if (!editor || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QMessageBox::warning(this, tr("Warning"), tr("Can't save file %1").arg(path));
        return;
    }
    const QByteArray bytes = editor->toPlainText().toUtf8();
    // write may only fill the buffer; flush brings out errors such as a full disk while they can
    // still be reported.
    if (file.write(bytes) != bytes.size() || !file.flush())
        QMessageBox::warning(this, tr("Warning"), tr("Can't save file %1").arg(path));
}

bool UIStyleSheetEditor::isSaveKey(const QKeyEvent* event) const
{
    // Modifiers and key combine into one code, as QKeySequence stores them. The keypad flag is
    // masked out since it would make the comparison fail.
    const QKeySequence pressed(int(event->modifiers() & ~Qt::KeypadModifier) | event->key());
    return m_save->isEnabled() && !m_save->shortcut().isEmpty() && pressed == m_save->shortcut();
}

bool UIStyleSheetEditor::event(QEvent* event)
{
    // Taken here, the key is not matched against any shortcut and comes back as a key press.
    if (event->type() == QEvent::ShortcutOverride && isSaveKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QDialog::event(event);
}

void UIStyleSheetEditor::keyPressEvent(QKeyEvent* event)
{
    if (isSaveKey(event)) {
        event->accept();
        m_save->trigger();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UIStyleSheetEditor::OnDialogBoxClicked(QAbstractButton* button)
{
    if (m_buttons->buttonRole(button) != QDialogButtonBox::ApplyRole)
        return;
    QString sheet;
    // Joins the tabs in order, including edits not yet saved; the result replaces the
    // application's whole sheet, so a style without a tab drops out of it.
    for (int i = 0; i < m_tabs->count() && i < m_tabStyles.size(); ++i)
        if (auto* editor = qobject_cast<QPlainTextEdit*>(m_tabs->widget(i)))
            sheet += m_tabStyles[i]->transform(editor->toPlainText());
    qApp->setStyleSheet(sheet);
}
