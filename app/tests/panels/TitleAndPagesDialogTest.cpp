// The panel title bar's button sets and the pages dialog's page rules.

#include "app/tests/panels/PanelsTestSupport.h"

#include "panels/UIAdvancedSplitterDialog.h"

#include "testing/TestSupport.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QScrollArea>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Searches the title's whole child tree by object name and gives null when nothing matches. The
// callers use the result unchecked, so a name passed here must exist in the title.
QToolButton* button(QWidget* title, const char* name)
{
    return title->findChild<QToolButton*>(QString::fromLatin1(name));
}

// Which of split, floating, maximise and close are shown.
std::string buttonSet(QWidget* title)
{
    std::string s;
    // The list order fixes the order of the words in the result. name + 10 skips the ten letters
    // of "toolButton", so "toolButtonSplit" adds "Split". isHidden() is asked rather than
    // isVisible() because it also answers for a title that was not shown on screen.
    for (const char* name : {"toolButtonSplit", "toolButtonFloating", "toolButtonMaximize", "toolButtonClose"})
        if (!button(title, name)->isHidden())
            s += std::string(s.empty() ? "" : " ") + (name + 10);
    return s;
}

// One splitter holding an ordinary panel and a dialog with two pages, built anew by each dialog
// test. Only the splitter has an owning pointer here; the panel and both pages are handed to it in
// the constructor and are not deleted by this struct.
struct PagesArea
{
    std::unique_ptr<UIAdvancedSplitter> splitter = std::make_unique<UIAdvancedSplitter>();
    QWidget* panel = makePanel(QStringLiteral("Preview"));
    // Built without naming buttons, so it takes the page's default set, in which the tests find
    // Apply, RestoreDefaults and Cancel. Page b asks for Ok and Cancel instead, which makes a
    // button swap visible.
    RecordingPage* a = new RecordingPage(QStringLiteral("Stitch"));
    RecordingPage* b = new RecordingPage(QStringLiteral("Render"), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    UIAdvancedSplitterDialog* dialog = nullptr;

    PagesArea()
    {
        splitter->addPanel(panel);
        // The first page of the list is the one on screen afterwards, so tests start on a. The
        // dialog can be fetched only after this call, which is why it starts as null.
        splitter->setDialogPages({a, b});
        dialog = splitter->pagesDialog();
        splitter->resize(900, 400);
        splitter->show();
        // What the page commands counted while the area was built is of no interest.
        a->rejects = b->rejects = 0;
    }
    QDialogButtonBox* box() const { return dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")); }
    // Looked up again at each call because the buttons change with the page on screen. The result
    // is null when the current page's set lacks that button, and the tests use this to prove a
    // button is absent.
    QPushButton* boxButton(QDialogButtonBox::StandardButton which) const { return box()->button(which); }
    // Each page sits inside a scroll area in the stack, so the page on screen is reached through
    // the current scroll area's widget. If the current entry is no scroll area the result is null,
    // and a comparison with a page then fails instead of crashing.
    ZuiWidgetSettings* shown() const
    {
        auto* area = qobject_cast<QScrollArea*>(
            dialog->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget());
        return area ? qobject_cast<ZuiWidgetSettings*>(area->widget()) : nullptr;
    }
};

} // namespace

TEST(PanelTitle, FormAndButtonSets)
{
    zuiInitialize();
    // The title stands alone, without a splitter or panel, so what is checked here comes from its
    // own docked flag and button rules.
    UIAdvancedSplitterTitle title;
    EXPECT_EQ(title.objectName(), QStringLiteral("UIAdvancedSplitterTitle"));
    EXPECT_EQ(title.size(), QSize(264, 19));
    auto* label = title.findChild<QLabel*>(QStringLiteral("labelTitle"));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->font().bold());
    EXPECT_TRUE(title.isDocked());
    EXPECT_EQ(buttonSet(&title), "Floating Maximize Close");
    EXPECT_TRUE(button(&title, "toolButtonMenu")->isHidden());
    for (const char* name : {"toolButtonMenu", "toolButtonSplit", "toolButtonFloating", "toolButtonMaximize",
                             "toolButtonClose"}) {
        EXPECT_FALSE(button(&title, name)->icon().isNull()) << name;
        EXPECT_EQ(button(&title, name)->iconSize(), QSize(13, 13)) << name;
    }

    QSignalSpy modes(&title, &UIAdvancedSplitterTitle::splittedModeChanged);
    title.setDocked(true); // unchanged: nothing
    EXPECT_EQ(modes.count(), 0);
    // The flag now really changes, so the signal comes once with the new value. takeFirst() below
    // also empties the spy.
    title.setDocked(false);
    EXPECT_EQ(buttonSet(&title), "Split");
    ASSERT_EQ(modes.count(), 1);
    EXPECT_EQ(modes.takeFirst().at(0).toBool(), false);
    // Called while floating, when the maximise button is hidden anyway. Its effect shows only
    // after docking again: the set is "Floating Close" where it was "Floating Maximize Close"
    // before, so the ban outlives a mode change.
    title.disableMaximize();
    title.setDocked(true);
    EXPECT_EQ(buttonSet(&title), "Floating Close");

    QWidget panel;
    panel.setWindowTitle(QStringLiteral("Input videos"));
    // The label takes its text from the panel's window title, which therefore has to be set before
    // this call for the check below.
    title.setPanel(&panel);
    EXPECT_EQ(label->text(), QStringLiteral("Input videos"));
}

TEST(PanelTitle, ButtonsMoveThePanelAndTheMenuPopsUnderItsButton)
{
    UIAdvancedSplitter splitter;
    QWidget* panel = makePanel(QStringLiteral("Preview"));
    splitter.addPanel(panel);
    splitter.show();
    // The title is looked up below the panel, not below the splitter, so addPanel() must have
    // placed one there.
    auto* title = panel->findChild<UIAdvancedSplitterTitle*>();
    // Each click must reach the splitter and change the panel's mode, and the new mode must come
    // back to the title and change its buttons: floating leaves only "Split", which docks the
    // panel again.
    QTest::mouseClick(button(title, "toolButtonFloating"), Qt::LeftButton);
    EXPECT_EQ(splitter.panelMode(panel), UIAdvancedSplitter::PanelFloating);
    EXPECT_EQ(buttonSet(title), "Split");
    QTest::mouseClick(button(title, "toolButtonSplit"), Qt::LeftButton);
    EXPECT_EQ(splitter.panelMode(panel), UIAdvancedSplitter::PanelDocked);
    QTest::mouseClick(button(title, "toolButtonMaximize"), Qt::LeftButton);
    EXPECT_EQ(splitter.panelMode(panel), UIAdvancedSplitter::PanelMaximized);
    // Docked by code after maximising, so that the close button is clicked from the docked state.
    splitter.setPanelMode(panel, UIAdvancedSplitter::PanelDocked);
    QTest::mouseClick(button(title, "toolButtonClose"), Qt::LeftButton);
    EXPECT_EQ(splitter.panelMode(panel), UIAdvancedSplitter::PanelHidden);
    // Closing only hid the panel: the same widget is shown again and its title is used further
    // below.
    splitter.showWidget(panel, true);
    runDeferredDeletes();

    QMenu menu;
    menu.addAction(QStringLiteral("One"));
    title->setMenu(&menu);
    QToolButton* menuButton = button(title, "toolButtonMenu");
    EXPECT_FALSE(menuButton->isHidden());
    splitter.setPanelMode(panel, UIAdvancedSplitter::PanelDocked);
    // The test goes on while the menu is open, so the click must pop the menu up without waiting
    // for it to close. A blocking exec() would hold the test here.
    QTest::mouseClick(menuButton, Qt::LeftButton);
    EXPECT_TRUE(menu.isVisible());
    // The menu's top left corner lies on the button's bottom left corner, in screen coordinates.
    EXPECT_EQ(menu.pos(), menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    menu.hide();
}

TEST(PagesDialog, FormAndPages)
{
    PagesArea p;
    EXPECT_EQ(p.dialog->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(p.dialog->objectName(), QStringLiteral("splittedWidget"));
    EXPECT_EQ(p.dialog->maximumWidth(), p.dialog->sizeHint().width()); // fixed while docked
    EXPECT_EQ(buttonSet(p.dialog->title()), "Floating Close"); // never maximise
    // The first page given is shown at the start, and its menu action and the title's text agree
    // with it.
    EXPECT_EQ(p.shown(), p.a);
    EXPECT_TRUE(p.dialog->pageAction(p.a)->isChecked());
    EXPECT_EQ(p.dialog->title()->findChild<QLabel*>(QStringLiteral("labelTitle"))->text(), QStringLiteral("Stitch"));
    ASSERT_TRUE(p.boxButton(QDialogButtonBox::Apply));
    ASSERT_TRUE(p.boxButton(QDialogButtonBox::RestoreDefaults));

    // Floating the dialog lifts the width limits and gives a window without maximise.
    QTest::mouseClick(button(p.dialog->title(), "toolButtonFloating"), Qt::LeftButton);
    EXPECT_EQ(p.splitter->panelMode(p.dialog), UIAdvancedSplitter::PanelFloating);
    // A minimum of 0 and a maximum of QWIDGETSIZE_MAX are Qt's values for "no limit", so the user
    // can resize the floating dialog freely.
    EXPECT_EQ(p.dialog->minimumWidth(), 0);
    EXPECT_EQ(p.dialog->maximumWidth(), QWIDGETSIZE_MAX);
    // Asked for after the click, since this is the window that the floating mode gives the dialog.
    QMainWindow* window = p.splitter->panelInfo(p.dialog)->window;
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->geometry().size(), p.dialog->sizeHint());
    EXPECT_EQ(buttonSet(p.dialog->title()), "Split");
    window->grab().save(ztest::reviewPath("panels-pages-dialog.png"));
    p.splitter->setPanelMode(p.dialog, UIAdvancedSplitter::PanelDocked);
    // Docking puts the width limit back, so the two modes can be changed in turn without the limit
    // getting lost.
    EXPECT_EQ(p.dialog->maximumWidth(), p.dialog->sizeHint().width());
}

TEST(PagesDialog, SwitchingRejectsThePageLeftAndSwapsTheButtons)
{
    PagesArea p;
    // Passing a page instead of the dialog selects that page in the dialog.
    p.splitter->showWidget(p.b, true);
    EXPECT_EQ(p.shown(), p.b);
    // Exactly one reject for the page left, as the area's constructor set the counters to 0.
    // Unapplied edits of a page are thus dropped when the user moves on.
    EXPECT_EQ(p.a->rejects, 1);
    EXPECT_TRUE(p.boxButton(QDialogButtonBox::Ok));
    EXPECT_FALSE(p.boxButton(QDialogButtonBox::Apply));
    EXPECT_TRUE(p.dialog->pageAction(p.b)->isChecked());
    EXPECT_FALSE(p.dialog->pageAction(p.a)->isChecked());

    // The page shown chosen again from the menu: nothing happens, the page keeps its edits.
    const int before = p.b->rejects;
    // The count is compared with a value taken just before, because showing b may itself have
    // rejected it. A second reject here would throw away what the user typed.
    p.dialog->pageAction(p.b)->trigger();
    EXPECT_EQ(p.b->rejects, before);
    p.dialog->pageAction(p.a)->trigger();
    EXPECT_EQ(p.shown(), p.a);
    // Leaving through the menu action rejects the page just as showWidget() does.
    EXPECT_EQ(p.b->rejects, before + 1);
}

TEST(PagesDialog, ApplyOkCancelAndRestore)
{
    PagesArea p;
    // Apply accepts the page but leaves the dialog docked, unlike Ok further below, which hides it
    // after a successful accept.
    QTest::mouseClick(p.boxButton(QDialogButtonBox::Apply), Qt::LeftButton);
    EXPECT_EQ(p.a->accepts, 1);
    EXPECT_EQ(p.splitter->panelMode(p.dialog), UIAdvancedSplitter::PanelDocked);
    QTest::mouseClick(p.boxButton(QDialogButtonBox::RestoreDefaults), Qt::LeftButton);
    EXPECT_EQ(p.a->restores, 1);
    // Cancel on this page only rejects its edits. The dialog stays docked, so the user sees the
    // stored values again.
    QTest::mouseClick(p.boxButton(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(p.a->rejects, 1);
    EXPECT_EQ(p.splitter->panelMode(p.dialog), UIAdvancedSplitter::PanelDocked);

    p.splitter->showWidget(p.b, true);
    p.b->acceptResult = false; // a page refusing its values keeps them on screen
    int rejects = p.b->rejects;
    QTest::mouseClick(p.boxButton(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(p.b->accepts, 1);
    // The refused accept must not be followed by a reject, which would replace the values the user
    // still has to correct.
    EXPECT_EQ(p.b->rejects, rejects);
    EXPECT_EQ(p.splitter->panelMode(p.dialog), UIAdvancedSplitter::PanelDocked);

    p.b->acceptResult = true;
    QTest::mouseClick(p.boxButton(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(p.b->accepts, 2);
    EXPECT_EQ(p.splitter->panelMode(p.dialog), UIAdvancedSplitter::PanelHidden);
    EXPECT_EQ(p.b->rejects, rejects + 1); // hiding shows the stored values again

    // Showing again drops unapplied edits as well.
    rejects = p.b->rejects;
    p.splitter->showWidget(p.b, true);
    // A lower bound is enough: showing may reject more than once, but at least one reject is
    // needed so that old edits do not come back.
    EXPECT_GE(p.b->rejects, rejects + 1);
    EXPECT_EQ(p.splitter->panelMode(p.dialog), UIAdvancedSplitter::PanelDocked);
}

TEST(PagesDialog, ApplyBorderFollowsThePagesDirtyState)
{
    PagesArea p;
    // This pointer is used only while page a stays on screen. After the page switches the button
    // is looked up afresh.
    QPushButton* apply = p.boxButton(QDialogButtonBox::Apply);
    ASSERT_TRUE(apply);
    p.a->setDirty(true);
    EXPECT_EQ(apply->styleSheet(), QStringLiteral("border-color:rgb(30,144,255)"));
    p.a->setDirty(false);
    EXPECT_TRUE(apply->styleSheet().isEmpty());
    // Left dirty on purpose, so that the plain style at the end can come only from the page
    // switch.
    p.a->setDirty(true);
    // A page switch clears it; coming back starts plain.
    p.splitter->showWidget(p.b, true);
    p.splitter->showWidget(p.a, true);
    EXPECT_TRUE(p.boxButton(QDialogButtonBox::Apply)->styleSheet().isEmpty());
}
