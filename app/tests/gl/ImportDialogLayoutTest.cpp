// The "Import all Vexans" dialog on the X display with the program's theme, at the window's
// default size (1053 x 661), over a card of two chaptered recordings and a second card: every
// text of the trees' columns is shown whole, in both views and with the longest names the
// options give, and so is the text of the progress bars of an import.

#include "import/CameraMedia.h"
#include "import/UIImportFromConnectedVexans.h"

#include "app/tests/ChapterClips.h"
#include "app/tests/DefaultTheme.h"

#include "testing/PlainFileAccess.h"
#include "testing/TestSupport.h"
#include "ZuiDialogSeam.h"
#include "widgets/ZuiProgressBar.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The option a tree's delegate paints a cell with.
class CellOption : public QStyledItemDelegate
{
public:
    QStyleOptionViewItem of(const QTreeView* tree, const QModelIndex& index) const
    {
        QStyleOptionViewItem option;
        option.initFrom(tree);
        option.widget = tree;
        option.font = tree->font();
        option.fontMetrics = tree->fontMetrics();
        const int icon = tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
        option.decorationSize = tree->iconSize().isValid() ? tree->iconSize() : QSize(icon, icon);
        option.rect = tree->visualRect(index);
        initStyleOption(&option, index);
        return option;
    }
};

QModelIndex indexOf(const QTreeWidget* tree, const QTreeWidgetItem* item, int column)
{
    if (!item->parent())
        return tree->model()->index(tree->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)), column);
    const QModelIndex parent = indexOf(tree, item->parent(), 0);
    return tree->model()->index(item->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(item)), column, parent);
}

void forEachRow(QTreeWidget* tree, const std::function<void(QTreeWidgetItem*)>& visit)
{
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* row) {
        visit(row);
        for (int c = 0; c < row->childCount(); ++c)
            walk(row->child(c));
    };
    for (int t = 0; t < tree->topLevelItemCount(); ++t)
        walk(tree->topLevelItem(t));
}

class ImportDialogLayout : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        clips = new QTemporaryDir;
        ok = clips->isValid() && chapters::make(clips->path(), "ch%d.mp4");
    }
    static void TearDownTestSuite()
    {
        delete clips;
        clips = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(ok) << "ffmpeg (scripts/install-deps.sh) failed";
        ASSERT_TRUE(dir.isValid());
        // Card 1: recording 100_0001 in three chapters, 100_0002 in four; card 2: one clip.
        const QStringList names = {"card1/DCIM/100VEXAN/VEXN0001.MP4", "card1/DCIM/100VEXAN/VX010001.MP4",
                                   "card1/DCIM/100VEXAN/VX020001.MP4", "card1/DCIM/100VEXAN/VEXN0002.MP4",
                                   "card1/DCIM/100VEXAN/VX010002.MP4", "card1/DCIM/100VEXAN/VX020002.MP4",
                                   "card1/DCIM/100VEXAN/VX030002.MP4", "card2/DCIM/100VEXAN/VEXN0005.MP4"};
        for (int i = 0; i < names.size(); ++i) {
            const QString path = dir.filePath(names[i]);
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(QFile::copy(clips->filePath(QStringLiteral("ch%1.mp4").arg(i % 3)), path));
        }
        QFile table(dir.filePath("mtab"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        for (const char* card : {"card1", "card2"})
            table.write("/dev/sdx " + QFile::encodeName(dir.filePath(card)) + " vfat rw 0 0\n");
        table.close();
        setMountTablePath(table.fileName());

        // A clip not imported would be told in a box: none is expected.
        zui::setMessageBoxHandler([](const zui::MessageBoxRequest& r) {
            ADD_FAILURE() << "box: " << r.text.toStdString();
            return QMessageBox::Ok;
        });
        theme = std::make_unique<DefaultTheme>();
        dialog = std::make_unique<UIImportFromConnectedVexans>();
        ASSERT_EQ(dialog->media().count(), names.size());
        dialog->form().lineEditDestinationFolder->setText(dir.filePath("out"));
        dialog->resize(1053, 661);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        ASSERT_EQ(dialog->size(), QSize(1053, 661));
    }
    void TearDown() override
    {
        dialog.reset();
        theme.reset();
        zui::setMessageBoxHandler({});
        setMountTablePath(QString());
    }

    QTreeWidget* shownTree() const
    {
        return dialog->form().radioButtonCamera->isChecked() ? dialog->form().treeVideosCameras
                                                             : dialog->form().treeVideosSequences;
    }
    void showView(bool sequences)
    {
        QRadioButton* button = sequences ? dialog->form().radioButtonSequence : dialog->form().radioButtonCamera;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        ASSERT_TRUE(button->isChecked());
        QCoreApplication::processEvents();
    }
    void clickOption(QCheckBox* box)
    {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QCoreApplication::processEvents();
    }

    // Every text of columns 0 to 7 of the shown tree fits the room its cell gives it.
    void expectTextsWhole(const std::string& what)
    {
        QTreeWidget* tree = shownTree();
        tree->expandAll();
        QCoreApplication::processEvents();
        QStyle* style = tree->style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
        int cells = 0;
        forEachRow(tree, [&](QTreeWidgetItem* row) {
            for (int column = 0; column < tree->columnCount(); ++column) {
                if (row->text(column).isEmpty())
                    continue;
                const QStyleOptionViewItem option = CellOption().of(tree, indexOf(tree, row, column));
                const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, tree);
                const int needed = QFontMetrics(option.font).horizontalAdvance(option.text);
                EXPECT_LE(needed, text.width() - 2 * margin)
                    << what << ": \"" << option.text.toStdString() << "\" in column "
                    << tree->headerItem()->text(column).toStdString() << " (" << tree->columnWidth(column)
                    << " px wide)";
                ++cells;
            }
        });
        EXPECT_GT(cells, 50) << what;
    }

    // Imports every clip and waits for the jobs' end.
    void importAll()
    {
        dialog->selectAllAction()->trigger();
        QTest::mouseClick(dialog->form().pushButtonImport, Qt::LeftButton);
        QElapsedTimer guard;
        guard.start();
        while (!dialog->transfers().isEmpty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_LT(guard.elapsed(), 60000) << "the jobs never ended";
        }
        QCoreApplication::processEvents();
    }
    // Every bar of the shown tree shows "100% - Copying videos on disk" whole; their number.
    int expectBarsWhole(const std::string& what)
    {
        QTreeWidget* tree = shownTree();
        tree->expandAll();
        QCoreApplication::processEvents();
        int bars = 0;
        forEachRow(tree, [&](QTreeWidgetItem* row) {
            auto* bar = qobject_cast<ZuiProgressBar*>(tree->itemWidget(row, 7));
            if (!bar)
                return;
            ++bars;
            EXPECT_EQ(bar->text(), QStringLiteral("100% - Copying videos on disk"));
            QStyleOptionProgressBar option;
            option.initFrom(bar);
            option.minimum = bar->minimum();
            option.maximum = bar->maximum();
            option.progress = bar->value();
            option.text = bar->text();
            option.textAlignment = bar->alignment();
            option.textVisible = true;
            // The label's place, within the bar's frame.
            const int frame = bar->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, bar);
            const QRect label = bar->style()->subElementRect(QStyle::SE_ProgressBarLabel, &option, bar)
                                & bar->rect().adjusted(frame, frame, -frame, -frame);
            EXPECT_LE(bar->fontMetrics().horizontalAdvance(option.text), label.width())
                << what << ": \"" << option.text.toStdString() << "\" in a bar of " << bar->width() << " px";
        });
        return bars;
    }

    static QTemporaryDir* clips;
    static bool ok;
    QTemporaryDir dir;
    std::unique_ptr<DefaultTheme> theme;
    std::unique_ptr<UIImportFromConnectedVexans> dialog;
};

QTemporaryDir* ImportDialogLayout::clips = nullptr;
bool ImportDialogLayout::ok = false;

TEST_F(ImportDialogLayout, EveryColumnShowsItsTextsWholeInBothViews)
{
    dialog->selectAllAction()->trigger();
    for (bool sequences : {false, true}) {
        showView(sequences);
        const std::string view = sequences ? "sequences" : "cameras";
        expectTextsWhole(view);
        // The longest destinations: merged chapters, then in sub-folders.
        clickOption(dialog->form().checkBoxMergeChapters);
        expectTextsWhole(view + ", merging");
        clickOption(dialog->form().checkBoxSubDirectories);
        expectTextsWhole(view + ", merging into sub-folders");
        EXPECT_TRUE(shownTree()->topLevelItem(0)->child(0)->child(0)->text(6).contains("/"));
        clickOption(dialog->form().checkBoxMergeChapters);
        clickOption(dialog->form().checkBoxSubDirectories);
        EXPECT_TRUE(dialog->grab().save(ztest::reviewPath(
            QStringLiteral("import-layout-%1.png").arg(QString::fromStdString(view)))));
    }
}

// The bars of an import of every clip, copied one by one: each shows its whole text, percent and
// step ("100% - Copying videos on disk"), and the recordings' "Expand to see import progresses".
TEST_F(ImportDialogLayout, TheProgressTextsAreShownWhole)
{
    importAll();
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files).size(), 8);
    for (bool sequences : {false, true}) {
        showView(sequences);
        const std::string view = sequences ? "sequences after the import" : "cameras after the import";
        EXPECT_EQ(expectBarsWhole(view), 8);
        expectTextsWhole(view);
        EXPECT_TRUE(dialog->grab().save(ztest::reviewPath(
            QStringLiteral("import-layout-progress-%1.png").arg(sequences ? "sequences" : "cameras"))));
    }
}

// A card file that cannot be read (mode 0000, root's power to read past it set aside): its row
// says "Not imported: " and the reason whole, and the other clips' bars keep their texts whole,
// at the start of the progress column, however wide the reason makes it.
TEST_F(ImportDialogLayout, ALongReasonIsShownWholeBesideTheBars)
{
    const QString locked = dialog->cameraItems().value(shownTree()->topLevelItem(1)->child(0))->path();
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    zui::setMessageBoxHandler([](const zui::MessageBoxRequest&) { return QMessageBox::Ok; });
    {
        ztest::PlainFileAccess plain;
        ASSERT_TRUE(plain.active()) << plain.error();
        importAll();
    }
    QTreeWidget* tree = shownTree();
    QTreeWidgetItem* failed = tree->topLevelItem(1)->child(0);
    EXPECT_TRUE(failed->text(7).startsWith("Not imported: Cannot open file : " + locked)) << failed->text(7).toStdString();
    EXPECT_EQ(expectBarsWhole("cameras, one clip not imported"), 7);
    expectTextsWhole("cameras, one clip not imported");
    forEachRow(tree, [&](QTreeWidgetItem* row) {
        if (QWidget* bar = tree->itemWidget(row, 7))
            EXPECT_LT(bar->width(), tree->columnWidth(7) / 2) << "the bar's text stays at the column's start";
    });
    EXPECT_TRUE(dialog->grab().save(ztest::reviewPath(QStringLiteral("import-layout-not-imported.png"))));
}

} // namespace
