#pragma once
// An editable list of folders: one row per folder (a path field with folder completion and a
// "..." browse button) and an empty row at the end for adding one. A missing folder is created on
// the spot when the user agrees, and refused otherwise.

#include <QStringList>
#include <QTableWidget>
#include <QVector>

class QCompleter;
class QLineEdit;
class QPushButton;
class QValidator;

class ZuiTableWidgetMultiDirSelector : public QTableWidget
{
    Q_OBJECT
public:
    explicit ZuiTableWidgetMultiDirSelector(QWidget* parent = nullptr);

    void setDirs(const QStringList& dirs);
    // The committed folders, without empty entries.
    QStringList dirs() const;
    // Asks for each folder in order (creating missing ones on request); false at the first no.
    bool validateDirs();

    QLineEdit* rowEdit(int row) const { return m_rowEdits.value(row); }
    QPushButton* rowButton(int row) const { return m_rowButtons.value(row); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void lineEditFinished();
    void browseToolButtonsClicked();

private:
    void addRowWidgets(int row);
    void finishRow(int row);
    bool askForFolder(const QString& path);

    QStringList m_entries;
    QVector<QLineEdit*> m_rowEdits;
    QVector<QPushButton*> m_rowButtons;
    QCompleter* m_completer;
    QValidator* m_validator;
    // A folder question is open.
    bool m_asking = false;
    // A folder question was asked since the last Return in a row.
    bool m_askedSinceKey = false;
};
