// The dockable panel framework on the offscreen platform: modes, docked sizes, floating
// windows, the placeholder, and the saved layout.

#include "app/tests/panels/PanelsTestSupport.h"

#include "panels/UIAdvancedSplitterDialog.h"

#include "testing/TestSupport.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using Mode = UIAdvancedSplitter::PanelMode;

// Exercises the panel splitter through its public calls and checks three things together: the mode
// it reports, the record it keeps for each panel, and the real widgets and windows. Most tests
// start from an Area with three docked panels, then float, hide, maximise or drag, and compare
// sizes with those measured at the start. This subclass opens up the protected QSplitter call that
// moves a handle, so a drag needs no mouse events. Windows go away through deferred deletion, so
// tests run the pending deletes before checking that one is gone.
class TestSplitter : public UIAdvancedSplitter
{
public:
    using QSplitter::moveSplitter; // what dragging a handle does
};

// A shown splitter with three panels, and the sizes it had once settled. Tests compare against
// initial rather than the requested numbers, because QSplitter fits a request to the room it has.
struct Area
{
    std::unique_ptr<TestSplitter> splitter = std::make_unique<TestSplitter>();
    QWidget* panels[3];

    Area()
    {
        splitter->resize(906, 300);
        for (int i = 0; i < 3; ++i) {
            panels[i] = makePanel(QStringLiteral("Panel %1").arg(i));
            splitter->addPanel(panels[i]);
        }
        splitter->show();
        // The request adds up to 900 of the 906 pixels, leaving the rest for the handles.
        splitter->setSizes({300, 200, 400});
        // setSizes() does not emit splitterMoved, so the slot is called by hand. Without it the
        // records would not have taken over these sizes.
        splitter->onSplitterMoved(0, 0); // as after dragging the handles there
        initial = splitter->sizes();
    }
    QList<int> initial;
    // A panel that is in a window has index -1 here, and value() then gives 0 instead of reading
    // out of range.
    int size(int i) const { return splitter->sizes().value(splitter->indexOf(panels[i])); }
    QMainWindow* window(int i) const { return splitter->panelInfo(panels[i])->window; }
};

QRect screenRect()
{
    return QGuiApplication::primaryScreen()->geometry();
}

} // namespace

TEST(AdvancedSplitter, RegistrationValues)
{
    UIAdvancedSplitter splitter;
    QWidget* panel = makePanel(QStringLiteral("One"));
    auto* bar = panel->findChild<UIAdvancedSplitterTitle*>();
    splitter.addPanel(panel);
    EXPECT_EQ(panel->objectName(), QStringLiteral("splittedWidget"));
    const UIAdvancedSplitter::PanelInfo* info = splitter.panelInfo(panel);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->lastMode, UIAdvancedSplitter::PanelMaximized);
    EXPECT_EQ(info->index, 0);
    EXPECT_EQ(info->size, 100);
    EXPECT_TRUE(info->geometry.isNull());
    // A default QRect has its right and bottom edges at -1, which gives a width of -1 - 0 + 1 = 0;
    // this is the value for a geometry that was never recorded.
    EXPECT_EQ(info->geometry, QRect(QPoint(0, 0), QPoint(-1, -1)));
    EXPECT_EQ(info->window, nullptr);
    EXPECT_EQ(info->title, bar);
    EXPECT_TRUE(bar->isDocked());
    EXPECT_EQ(splitter.panelMode(panel), UIAdvancedSplitter::PanelDocked);

    // A panel hidden before any change of mode comes back maximised in a window.
    panel->hide();
    EXPECT_EQ(splitter.panelMode(panel), UIAdvancedSplitter::PanelHidden);
    splitter.showWidget(panel, true);
    EXPECT_EQ(splitter.panelMode(panel), UIAdvancedSplitter::PanelMaximized);
    ASSERT_TRUE(splitter.panelInfo(panel)->window);
    EXPECT_TRUE(splitter.panelInfo(panel)->window->isMaximized());
    EXPECT_FALSE(bar->isDocked());
}

TEST(AdvancedSplitter, HidingAndShowingADockedPanelKeepsItsPlaceAndSize)
{
    Area a;
    a.splitter->showWidget(a.panels[1], false);
    EXPECT_EQ(a.splitter->panelMode(a.panels[1]), UIAdvancedSplitter::PanelHidden);
    EXPECT_TRUE(a.panels[1]->isHidden());
    // The size recorded is the one from before hiding, since a hidden panel takes no room in a
    // QSplitter and would read as 0.
    EXPECT_EQ(a.splitter->panelInfo(a.panels[1])->size, a.initial[1]);

    a.splitter->showWidget(a.panels[1], true);
    EXPECT_EQ(a.splitter->panelMode(a.panels[1]), UIAdvancedSplitter::PanelDocked);
    EXPECT_EQ(a.splitter->indexOf(a.panels[1]), 1);
    // The neighbours took the free room in the meantime, so equal sizes mean that the remembered
    // ones were applied to the whole row and not just to this panel.
    EXPECT_EQ(a.splitter->sizes(), a.initial);
    a.splitter->grab().save(ztest::reviewPath("panels-three-docked.png"));
}

TEST(AdvancedSplitter, FloatingWindowsAndTheirGeometry)
{
    Area a;
    a.splitter->setPanelMode(a.panels[0], UIAdvancedSplitter::PanelFloating);
    EXPECT_EQ(a.splitter->panelMode(a.panels[0]), UIAdvancedSplitter::PanelFloating);
    // A QPointer turns null when its object is deleted, so the same variable later proves that the
    // window is gone.
    QPointer<QMainWindow> window = a.window(0);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->centralWidget(), a.panels[0]);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Panel 0"));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(a.panels[0]->findChild<UIAdvancedSplitterTitle*>()->isDocked());

    // First float: half the screen, centred (one screen: the splitter's own).
    const QRect screen = screenRect();
    // Halves are rounded away from zero: a width of 1025 gives 512.5 and so 513.
    const QSize half(int(std::lround(screen.width() / 2.0)), int(std::lround(screen.height() / 2.0)));
    EXPECT_EQ(window->geometry().size(), half);
    EXPECT_EQ(window->geometry().center(), screen.center());
    // lastMode is the mode that was left, not the present one, which panelMode() reports.
    EXPECT_EQ(a.splitter->panelInfo(a.panels[0])->lastMode, UIAdvancedSplitter::PanelDocked);
    EXPECT_EQ(a.splitter->panelInfo(a.panels[0])->size, a.initial[0]);

    // Docking back deletes the window; floating again reuses the geometry it had then.
    const QRect moved(40, 50, 320, 210);
    window->setGeometry(moved);
    a.splitter->setPanelMode(a.panels[0], UIAdvancedSplitter::PanelDocked);
    // The window is deleted through the event loop, so the pointer is checked after the pending
    // deletes have run.
    runDeferredDeletes();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(a.splitter->indexOf(a.panels[0]), 0);
    EXPECT_EQ(a.splitter->sizes(), a.initial);
    a.splitter->setPanelMode(a.panels[0], UIAdvancedSplitter::PanelFloating);
    ASSERT_TRUE(a.window(0));
    EXPECT_EQ(a.window(0)->geometry(), moved);

    // Maximised: the normal geometry is what is remembered.
    a.splitter->setPanelMode(a.panels[0], UIAdvancedSplitter::PanelMaximized);
    EXPECT_EQ(a.splitter->panelMode(a.panels[0]), UIAdvancedSplitter::PanelMaximized);
    a.splitter->setPanelMode(a.panels[0], UIAdvancedSplitter::PanelDocked);
    // The panel went from floating at moved to maximised and then docked. Recording the maximised
    // rectangle instead would make the next float fill the screen.
    EXPECT_EQ(a.splitter->panelInfo(a.panels[0])->geometry, moved);
}

TEST(AdvancedSplitter, ClosingAPanelWindowHidesThePanel)
{
    Area a;
    a.splitter->setPanelMode(a.panels[2], UIAdvancedSplitter::PanelFloating);
    const QRect where(100, 80, 300, 200);
    a.window(2)->setGeometry(where);
    QPointer<QMainWindow> window = a.window(2);
    EXPECT_FALSE(window->close()); // the close itself is refused ...
    runDeferredDeletes();
    EXPECT_TRUE(window.isNull()); // ... and the panel docked back hidden
    EXPECT_EQ(a.splitter->panelMode(a.panels[2]), UIAdvancedSplitter::PanelHidden);
    // The panel must be a child of the splitter again before the window is deleted, because Qt
    // deletes children with their parent.
    EXPECT_EQ(a.panels[2]->parentWidget(), a.splitter.get());

    a.splitter->showWidget(a.panels[2], true);
    // Closing left floating as the last mode, so showing the panel brings back a window at the
    // same place instead of docking it.
    EXPECT_EQ(a.splitter->panelMode(a.panels[2]), UIAdvancedSplitter::PanelFloating);
    ASSERT_TRUE(a.window(2));
    EXPECT_EQ(a.window(2)->geometry(), where);

    // closeFloatingWindows closes every window the same way.
    a.splitter->setPanelMode(a.panels[0], UIAdvancedSplitter::PanelFloating);
    a.splitter->closeFloatingWindows();
    EXPECT_EQ(a.splitter->panelMode(a.panels[0]), UIAdvancedSplitter::PanelHidden);
    EXPECT_EQ(a.splitter->panelMode(a.panels[2]), UIAdvancedSplitter::PanelHidden);
}

TEST(AdvancedSplitter, BackgroundShowsExactlyWhenOnlyThePagesDialogIsDocked)
{
    Area a;
    auto* page = new RecordingPage(QStringLiteral("Tools"));
    // The dialog that holds the pages is a panel of the splitter too, and it stays docked through
    // the whole test.
    a.splitter->setDialogPages({page});
    QWidget* background = a.splitter->backgroundWidget();
    ASSERT_TRUE(background);
    EXPECT_EQ(background->windowTitle(), QStringLiteral("background"));
    EXPECT_TRUE(background->isHidden());
    EXPECT_EQ(a.splitter->containerOf(page), a.splitter->pagesDialog());

    a.splitter->showWidget(a.panels[0], false);
    a.splitter->showWidget(a.panels[1], false);
    // Panel 2 is still docked at this point, so two hidden panels are not enough to bring up the
    // background.
    EXPECT_TRUE(background->isHidden());
    // Floating takes a panel out of the docked row just as hiding does, so the last of the three
    // leaving in this way also shows the background.
    a.splitter->setPanelMode(a.panels[2], UIAdvancedSplitter::PanelFloating);
    EXPECT_FALSE(background->isHidden());
    EXPECT_EQ(a.splitter->panelMode(a.splitter->pagesDialog()), UIAdvancedSplitter::PanelDocked);
    a.splitter->showWidget(a.panels[1], true);
    EXPECT_TRUE(background->isHidden());
    a.splitter->showWidget(a.panels[1], false);
    EXPECT_FALSE(background->isHidden());
    a.splitter->grab().save(ztest::reviewPath("panels-background.png"));
}

TEST(AdvancedSplitter, AHandleDraggedToZeroKeepsTheRememberedSize)
{
    Area a;
    // Handle 1 sits between panels 0 and 1; moving it to position 0 leaves panel 0 no width.
    a.splitter->moveSplitter(0, 1); // panel 0 collapses
    EXPECT_EQ(a.size(0), 0);
    EXPECT_EQ(a.splitter->panelInfo(a.panels[0])->size, a.initial[0]);
    const int grown = a.splitter->panelInfo(a.panels[1])->size; // the neighbour took the room
    EXPECT_EQ(grown, a.initial[0] + a.initial[1]);

    // Showing the collapsed panel applies the remembered sizes (scaled to the room there is).
    a.splitter->showWidget(a.panels[0], true);
    // With sizes of 300, 200 and 400 the neighbour has grown to 500, so the remembered sizes add
    // up to 1200 for 900 pixels of room. The scale is 0.75 and panel 0 returns with about 225
    // pixels. The tolerance covers rounding to whole pixels.
    const double scale = double(a.initial[0] + a.initial[1] + a.initial[2])
                         / (a.initial[0] + grown + a.initial[2]);
    EXPECT_NEAR(a.size(0), a.initial[0] * scale, 2);
}

TEST(AdvancedSplitter, SavedLayoutRestoresOnAFreshSplitter)
{
    QByteArray state;
    int initial0 = 0;
    const QRect floating(30, 40, 350, 250);
    const QRect maximisedNormal(60, 70, 300, 220);
    {
        // The block destroys the first area, so the restored one can draw on nothing but the saved
        // bytes.
        Area a;
        initial0 = a.initial[0];
        a.splitter->setPanelMode(a.panels[0], UIAdvancedSplitter::PanelFloating);
        a.window(0)->setGeometry(floating);
        a.splitter->setPanelMode(a.panels[2], UIAdvancedSplitter::PanelFloating);
        a.window(2)->setGeometry(maximisedNormal);
        a.splitter->setPanelMode(a.panels[2], UIAdvancedSplitter::PanelMaximized);
        a.splitter->showWidget(a.panels[2], false); // hidden: saved with its last mode
        state = a.splitter->saveState();
        a.splitter->grab().save(ztest::reviewPath("panels-docked.png"));
    }
    // A record is three 32-bit integers and a QRect of four more, 28 bytes in all; three panels
    // give 84, with no room for a header or a count.
    ASSERT_EQ(state.size(), 84);
    qint32 savedSize2 = 0;
    {
        QDataStream in(state);
        qint32 index, mode, size;
        QRect rect;
        in >> index >> mode >> size >> rect;
        EXPECT_EQ(index, 0);
        EXPECT_EQ(mode, UIAdvancedSplitter::PanelFloating);
        EXPECT_EQ(size, initial0);
        EXPECT_EQ(rect, floating);
        in >> index >> mode >> size >> rect;
        EXPECT_EQ(index, 1);
        EXPECT_EQ(mode, UIAdvancedSplitter::PanelDocked);
        in >> index >> mode >> size >> rect;
        EXPECT_EQ(index, 2);
        EXPECT_EQ(mode, UIAdvancedSplitter::PanelMaximized);
        // Panel 0 had already left the row when this size was recorded, so it need not equal the
        // initial one. The value is kept and compared after restoring.
        EXPECT_GT(size, 0);
        savedSize2 = size;
        EXPECT_EQ(rect, maximisedNormal);
        EXPECT_TRUE(in.atEnd());
    }

    Area fresh;
    EXPECT_TRUE(fresh.splitter->restoreState(state));
    EXPECT_EQ(fresh.splitter->panelMode(fresh.panels[0]), UIAdvancedSplitter::PanelFloating);
    ASSERT_TRUE(fresh.window(0));
    EXPECT_EQ(fresh.window(0)->geometry(), floating);
    EXPECT_EQ(fresh.splitter->panelMode(fresh.panels[1]), UIAdvancedSplitter::PanelDocked);
    EXPECT_EQ(fresh.splitter->panelMode(fresh.panels[2]), UIAdvancedSplitter::PanelMaximized);
    ASSERT_TRUE(fresh.window(2));
    // geometry() of a maximised window covers the screen, so the remembered rectangle is found in
    // normalGeometry().
    EXPECT_EQ(fresh.window(2)->normalGeometry(), maximisedNormal);
    EXPECT_EQ(fresh.splitter->panelInfo(fresh.panels[2])->size, savedSize2);
    fresh.window(0)->grab().save(ztest::reviewPath("panels-floating.png"));
}

TEST(AdvancedSplitter, RecordsMatchByIndexAndAHiddenPanelOnlyRemembers)
{
    Area a;
    // Hidden before restoring, to show that a record updates what is remembered about the panel
    // without bringing it into view.
    a.splitter->showWidget(a.panels[0], false);
    QByteArray state;
    {
        QDataStream out(&state, QIODevice::WriteOnly);
        const QRect first(10, 10, 200, 100), later(20, 30, 240, 180);
        out << qint32(0) << qint32(UIAdvancedSplitter::PanelDocked) << qint32(123) << first;
        out << qint32(7) << qint32(UIAdvancedSplitter::PanelFloating) << qint32(50) << first; // no panel
        out << qint32(0) << qint32(UIAdvancedSplitter::PanelFloating) << qint32(250) << later; // wins
        // The last record stops after 8 of its 28 bytes. restoreState() still returns true, and
        // the complete records before it take effect.
        out << qint32(1) << qint32(UIAdvancedSplitter::PanelDocked); // cut short: ignored
    }
    EXPECT_TRUE(a.splitter->restoreState(state));
    EXPECT_EQ(a.splitter->panelMode(a.panels[0]), UIAdvancedSplitter::PanelHidden);
    EXPECT_EQ(a.splitter->panelMode(a.panels[1]), UIAdvancedSplitter::PanelDocked);
    // 250 comes from the second record for index 0; the first one, with 123, has been overwritten.
    EXPECT_EQ(a.splitter->panelInfo(a.panels[0])->size, 250);

    // Showing the panel applies what the later record left behind: its floating mode and its
    // rectangle.
    a.splitter->showWidget(a.panels[0], true);
    EXPECT_EQ(a.splitter->panelMode(a.panels[0]), UIAdvancedSplitter::PanelFloating);
    ASSERT_TRUE(a.window(0));
    EXPECT_EQ(a.window(0)->geometry(), QRect(20, 30, 240, 180));
}
