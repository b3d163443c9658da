/*
 * Lists missing input files in a table and lets the user point each at a new place. An item's text
 * is the path now proposed, while its user-role data keeps the path first given, which is the key
 * of the final map. Typing a path or choosing a file changes the text, and that change leads
 * through the item-changed slot to checkFiles, which sets the icons and the OK button and may fill
 * in further rows from the same folder. checkFiles edits the same items, so it blocks the table's
 * signals while it works.
 */
#include "mainwindow/UIMissingFiles.h"

#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"
#include "ZuiThemeIcons.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString kFoundIcon = QStringLiteral("UI:check_on.png");
const QString kMissingIcon = QStringLiteral("UI:check_off.png");

// A folder of the given name does not count as found.
bool isExistingFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

} // namespace

UIMissingFiles::UIMissingFiles(const QStringList& missing, const QString& projectFile, QWidget* parent)
    : QDialog(parent), m_projectFile(projectFile)
{
    setObjectName(QStringLiteral("UIMissingFiles"));
    resize(600, 300);
    setWindowTitle(tr("Missing files"));

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    groupBox = new QGroupBox(tr("Missing files"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    verticalLayout_2 = new QVBoxLayout(groupBox);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    tableWidgetFiles = new QTableWidget(groupBox);
    tableWidgetFiles->setObjectName(QStringLiteral("tableWidgetFiles"));
    tableWidgetFiles->setColumnCount(2);
    tableWidgetFiles->setHorizontalHeaderItem(0, new QTableWidgetItem(tr("New Column")));
    tableWidgetFiles->setHorizontalHeaderItem(1, new QTableWidgetItem(tr("Explorer")));
    // The column titles set above are therefore not shown.
    tableWidgetFiles->horizontalHeader()->setVisible(false);
    tableWidgetFiles->setShowGrid(false);
    verticalLayout_2->addWidget(tableWidgetFiles);
    verticalLayout->addWidget(groupBox);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    tableWidgetFiles->setRowCount(missing.size());
    // Rows of 20 pixels, below the style's usual minimum.
    tableWidgetFiles->verticalHeader()->setMinimumSectionSize(20);
    tableWidgetFiles->verticalHeader()->setDefaultSectionSize(20);
    for (int row = 0; row < missing.size(); ++row) {
        auto* item = new QTableWidgetItem(missing[row]);
        // The text changes with every edit; this copy does not, and relocatedFiles and the file
        // name comparison rely on it.
        item->setData(Qt::UserRole, missing[row]);
        item->setIcon(zuiThemeIcon(kMissingIcon));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        tableWidgetFiles->setItem(row, 0, item);
        auto* explore = new QPushButton(QStringLiteral("..."));
        // All buttons share one slot, which finds its row by comparing the sender with the cell
        // widgets.
        connect(explore, &QPushButton::released, this, &UIMissingFiles::on_fileExplore);
        tableWidgetFiles->setCellWidget(row, 1, explore);
    }
    tableWidgetFiles->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    tableWidgetFiles->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    // After the rows exist, so that building them does not reach the slot.
    QMetaObject::connectSlotsByName(this);
    // An empty folder means no search: this pass only sets the first icons and the state of OK.
    checkFiles(QString());
}

UIMissingFiles::~UIMissingFiles() = default;

void UIMissingFiles::checkFiles(const QString& folder)
{
    // setText and setData would emit itemChanged and lead back into this method through the slot.
    // The earlier blocking state is put back at the end.
    const bool blocked = tableWidgetFiles->blockSignals(true);
    // Clip names repeat between camera cards: the search never hands one file to two rows.
    QSet<QString> proposed;
    // Filled from all rows before the search, so that an early row cannot take a file that a later
    // row already names.
    for (int row = 0; row < tableWidgetFiles->rowCount(); ++row)
        if (QTableWidgetItem* item = tableWidgetFiles->item(row, 0))
            proposed.insert(QFileInfo(item->text()).absoluteFilePath());

    bool allFound = true;
    for (int row = 0; row < tableWidgetFiles->rowCount(); ++row) {
        QTableWidgetItem* item = tableWidgetFiles->item(row, 0);
        if (!item)
            continue;
        const QString path = item->text();
        if (isExistingFile(path)) {
            item->setData(Qt::DecorationRole, zuiThemeIcon(kFoundIcon));
            continue;
        }
        if (!folder.isEmpty()) {
            // Only the file name is carried over: "/old/card1/a.mp4" searched in "/new" gives
            // "/new/a.mp4".
            const QFileInfo candidate(folder + QLatin1Char('/') + QFileInfo(path).fileName());
            const QString absolute = candidate.absoluteFilePath();
            if (candidate.exists() && candidate.isFile() && !proposed.contains(absolute)) {
                // The row gives up its old path and claims the new one, so the rows after it see
                // the current proposals.
                proposed.remove(QFileInfo(path).absoluteFilePath());
                proposed.insert(absolute);
                item->setText(absolute);
                item->setData(Qt::DecorationRole, zuiThemeIcon(kFoundIcon));
                continue;
            }
        }
        item->setData(Qt::DecorationRole, zuiThemeIcon(kMissingIcon));
        allFound = false;
    }
    // One row without an existing file disables OK; an empty table leaves it enabled.
    if (QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(allFound);
    tableWidgetFiles->blockSignals(blocked);
}

void UIMissingFiles::on_tableWidgetFiles_itemChanged(QTableWidgetItem* item)
{
    if (!item || item->column() != 0)
        return;
    const QString path = item->text();
    const QString stored = item->data(Qt::UserRole).toString();
    // The folder is searched only when the new file has the name of the stored one. A replacement
    // with another name still counts as found for its own row, but the other rows are not looked
    // up beside it.
    if (isExistingFile(path) && QFileInfo(path).fileName() == QFileInfo(stored).fileName())
        checkFiles(QFileInfo(path).path());
    else
        checkFiles(QString());
}

void UIMissingFiles::on_fileExplore()
{
    // sender() is set only while a signal is being delivered, so calling this slot directly does
    // nothing.
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    for (int row = 0; row < tableWidgetFiles->rowCount(); ++row) {
        if (tableWidgetFiles->cellWidget(row, 1) != button)
            continue;
        QTableWidgetItem* item = tableWidgetFiles->item(row, 0);
        if (!item)
            return;
        zui::FileDialogRequest request;
        request.kind = zui::FileDialogKind::OpenFile;
        request.parent = this;
        request.caption = tr("Locate missing file") + QStringLiteral(":") + item->data(Qt::UserRole).toString();
        // The chooser opens in the project file's folder, whatever the missing path was.
        request.directory = QFileInfo(m_projectFile).absolutePath();
        request.filter = tr("All files (*.*)");
        request.options = zuiFileDialogOptions();
        const QString chosen = zui::fileDialog(request);
        // Signals are not blocked here, so the new text triggers the item-changed slot, which does
        // the checking. A cancelled chooser leaves the row as it was.
        if (!chosen.isEmpty())
            item->setText(QFileInfo(chosen).absoluteFilePath());
        return;
    }
}

// Rows whose text was never changed are included and map a path to itself.
QMap<QString, QString> UIMissingFiles::relocatedFiles() const
{
    QMap<QString, QString> map;
    for (int row = 0; row < tableWidgetFiles->rowCount(); ++row)
        if (const QTableWidgetItem* item = tableWidgetFiles->item(row, 0))
            map.insert(item->data(Qt::UserRole).toString(), item->text());
    return map;
}
