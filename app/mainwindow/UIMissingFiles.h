#pragma once
// The dialog shown before a project is read when some of its inputs are no longer where the
// project says: one row per missing input, each pointed at its new place by typing a path or
// through a file chooser. Locating one input in a new folder looks there for the other missing
// inputs of the same file name. OK is possible only once every row names an existing file.

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QGroupBox;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

class UIMissingFiles : public QDialog
{
    Q_OBJECT
public:
    UIMissingFiles(const QStringList& missing, const QString& projectFile, QWidget* parent = nullptr);
    ~UIMissingFiles() override;

    // Stored path -> proposed path, for every row (a later row wins for a repeated stored path).
    QMap<QString, QString> relocatedFiles() const;
    // Refreshes the row icons and the OK button; with a folder, a missing row whose file name
    // exists in it is proposed that file, unless another row already proposes it.
    void checkFiles(const QString& folder);

    QTableWidget* table() const { return tableWidgetFiles; }
    QDialogButtonBox* buttons() const { return buttonBox; }

public slots:
    void on_tableWidgetFiles_itemChanged(QTableWidgetItem* item);
    void on_fileExplore();

private:
    QVBoxLayout* verticalLayout = nullptr;
    QGroupBox* groupBox = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QTableWidget* tableWidgetFiles = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QString m_projectFile;
};
