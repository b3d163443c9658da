// The "Import all Vexans" dialog over two temporary cards found through a fake mount table:
// the two trees, the names and destinations of the rows, merging and sub-folders, twins and
// check states, the context actions, renaming a shot, and the dialog without any card.

#include "import/CameraMedia.h"
#include "import/UIImportFromConnectedVexans.h"
#include "TextFormatHelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Comparing std::string values lets gtest print a failed name check as readable text on both
// sides.
std::string text(const QString& s)
{
    return s.toStdString();
}

// Gives each test its own temporary folder, with five copies of one clip laid out on two cards and
// a fake mount table naming them. The dialog has its clips as soon as it is constructed, so a test
// that wants other cards must call writeTable before it builds the dialog.
class ImportDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on half-built
        // cards.
        ASSERT_TRUE(dir.isValid());
        const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
        QProcess ffmpeg;
        // One second at 160x90 and 30 frames per second. The "160 x 90" and "30" that the column
        // checks expect come from these arguments, so change both together.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc2=size=160x90:rate=30"), QStringLiteral("-t"),
                      QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
        // -1 waits without a time limit. The call also returns false when the program could not be
        // started, so a missing ffmpeg fails here and not later at the copy.
        ASSERT_TRUE(ffmpeg.waitForFinished(-1));
        ASSERT_EQ(ffmpeg.exitCode(), 0);
        // Card 1: recording 1 in three chapters, recording 2 in one file. Card 2: one file.
        for (const char* name : {"card1/DCIM/100VEXAN/VEXN0001.MP4", "card1/DCIM/100VEXAN/VX010001.MP4",
                                 "card1/DCIM/100VEXAN/VX020001.MP4", "card1/DCIM/100VEXAN/VEXN0002.MP4",
                                 "card2/DCIM/100VEXAN/VEXN0005.MP4"}) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            // QFile::copy does not create folders, so the card's path has to exist first.
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(QFile::copy(clip, path));
        }
        // The order of the rows sets the camera numbers: card1 becomes Cam1 and card2 becomes Cam2
        // in the names below.
        writeTable({QStringLiteral("card1"), QStringLiteral("card2")});
    }
    // The table path is shared by the whole process and would outlive the temporary folder it
    // points into. An empty path brings back the default table.
    void TearDown() override { setMountTablePath(QString()); }

    // Replaces the fake mount table with one row per card folder; an empty list leaves an empty
    // table, meaning no card. Paths are written unescaped, so a card name with a space in it would
    // need \040 there.
    void writeTable(const QStringList& cards)
    {
        QFile table(dir.filePath(QStringLiteral("mtab")));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& card : cards)
            table.write("/dev/sdx " + QFile::encodeName(dir.filePath(card)) + " vfat rw 0 0\n");
        // QFile may still hold the rows in its buffer here. They are flushed when table is
        // destroyed on return, so nothing may read the table before then.
        setMountTablePath(table.fileName());
    }

    QTemporaryDir dir;
};

// Gives null for an index out of range, and callers use the result at once, so i must be below the
// number of top rows.
QTreeWidgetItem* top(const QTreeWidget* tree, int i)
{
    return tree->topLevelItem(i);
}

// Every row's check state in tree order.
QVector<int> states(const QTreeWidget* tree)
{
    QVector<int> list;
    // A std::function, since the lambda has to call itself by name for the child rows. A parent is
    // listed before its children.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* row) {
        // As numbers the states are 0 for unchecked, 1 for partly checked and 2 for checked.
        list << int(row->checkState(0));
        for (int c = 0; c < row->childCount(); ++c)
            walk(row->child(c));
    };
    for (int t = 0; t < tree->topLevelItemCount(); ++t)
        walk(tree->topLevelItem(t));
    return list;
}

} // namespace

TEST_F(ImportDialog, TreesNamesAndColumns)
{
    UIImportFromConnectedVexans dialog;
    const auto& f = dialog.form();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Import all Vexans"));
    EXPECT_EQ(dialog.media().count(), 5);
    // The dialog is not shown in this test, so isVisible would be false for all its widgets.
    // isHidden tells whether the widget itself was hidden.
    EXPECT_TRUE(dialog.noCameraLabel(0)->isHidden());
    EXPECT_TRUE(f.pushButtonImport->isEnabled());
    EXPECT_FALSE(f.pushButtonCancel->isEnabled());
    EXPECT_EQ(f.lineEditDestinationFolder->text(), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    EXPECT_EQ(f.checkBoxSubDirectories->text(), QStringLiteral("Create camera - based subdirectories"));
    EXPECT_FALSE(f.treeVideosCameras->isHidden());
    EXPECT_TRUE(f.treeVideosSequences->isHidden());
    EXPECT_EQ(f.treeVideosCameras->columnCount(), 8);
    EXPECT_EQ(f.treeVideosCameras->headerItem()->text(6), QStringLiteral("Destination"));
    // Each column fits its title and what it shows (tests/gl/ImportDialogLayoutTest.cpp).
    for (QTreeWidget* tree : {f.treeVideosCameras, f.treeVideosSequences})
        for (int c = 0; c < tree->columnCount(); ++c) {
            EXPECT_GE(tree->columnWidth(c), tree->header()->sectionSizeHint(c)) << c;
            // QTreeView redeclares sizeHintForColumn as protected, while it is public in
            // QAbstractItemView. The cast only opens the access: the call is virtual and still
            // runs the tree's own version.
            EXPECT_GE(tree->columnWidth(c), static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(c)) << c;
        }
    EXPECT_EQ(f.treeVideosCameras->actions(), (QList<QAction*>{dialog.selectAllAction(), dialog.deselectAllAction()}));
    // The maps hold file and chapter rows only.
    EXPECT_EQ(dialog.cameraItems().size(), 5);
    // Each tree has 8 rows. Without its two top rows and the one recording row that holds
    // chapters, 5 are left, one per clip.
    EXPECT_EQ(dialog.sequenceItems().size(), 5);

    const QTreeWidget* cams = f.treeVideosCameras;
    ASSERT_EQ(cams->topLevelItemCount(), 2);
    QTreeWidgetItem* cam1 = top(cams, 0);
    EXPECT_EQ(cam1->text(0), QStringLiteral("Cam1"));
    EXPECT_FALSE(cam1->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(top(cams, 1)->text(0), QStringLiteral("Cam2"));
    ASSERT_EQ(cam1->childCount(), 2);
    QTreeWidgetItem* recording = cam1->child(0);
    ASSERT_EQ(recording->childCount(), 3);
    EXPECT_EQ(text(recording->text(0)), "Cam1_*_100_0001.MP4");
    // Part numbers start at 1 while chapters start at 0: VEXN0001 is chapter 0 and shows as Part1,
    // VX010001 is chapter 1 and shows as Part2. The recording row has an asterisk in that place,
    // and a recording of one file has no part at all.
    EXPECT_EQ(text(recording->child(0)->text(0)), "Cam1_Part1_100_0001.MP4");
    EXPECT_EQ(text(recording->child(1)->text(0)), "Cam1_Part2_100_0001.MP4");
    EXPECT_EQ(text(cam1->child(1)->text(0)), "Cam1_100_0002.MP4");
    EXPECT_EQ(text(top(cams, 1)->child(0)->text(6)), "Cam2_100_0005.MP4");
    // Columns of a file row, and a recording row's sums.
    QTreeWidgetItem* single = cam1->child(1);
    EXPECT_EQ(text(single->text(4)), "160 x 90");
    EXPECT_EQ(text(single->text(5)), "30");
    EXPECT_FALSE(single->text(1).isEmpty());
    // The expected text is worked out from the scanned duration, as the encoded clip need not last
    // exactly one second.
    EXPECT_EQ(single->text(2), TextFormatHelpers::durationFormat(qulonglong(dialog.cameraItems().value(single)->duration())));
    EXPECT_EQ(single->text(3), TextFormatHelpers::sizeFormat(qulonglong(QFileInfo(dialog.cameraItems().value(single)->path()).size())));
    // Measured on recording 2's file, yet good for the chapters of recording 1 too, because all
    // clips are copies of the same file. The recording row must then show three times this size.
    const qulonglong chapterBytes = qulonglong(QFileInfo(dialog.cameraItems().value(single)->path()).size());
    EXPECT_EQ(recording->text(3), TextFormatHelpers::sizeFormat(3 * chapterBytes));
    EXPECT_EQ(recording->text(4), recording->child(2)->text(4));
    EXPECT_TRUE(top(cams, 0)->text(6).isEmpty());

    // Per shot: the first recording of each card is shot 1.
    const QTreeWidget* seqs = f.treeVideosSequences;
    // Card 1 holds two recordings and card 2 one, so shot 1 has both cameras and shot 2 has Cam1
    // alone.
    ASSERT_EQ(seqs->topLevelItemCount(), 2);
    QTreeWidgetItem* seq1 = top(seqs, 0);
    EXPECT_EQ(seq1->text(0), QStringLiteral("Seq1"));
    EXPECT_TRUE(seq1->flags() & Qt::ItemIsEditable);
    ASSERT_EQ(seq1->childCount(), 2);
    EXPECT_EQ(text(seq1->child(0)->text(0)), "Seq1_Cam1_*_100_0001.MP4");
    EXPECT_EQ(text(seq1->child(0)->child(2)->text(0)), "Seq1_Cam1_Part3_100_0001.MP4");
    EXPECT_EQ(text(seq1->child(1)->text(0)), "Seq1_Cam2_100_0005.MP4");
    EXPECT_EQ(text(top(seqs, 1)->child(0)->text(0)), "Seq2_Cam1_100_0002.MP4");
}

TEST_F(ImportDialog, MergingSubFoldersAndRenamingAShot)
{
    UIImportFromConnectedVexans dialog;
    const auto& f = dialog.form();
    QTreeWidgetItem* recording = top(f.treeVideosCameras, 0)->child(0);
    // click() emits clicked as a user's click does; setChecked would emit toggled alone.
    f.checkBoxMergeChapters->click();
    for (int c = 0; c < 3; ++c) {
        recording->child(c)->setCheckState(0, Qt::Checked);
        // Setting a check state from code emits no itemClicked, so the handler is called by hand
        // with the row and the column.
        dialog.onUpdateChecks(recording->child(c), 0);
    }
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(text(recording->child(c)->text(6)), "Cam1_Merge_0-1-2_100_0001.MOV") << c;
    EXPECT_EQ(recording->checkState(0), Qt::Checked);
    // With the middle chapter out, 0 and 2 are no longer neighbours, so the merged file 0-1-2
    // falls apart into Merge_0 and Merge_2. The unchecked chapter goes back to its part name and
    // to .MP4.
    recording->child(1)->setCheckState(0, Qt::Unchecked);
    dialog.onUpdateChecks(recording->child(1), 0);
    EXPECT_EQ(text(recording->child(0)->text(6)), "Cam1_Merge_0_100_0001.MOV");
    EXPECT_EQ(text(recording->child(1)->text(6)), "Cam1_Part2_100_0001.MP4");
    EXPECT_EQ(text(recording->child(2)->text(6)), "Cam1_Merge_2_100_0001.MOV");
    EXPECT_EQ(recording->checkState(0), Qt::PartiallyChecked);
    // The sequence tree's twins follow, and name themselves with the shot.
    QTreeWidgetItem* seqRecording = top(f.treeVideosSequences, 0)->child(0);
    EXPECT_EQ(text(seqRecording->child(2)->text(6)), "Seq1_Cam1_Merge_2_100_0001.MOV");
    // Merging off: the chapters keep their part names.
    f.checkBoxMergeChapters->click();
    EXPECT_EQ(text(recording->child(0)->text(6)), "Cam1_Part1_100_0001.MP4");

    f.checkBoxSubDirectories->click();
    EXPECT_EQ(text(top(f.treeVideosCameras, 0)->child(1)->text(6)), "Cam1/Cam1_100_0002.MP4");
    EXPECT_EQ(text(recording->text(6)), "Cam1/Cam1_*_100_0001.MP4");
    f.radioButtonSequence->setChecked(true);
    // setChecked does not emit released, so the slot that switches the trees is called directly.
    dialog.on_radioButtonSequence_released();
    EXPECT_TRUE(f.treeVideosCameras->isHidden());
    EXPECT_FALSE(f.treeVideosSequences->isHidden());
    EXPECT_EQ(f.checkBoxSubDirectories->text(), QStringLiteral("Create sequence - based subdirectories"));
    QTreeWidgetItem* seq2 = top(f.treeVideosSequences, 1);
    EXPECT_EQ(text(seq2->child(0)->text(6)), "Seq2/Seq2_Cam1_100_0002.MP4");
    EXPECT_EQ(text(top(f.treeVideosSequences, 0)->child(1)->text(6)), "Seq1/Seq1_Cam2_100_0005.MP4");

    // Editing the shot's row renames everything below it.
    seq2->setText(0, QStringLiteral("Sunset"));
    EXPECT_EQ(text(seq2->child(0)->text(6)), "Sunset/Sunset_Cam1_100_0002.MP4");
    EXPECT_EQ(text(seq2->child(0)->text(0)), "Sunset_Cam1_100_0002.MP4");
    // A camera row cannot be renamed that way; writing its text changes no name.
    top(f.treeVideosCameras, 1)->setText(0, QStringLiteral("Other"));
    EXPECT_EQ(text(top(f.treeVideosCameras, 1)->child(0)->text(0)), "Cam2_100_0005.MP4");
}

TEST_F(ImportDialog, TwinsParentsAndTheContextActions)
{
    UIImportFromConnectedVexans dialog;
    const auto& f = dialog.form();
    QTreeWidgetItem* single = top(f.treeVideosCameras, 0)->child(1);
    // A real click changes the box first and then emits itemClicked, so the test keeps that order.
    single->setCheckState(0, Qt::Checked);
    emit f.treeVideosCameras->itemClicked(single, 0);
    QTreeWidgetItem* twin = dialog.twinOf(single);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->treeWidget(), f.treeVideosSequences);
    EXPECT_EQ(twin->checkState(0), Qt::Checked);
    // Cam1 still has its three-chapter recording unchecked, hence partial. Seq2 holds nothing but
    // the twin and is fully checked, while Seq1 has no checked row.
    EXPECT_EQ(top(f.treeVideosCameras, 0)->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(top(f.treeVideosSequences, 1)->checkState(0), Qt::Checked);
    EXPECT_EQ(top(f.treeVideosSequences, 0)->checkState(0), Qt::Unchecked);
    // A click on another column changes nothing.
    QTreeWidgetItem* other = top(f.treeVideosCameras, 1)->child(0);
    other->setCheckState(0, Qt::Checked);
    emit f.treeVideosCameras->itemClicked(other, 3);
    EXPECT_EQ(dialog.twinOf(other)->checkState(0), Qt::Unchecked);
    // Undone by hand, so that Cam2 is unchecked again before the steps below.
    other->setCheckState(0, Qt::Unchecked);

    // A click beside the box of a partly checked row passes the partial state down.
    emit f.treeVideosCameras->itemClicked(top(f.treeVideosCameras, 0), 0);
    QTreeWidgetItem* recording = top(f.treeVideosCameras, 0)->child(0);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(recording->child(c)->checkState(0), Qt::PartiallyChecked) << c;
    // This file was fully checked before the click, so the partial state overwrites a full check
    // as well, and its twin follows.
    EXPECT_EQ(single->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(twin->checkState(0), Qt::PartiallyChecked);

    // A top row checks everything below it in both views.
    QTreeWidgetItem* seq1 = top(f.treeVideosSequences, 0);
    seq1->setCheckState(0, Qt::Checked);
    emit f.treeVideosSequences->itemClicked(seq1, 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(recording->child(c)->checkState(0), Qt::Checked);
    // Seq1 also holds card 2's file. Its twin is the single row under Cam2, so that camera becomes
    // checked from the other tree.
    EXPECT_EQ(top(f.treeVideosCameras, 1)->checkState(0), Qt::Checked);

    dialog.selectAllAction()->trigger();
    // Eight rows in tree order: two top rows, one recording with three chapters, and two single
    // files. 2 is checked, and 0 below is unchecked.
    EXPECT_EQ(states(f.treeVideosCameras), QVector<int>(8, 2));
    EXPECT_EQ(states(f.treeVideosSequences), QVector<int>(8, 2));
    dialog.deselectAllAction()->trigger();
    EXPECT_EQ(states(f.treeVideosCameras), QVector<int>(8, 0));
    EXPECT_EQ(states(f.treeVideosSequences), QVector<int>(8, 0));
}

TEST_F(ImportDialog, WithoutACardTheLabelsCoverTheTrees)
{
    // Must come before the dialog is constructed, or it would list the two cards from SetUp.
    writeTable({});
    UIImportFromConnectedVexans dialog;
    const auto& f = dialog.form();
    // Shown so that the layout gives the trees their real sizes, which the label sizes are
    // compared with below.
    dialog.show();
    EXPECT_EQ(dialog.media().count(), 0);
    for (int i = 0; i < 2; ++i) {
        QLabel* label = dialog.noCameraLabel(i);
        EXPECT_FALSE(label->isHidden());
        EXPECT_EQ(label->text(), QStringLiteral("No Vexan detected"));
        EXPECT_EQ(label->objectName(), QStringLiteral("biglabel"));
        // The label lies over the tree, and with this attribute mouse events go past it to what is
        // beneath.
        EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_TRUE(label->font().bold());
    }
    EXPECT_EQ(dialog.noCameraLabel(0)->size(), f.treeVideosCameras->size());
    EXPECT_FALSE(f.radioButtonCamera->isEnabled());
    EXPECT_FALSE(f.radioButtonSequence->isEnabled());
    EXPECT_FALSE(f.groupBoxDestination->isEnabled());
    EXPECT_FALSE(f.pushButtonImport->isEnabled());
    EXPECT_FALSE(f.pushButtonCancel->isEnabled());
    EXPECT_EQ(f.treeVideosCameras->topLevelItemCount(), 0);
    // The label has to follow the tree when the dialog changes size, not just match it once at the
    // start.
    dialog.resize(700, 500);
    EXPECT_EQ(dialog.noCameraLabel(0)->size(), f.treeVideosCameras->size());
}
