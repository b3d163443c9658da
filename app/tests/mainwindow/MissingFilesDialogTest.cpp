// The missing-files dialog over real files in a temporary folder: the icons and the OK button
// follow the rows, locating one input searches its folder for the others, and the relocation map.

#include "mainwindow/UIMissingFiles.h"

#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"

#include "testing/TestSupport.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Checks the missing-files dialog against files created under a fresh temporary folder. Each test
// passes in a list of stored paths, then edits a row's text or clicks its button, as a user would.
// It then reads back what follows from that: the row icons, the texts of the other rows, the OK
// button and the relocation map. Rows are judged through the table itself, so the icon pictures
// must load before a result means anything.
class MissingFilesDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        zuiInitialize();
    }
    // The browsing test installs a handler that captures its own local variables by reference.
    // Clearing it here keeps a later dialog from calling into variables that are gone.
    void TearDown() override { zui::setFileDialogHandler({}); }

    // Builds a path without creating anything, so it serves for inputs that must be missing;
    // touch() is the counterpart that makes the file and its folders.
    QString path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }
    QString touch(const QString& relative) const
    {
        const QString p = path(relative);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return QFileInfo(p).absoluteFilePath();
    }
    // QIcon has no equality operator, so icons are compared as images rendered at one fixed size.
    static QImage iconImage(const QIcon& icon) { return icon.pixmap(24, 24).toImage(); }
    static QImage pictureOf(const QString& name) { return iconImage(QIcon(name)); }
    // Per row: whether the row shows the found icon.
    static QList<bool> found(const UIMissingFiles& d)
    {
        const QImage on = pictureOf(QStringLiteral("UI:check_on.png"));
        QList<bool> rows;
        for (int r = 0; r < d.table()->rowCount(); ++r)
            rows << (iconImage(d.table()->item(r, 0)->data(Qt::DecorationRole).value<QIcon>()) == on);
        return rows;
    }
    static QString text(const UIMissingFiles& d, int row) { return d.table()->item(row, 0)->text(); }
    static bool okEnabled(const UIMissingFiles& d) { return d.buttons()->button(QDialogButtonBox::Ok)->isEnabled(); }

    QTemporaryDir dir;
};

TEST_F(MissingFilesDialogTest, FormAndStartingState)
{
    const QImage on = pictureOf(QStringLiteral("UI:check_on.png"));
    const QImage off = pictureOf(QStringLiteral("UI:check_off.png"));
    // found() compares pixels with the check_on picture. If both pictures failed to load they
    // would be equal null images and a row without an icon would count as found, so loading and
    // difference are asserted first.
    ASSERT_FALSE(on.isNull());
    ASSERT_FALSE(off.isNull());
    ASSERT_NE(on, off);

    const QString back = touch(QStringLiteral("a/back.mp4"));
    UIMissingFiles d({path(QStringLiteral("a/gone.mp4")), back}, path(QStringLiteral("p/trip.vvpj")));
    EXPECT_EQ(d.objectName(), QStringLiteral("UIMissingFiles"));
    EXPECT_EQ(d.size(), QSize(600, 300));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Missing files"));
    QTableWidget* t = d.table();
    EXPECT_EQ(t->columnCount(), 2);
    EXPECT_FALSE(t->horizontalHeader()->isVisible());
    EXPECT_FALSE(t->showGrid());
    EXPECT_EQ(t->verticalHeader()->defaultSectionSize(), 20);
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(1), QHeaderView::ResizeToContents);
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_TRUE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
    auto* explore = qobject_cast<QPushButton*>(t->cellWidget(1, 1));
    ASSERT_TRUE(explore);
    EXPECT_EQ(explore->text(), QStringLiteral("..."));
    // An input that is back already shows found; one missing keeps OK off.
    EXPECT_EQ(found(d), QList<bool>({false, true}));
    EXPECT_FALSE(okEnabled(d));

    // With the single input present nothing is left to locate, so OK is enabled from the start; an
    // empty project path is accepted too.
    UIMissingFiles all({back}, QString());
    EXPECT_TRUE(okEnabled(all));
}

TEST_F(MissingFilesDialogTest, LocatingOneSearchesItsFolderForTheSameNames)
{
    const QString bx = touch(QStringLiteral("b/x.mp4"));
    const QString by = touch(QStringLiteral("b/y.mp4"));
    touch(QStringLiteral("b/x2.mp4"));
    const QStringList missing{path(QStringLiteral("a/x.mp4")), path(QStringLiteral("a/y.mp4")), path(QStringLiteral("a/z.mp4"))};

    {
        UIMissingFiles d(missing, QString());
        // setText() makes the table emit its change signal, so the dialog reacts as to a typed
        // edit. Row 0 stored a/x.mp4 and now names b/x.mp4, the same file name, so folder b is
        // searched: y.mp4 is there and row 1 takes it, z.mp4 is not and row 2 keeps its text.
        d.table()->item(0, 0)->setText(bx);
        EXPECT_EQ(found(d), QList<bool>({true, true, false}));
        EXPECT_EQ(text(d, 1), by);
        EXPECT_EQ(text(d, 2), missing[2]);
        EXPECT_FALSE(okEnabled(d));

        // A found row edited to a path that does not exist turns off again.
        d.table()->item(1, 0)->setText(path(QStringLiteral("nowhere/y.mp4")));
        EXPECT_EQ(found(d), QList<bool>({true, false, false}));

        // The map has every row, also those unchanged.
        const QMap<QString, QString> map = d.relocatedFiles();
        EXPECT_EQ(map.size(), 3);
        EXPECT_EQ(map.value(missing[0]), bx);
        EXPECT_EQ(map.value(missing[2]), missing[2]);
    }
    {
        // Another file name: only that row is found, no folder is searched.
        UIMissingFiles d(missing, QString());
        // x2.mp4 exists, so row 0 turns on, but its name differs from the stored x.mp4. That says
        // nothing about where the other inputs went, so row 1 stays missing although b/y.mp4
        // exists.
        d.table()->item(0, 0)->setText(path(QStringLiteral("b/x2.mp4")));
        EXPECT_EQ(found(d), QList<bool>({true, false, false}));
        EXPECT_EQ(text(d, 1), missing[1]);
    }
    {
        // A folder is not a file, even under the stored name.
        QDir().mkpath(path(QStringLiteral("c/x.mp4")));
        UIMissingFiles d({missing[0]}, QString());
        d.table()->item(0, 0)->setText(path(QStringLiteral("c/x.mp4")));
        EXPECT_EQ(found(d), QList<bool>({false}));
        EXPECT_FALSE(okEnabled(d));
    }
    {
        // All found: OK enabled.
        UIMissingFiles d(missing.mid(0, 2), QString());
        d.table()->item(0, 0)->setText(bx);
        EXPECT_TRUE(okEnabled(d));
    }
}

TEST_F(MissingFilesDialogTest, RepeatedClipNamesAreNeverGivenOneFile)
{
    const QString located = touch(QStringLiteral("copy/VEXN0001.MP4"));
    const QStringList missing{path(QStringLiteral("card1/VEXN0001.MP4")), path(QStringLiteral("card2/VEXN0001.MP4"))};
    UIMissingFiles d(missing, QString());
    // Both rows stored the name VEXN0001.MP4 from different folders, so the search in copy finds
    // the file just given to row 0. Handing it to row 1 as well would make two different clips
    // point at one file, so row 1 stays missing.
    d.table()->item(0, 0)->setText(located);
    EXPECT_EQ(found(d), QList<bool>({true, false}));
    EXPECT_EQ(text(d, 1), missing[1]);
    EXPECT_FALSE(okEnabled(d));

    // A later row with the same stored path wins in the map.
    UIMissingFiles twice({missing[0], missing[0]}, QString());
    // With the table's signals blocked the dialog does not react to the edit, so just row 1
    // changes. Row 0 still maps the stored path to itself, row 1 maps it to the located file, and
    // the single entry left is row 1's.
    twice.table()->blockSignals(true);
    twice.table()->item(1, 0)->setText(located);
    EXPECT_EQ(twice.relocatedFiles(), (QMap<QString, QString>{{missing[0], located}}));
}

TEST_F(MissingFilesDialogTest, BrowsingAsksInTheProjectFolderAndSearchesThere)
{
    const QString bx = touch(QStringLiteral("b/x.mp4"));
    const QString by = touch(QStringLiteral("b/y.mp4"));
    const QString projectFile = touch(QStringLiteral("projects/trip.vvpj"));
    const QStringList missing{path(QStringLiteral("a/x.mp4")), path(QStringLiteral("a/y.mp4"))};
    UIMissingFiles d(missing, projectFile);

    zui::FileDialogRequest asked;
    QString answer;
    // The handler reads answer by reference at each click: an empty string stands for a cancelled
    // dialog, and assigning it later makes the next click choose a file.
    zui::setFileDialogHandler([&](const zui::FileDialogRequest& r) {
        asked = r;
        return answer;
    });
    auto* explore = qobject_cast<QPushButton*>(d.table()->cellWidget(1, 1));
    ASSERT_TRUE(explore);
    // Cancelled: nothing changes.
    QTest::mouseClick(explore, Qt::LeftButton);
    EXPECT_EQ(asked.caption, QStringLiteral("Locate missing file:") + missing[1]);
    // The dialog opens in the project's folder rather than in the input's stored folder a, which
    // does not exist in this test.
    EXPECT_EQ(asked.directory, QFileInfo(projectFile).absolutePath());
    EXPECT_EQ(asked.filter, QStringLiteral("All files (*.*)"));
    EXPECT_EQ(asked.parent, &d);
    EXPECT_EQ(text(d, 1), missing[1]);

    answer = by;
    QTest::mouseClick(explore, Qt::LeftButton);
    EXPECT_EQ(text(d, 1), by);
    // The search also reaches rows above the one located: choosing b/y.mp4 for row 1 fills row 0
    // with b/x.mp4.
    EXPECT_EQ(text(d, 0), bx);
    EXPECT_TRUE(okEnabled(d));

    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Row 0 is made missing again so that the saved picture shows both icons.
    d.table()->item(0, 0)->setText(path(QStringLiteral("lost/x.mp4")));
    EXPECT_TRUE(d.grab().save(ztest::reviewPath(QStringLiteral("missing-files-dialog.png"))));
}

} // namespace
