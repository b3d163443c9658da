/*
 * Checks that a tool window and its toggle action stay in step in both directions: showing,
 * hiding, closing and retitling the window update the action, and triggering the action shows or
 * closes the window. Further cases cover key presses, the closing of the parent, and the form of
 * the help window, whose child widgets are found by object name.
 */
#include "widgets/ZuiWidgetTool.h"

#include "uikit/tests/UiKitTestSupport.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

TEST(ToolWindow, ActionFollowsVisibilityTitleAndIcon)
{
    QWidget owner;
    ZuiWidgetTool tool(&owner, Qt::Tool);
    QAction* action = tool.toggleAction();
    EXPECT_TRUE(action->isCheckable());
    tool.setWindowTitle(QStringLiteral("Levels"));
    EXPECT_EQ(action->text(), QStringLiteral("Levels"));
    QPixmap pm(8, 8);
    pm.fill(Qt::red);
    tool.setWindowIcon(QIcon(pm));
    EXPECT_FALSE(action->icon().isNull());

    tool.show();
    EXPECT_TRUE(action->isChecked());
    tool.hide();
    EXPECT_FALSE(action->isChecked());

    tool.show();
    // The minimised state has to be set before hide(), since a plain hide() unchecks the action.
    tool.setWindowState(Qt::WindowMinimized);
    tool.hide();
    EXPECT_TRUE(action->isChecked()) << "a minimised window stays checked";
    tool.setWindowState(Qt::WindowNoState);
}

TEST(ToolWindow, ActionShowsAndClosesAndCloseUnchecks)
{
    ZuiWidgetTool tool(nullptr, Qt::Tool);
    QAction* action = tool.toggleAction();
    QSignalSpy triggered(action, &QAction::triggered);
    action->trigger();
    EXPECT_TRUE(tool.isVisible());
    EXPECT_TRUE(action->isChecked());
    action->trigger();
    EXPECT_FALSE(tool.isVisible());
    EXPECT_FALSE(action->isChecked());

    tool.show();
    // Forgets the two triggers above, so that the count below belongs to close() alone.
    triggered.clear();
    tool.close();
    EXPECT_FALSE(tool.isVisible());
    EXPECT_FALSE(action->isChecked());
    // close() has to report through the action's triggered signal, once and with checked = false,
    // so code listening to the action also learns of a window closed directly.
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_FALSE(triggered[0][0].toBool());
}

TEST(ToolWindow, EscapeClosesOtherKeysAreConsumedParentCloseCloses)
{
    QWidget owner;
    owner.show();
    ZuiWidgetTool tool(&owner, Qt::Tool);
    tool.show();
    QTest::keyClick(&tool, Qt::Key_A);
    EXPECT_TRUE(tool.isVisible());
    QTest::keyClick(&tool, Qt::Key_Escape);
    EXPECT_FALSE(tool.isVisible());

    tool.show();
    owner.close();
    EXPECT_FALSE(tool.isVisible());
    EXPECT_FALSE(tool.toggleAction()->isChecked());
}

TEST(ToolWindow, HelpWindowForm)
{
    ZuiWidgetToolHelp help;
    EXPECT_EQ(help.windowTitle(), QStringLiteral("UIHelp"));
    EXPECT_EQ(help.objectName(), QStringLiteral("ZuiWidgetToolHelp"));
    EXPECT_EQ(help.size(), QSize(339, 103));
    EXPECT_EQ(help.focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(help.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The window type is a value within a mask and not a single bit, so it is compared after
    // masking, while the hint above can be tested as a flag.
    EXPECT_EQ(help.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    auto* title = help.findChild<QLabel*>(QStringLiteral("labelTitle"));
    auto* text = help.findChild<QLabel*>(QStringLiteral("labelHelp"));
    EXPECT_EQ(title->text(), QStringLiteral("Title"));
    EXPECT_TRUE(text->text().isEmpty());
    EXPECT_TRUE(text->openExternalLinks());
    help.setTitle(QStringLiteral("Bit depth"));
    help.setHelpText(QStringLiteral("<b>16 bits</b> keeps more detail."));
    EXPECT_EQ(title->text(), QStringLiteral("Bit depth"));
    EXPECT_EQ(text->text(), QStringLiteral("<b>16 bits</b> keeps more detail."));
    help.show();
    help.findChild<QDialogButtonBox*>(QStringLiteral("dialogButtonBox"))->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(help.isVisible());
}
