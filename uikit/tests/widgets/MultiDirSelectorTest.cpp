/*
 * Exercises a table that edits a list of folders, with an empty last row for adding another.
 * Message boxes and folder dialogs are replaced by handlers that record the request and return a
 * prepared reply, so a test can answer Ok or Cancel without a window. Edits go through a helper
 * that sets a row's text and reports the end of editing; the tests then compare the folder list,
 * the rows, the questions asked and the disk. A temporary directory supplies folders that really
 * exist or really don't.
 */
#include "widgets/ZuiTableWidgetMultiDirSelector.h"

#include "ZuiDialogSeam.h"
#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class MultiDirSelector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureUiKitResources();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // missing directory.
        ASSERT_TRUE(dir.isValid());
        existing = dir.filePath(QStringLiteral("existing"));
        ASSERT_TRUE(QDir().mkpath(existing));
        zui::setMessageBoxHandler([this](const zui::MessageBoxRequest& r) {
            asked.append(r);
            return answer;
        });
        zui::setFileDialogHandler([this](const zui::FileDialogRequest& r) {
            browsed.append(r);
            return chosen;
        });
    }
    void TearDown() override
    {
        // Both handlers capture this fixture and must not outlive it.
        zui::setMessageBoxHandler(nullptr);
        zui::setFileDialogHandler(nullptr);
    }
    // Ends an edit as Enter or a loss of focus would. Clearing a folder row removes it, so callers
    // look up rowEdit() again afterwards instead of keeping the pointer.
    void finish(int row, const QString& text)
    {
        table.rowEdit(row)->setText(text);
        // setText() doesn't emit editingFinished, so the signal is raised by hand.
        emit table.rowEdit(row)->editingFinished();
    }
    // Takes the text of each row, the empty adding row included, whereas dirs() leaves that row
    // out.
    QStringList rowTexts()
    {
        QStringList t;
        for (int r = 0; r < table.rowCount(); ++r)
            t << table.rowEdit(r)->text();
        return t;
    }

    QTemporaryDir dir;
    QString existing;
    // Refusal is the default; a test that wants folders created switches this to Ok.
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    // Empty stands for a cancelled folder dialog.
    QString chosen;
    QList<zui::MessageBoxRequest> asked;
    QList<zui::FileDialogRequest> browsed;
    ZuiTableWidgetMultiDirSelector table;
};

} // namespace

TEST_F(MultiDirSelector, FreshTableHasOneAddingRow)
{
    EXPECT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.columnCount(), 2);
    EXPECT_TRUE(table.dirs().isEmpty());
    EXPECT_TRUE(table.horizontalHeader()->isHidden());
    EXPECT_TRUE(table.verticalHeader()->isHidden());
    EXPECT_EQ(table.rowButton(0)->text(), QStringLiteral("..."));
    table.resize(300, 200);
    table.show();
    // The button column keeps 40 pixels and the edit column takes what the viewport has left, so
    // no horizontal gap remains.
    EXPECT_EQ(table.columnWidth(1), 40);
    EXPECT_EQ(table.columnWidth(0), table.viewport()->width() - 40);

    // setDirs() takes folders as given, without asking about missing ones: three folders and the
    // adding row make four rows.
    table.setDirs({QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")});
    EXPECT_EQ(table.rowCount(), 4);
    EXPECT_EQ(table.dirs(), (QStringList{"/a", "/b", "/c"}));
    EXPECT_EQ(rowTexts(), (QStringList{"/a", "/b", "/c", ""}));
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(MultiDirSelector, AddingRowTakesExistingFoldersAndAsksForMissingOnes)
{
    finish(0, existing);
    EXPECT_EQ(table.dirs(), QStringList{existing});
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_TRUE(asked.isEmpty());

    const QString missing = dir.filePath(QStringLiteral("missing"));
    // The first edit turned row 0 into a folder row and appended a new adding row, which is now
    // row 1.
    finish(1, missing);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, QStringLiteral("Folder"));
    EXPECT_EQ(asked[0].text, QLatin1Char('"') + missing + QStringLiteral("\" doesn't exist. Create it?"));
    EXPECT_EQ(asked[0].icon, QMessageBox::Warning);
    EXPECT_EQ(asked[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(asked[0].defaultButton, QMessageBox::NoButton);
    // On Cancel the adding row is emptied, no row is appended and nothing is created on disk.
    EXPECT_EQ(table.rowEdit(1)->text(), QString());
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_FALSE(QFileInfo::exists(missing));

    finish(1, QString());
    EXPECT_EQ(asked.size(), 1) << "an empty adding row asks nothing";
}

TEST_F(MultiDirSelector, EditingRowsRemovesOrCreates)
{
    const QString b = dir.filePath(QStringLiteral("b")), c = dir.filePath(QStringLiteral("c"));
    table.setDirs({existing, b, c});
    // Clearing a folder row deletes it: three folders and the adding row were four rows, and three
    // remain.
    finish(1, QString());
    EXPECT_EQ(table.dirs(), (QStringList{existing, c}));
    EXPECT_EQ(table.rowCount(), 3);

    // Three levels are missing here, so creating the folder has to create its parents too.
    const QString deep = dir.filePath(QStringLiteral("x/y/z"));
    finish(0, deep);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(table.rowEdit(0)->text(), existing) << "Cancel gives the row its folder back";
    EXPECT_EQ(table.dirs(), (QStringList{existing, c}));

    answer = QMessageBox::Ok;
    // The same edit is now accepted, which brings the questions to two. The missing folder in row
    // 1 isn't asked about, since the check covers the edited row.
    finish(0, deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_EQ(table.dirs(), (QStringList{deep, c}));

    finish(0, deep);
    EXPECT_EQ(asked.size(), 2) << "an unchanged row asks nothing";
}

TEST_F(MultiDirSelector, ValidateStopsAtTheFirstRefusal)
{
    const QString m1 = dir.filePath(QStringLiteral("m1")), m2 = dir.filePath(QStringLiteral("m2"));
    table.setDirs({existing, m1, m2});
    // The existing folder passes, m1 is asked about and refused, and m2 is not reached: one
    // question.
    EXPECT_FALSE(table.validateDirs());
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].text.contains(m1));

    answer = QMessageBox::Ok;
    // The second run starts over and asks about m1 and m2, so the total is 1 + 2 = 3.
    EXPECT_TRUE(table.validateDirs());
    EXPECT_EQ(asked.size(), 3);
    EXPECT_TRUE(QFileInfo(m2).isDir());
}

TEST_F(MultiDirSelector, ForbiddenCharactersCannotBeTyped)
{
    table.show();
    QLineEdit* edit = table.rowEdit(0);
    // Typing sends key events, so input restrictions apply that setText() would pass by. The six
    // characters ? * " < > | are dropped and the seven letters stay.
    QTest::keyClicks(edit, QStringLiteral("a?b*c\"d<e>f|g"));
    EXPECT_EQ(edit->text(), QStringLiteral("abcdefg"));
}

TEST_F(MultiDirSelector, BrowseFillsTheRowAndCancelChangesNothing)
{
    // `chosen` is still empty, so this click is a cancelled dialog and must leave the single row
    // alone.
    table.rowButton(0)->click();
    ASSERT_EQ(browsed.size(), 1);
    EXPECT_EQ(browsed[0].kind, zui::FileDialogKind::ExistingDirectory);
    EXPECT_EQ(browsed[0].caption, QStringLiteral("Choose a folder"));
    EXPECT_TRUE(browsed[0].directory.isEmpty());
    EXPECT_TRUE(browsed[0].options.testFlag(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(table.rowCount(), 1);

    chosen = existing;
    table.rowButton(0)->click();
    // A picked folder that exists is taken over like a typed one: it joins the list and a new
    // adding row follows.
    EXPECT_EQ(table.dirs(), QStringList{existing});
    EXPECT_EQ(table.rowCount(), 2);
}

TEST_F(MultiDirSelector, PictureForReview)
{
    table.setDirs({existing, QStringLiteral("/var/tmp/zevra-swap")});
    table.resize(420, 120);
    table.show();
    // The picture's content isn't compared; the check is that it could be rendered and written.
    EXPECT_TRUE(table.grab().save(ztest::reviewPath(QStringLiteral("multi_dir_selector.png"))));
}
