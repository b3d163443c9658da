// The input-video view: the player grid, dropped files, the double click and the
// "Update with timeline" choice across collapsing.

#include "panels/UIInputVideos.h"

#include "ZSettingsManager.h"
#include "ZuiInitialize.h"

#include "testing/TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives the input-video view through its real widgets, looked up by object name, and watches its
// signals. Tests build a View, which stores true under this settings key and then creates the view
// inside a host window. The view reads the key when it is built and writes it back when it is
// destroyed, so the collapsing test ends scopes on purpose before it reads the store. The suite's
// set-up redirects the store, which has to happen before the first use of the settings manager.
// Free helpers build players, find a player's grid cell and deliver a drop.
const QString kKey = QStringLiteral("application/timelineSources");

// The labels have no parent. They must be handed to setPlayers, whose container then destroys
// them, as the players test checks.
std::vector<QWidget*> makePlayers(int n)
{
    std::vector<QWidget*> players;
    for (int i = 0; i < n; ++i) {
        auto* w = new QLabel(QStringLiteral("Player %1").arg(i));
        w->setAlignment(Qt::AlignCenter);
        w->setFrameShape(QFrame::Box);
        // A fixed height makes the row count predictable: an area 700 or 660 high holds two rows
        // of 300.
        w->setFixedSize(300, 300);
        players.push_back(w);
    }
    return players;
}

// The view as a child of a host window, so it can be collapsed to width 0.
struct View
{
    // The host owns the view as its parent, so `view` stays a plain pointer and dies with the host
    // at the end of the View's scope.
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    UIInputVideos* view;

    View()
    {
        zuiInitialize();
        // Stored before the view is built, so its box starts checked whatever an earlier test left
        // behind.
        globalSettingsManager().setValue(kKey, true);
        host->resize(1400, 900);
        view = new UIInputVideos(host.get());
        host->show();
    }
    QScrollArea* area() const { return view->findChild<QScrollArea*>(QStringLiteral("scrollAreaInputVideos")); }
    QCheckBox* box() const { return view->findChild<QCheckBox*>(QStringLiteral("checkBoxSourcesSeeking")); }
    // Resizes the view so that its scroll area is this high.
    void setAreaHeight(int h)
    {
        // Lets pending layout work finish first; otherwise the difference measured next could come
        // from stale sizes.
        QCoreApplication::processEvents();
        // The height the view needs around its scroll area. With a view of 900 and an area of 840
        // it is 60, so asking for 700 resizes the view to 760.
        const int extra = view->height() - area()->height();
        view->resize(1300, h + extra);
        QCoreApplication::processEvents();
        // A failure here leaves only this helper, and the calling test carries on.
        ASSERT_EQ(area()->height(), h);
    }
};

// Gives x as the column and y as the row. Without a grid layout, or for a player not in it, the
// result is (-1, -1), which matches no real cell.
QPoint cellOf(QWidget* container, QWidget* player)
{
    auto* grid = qobject_cast<QGridLayout*>(container->layout());
    if (!grid)
        return QPoint(-1, -1);
    const int index = grid->indexOf(player);
    int row, column, rs, cs;
    if (index < 0)
        return QPoint(-1, -1);
    grid->getItemPosition(index, &row, &column, &rs, &cs);
    return QPoint(column, row);
}

// Calls the target's handler by name and checks the outcome that holds for any drop, useful or
// not: accepted, as a copy. The caller checks what was reported.
void drop(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    // Offers both copy and move, so ending on a copy is the handler's own choice.
    QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts from ignored, so that acceptance can only come from the handler.
    event.ignore();
    // The handler itself: a sent drop only reaches the target of a drag in progress.
    ASSERT_TRUE(QMetaObject::invokeMethod(target, "dropEvent", Qt::DirectConnection, Q_ARG(QDropEvent*, &event)));
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(event.dropAction(), Qt::CopyAction);
}

// The settings store of these tests lives in a folder of their own, made before the
// process-wide store is first used.
class InputVideos : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Static, because the folder has to outlast every test of the suite, not just this
        // function.
        static QTemporaryDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    }
};

} // namespace

TEST_F(InputVideos, Form)
{
    View v;
    EXPECT_EQ(v.view->windowTitle(), QStringLiteral("Input videos"));
    auto* label = v.view->findChild<QLabel*>(QStringLiteral("biglabel"));
    ASSERT_TRUE(label);
    // The label sits on the scroll area itself, not inside the scrolled content, and covers it
    // completely, as the size check below confirms.
    EXPECT_EQ(label->parentWidget(), v.area());
    EXPECT_EQ(label->text(), QStringLiteral("Drag'n'drop videos here or open a project"));
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->font().pointSize(), 18);
    EXPECT_TRUE(label->wordWrap());
    // Mouse events pass through the label to what lies beneath it.
    EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(label->size(), v.area()->size());
    EXPECT_TRUE(v.box()->isChecked());
    EXPECT_TRUE(v.view->acceptDrops());
    v.view->setPlaceholderVisible(false);
    EXPECT_TRUE(label->isHidden());
    auto* title = v.view->findChild<QLabel*>(QStringLiteral("labelTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Input videos"));
}

TEST_F(InputVideos, PlayersFillTheHeightRowByRow)
{
    View v;
    v.setAreaHeight(700);
    std::vector<QWidget*> players = makePlayers(7);
    // A QPointer turns null when its widget is destroyed, which lets the test see the deletion
    // later without touching freed memory.
    QPointer<QWidget> firstOfOld = players[0];
    v.view->setPlayers(players);
    EXPECT_EQ(v.view->rowCount(), 2);
    QWidget* container = v.view->playersContainer();
    // Seven players in two rows need four columns, filled row by row: player 5 belongs in column 1
    // of row 1.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(cellOf(container, players[i]), QPoint(i % 4, i / 4)) << "player " << i;
    v.host->grab().save(ztest::reviewPath("panels-input-videos.png"));

    // A resize keeping the row count rebuilds nothing; one changing it moves the players.
    v.setAreaHeight(660);
    EXPECT_EQ(v.view->playersContainer(), container);
    // Lower than one player, yet one row remains.
    v.setAreaHeight(200);
    EXPECT_EQ(v.view->rowCount(), 1);
    QWidget* single = v.view->playersContainer();
    EXPECT_NE(single, container);
    // The same player pointers are found in the new container, so a rebuild moves the widgets and
    // doesn't recreate them.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(cellOf(single, players[i]), QPoint(i, 0));

    // New players replace the old ones, which go with their container.
    QPointer<QWidget> oldContainer = single;
    v.view->setPlayers(makePlayers(2));
    // Checked right after the call with no event processing in the test, so the old container must
    // be gone by the time setPlayers returns.
    EXPECT_TRUE(oldContainer.isNull());
    EXPECT_TRUE(firstOfOld.isNull());

    // No players: an empty container without layout.
    std::unique_ptr<QWidget> empty(v.view->createPlayersWidget(0));
    EXPECT_EQ(empty->layout(), nullptr);
    EXPECT_TRUE(empty->children().isEmpty());
    v.view->setPlayers({});
    EXPECT_EQ(v.view->rowCount(), 0);
    EXPECT_EQ(v.view->computeNbRowForPlayers(), 0);
}

TEST_F(InputVideos, DroppedFilesAreExistingVideosSorted)
{
    View v;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The files stay empty, so the suffix alone marks a video, and "A.MP4" shows that its case
    // doesn't matter.
    for (const char* name : {"b.mov", "A.MP4", "notes.txt"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A folder with a video suffix, to show that the suffix isn't enough.
    QDir(dir.path()).mkdir(QStringLiteral("folder.mov"));
    QSignalSpy dropped(v.view, &UIInputVideos::onVideosDropped);

    drop(v.view, {QUrl::fromLocalFile(dir.filePath("b.mov")), QUrl::fromLocalFile(dir.filePath("notes.txt")),
                  QUrl::fromLocalFile(dir.filePath("A.MP4"))});
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.takeFirst().at(0).toStringList(),
              QStringList({dir.filePath("A.MP4"), dir.filePath("b.mov")}));

    // Nothing qualifies: accepted as a copy, but nothing is reported.
    drop(v.view, {QUrl::fromLocalFile(dir.filePath("folder.mov")), QUrl(QStringLiteral("http://example.com/clip.mp4")),
                  QUrl::fromLocalFile(dir.filePath("missing.avi"))});
    // takeFirst emptied the spy above, so 0 means that this second drop reported nothing.
    EXPECT_EQ(dropped.count(), 0);

    // Entering offers a copy only when some URL has a video suffix.
    QMimeData videos;
    videos.setUrls({QUrl::fromLocalFile(dir.filePath("notes.txt")), QUrl::fromLocalFile(dir.filePath("b.mov"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &videos, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QMetaObject::invokeMethod(v.view, "dragEnterEvent", Qt::DirectConnection, Q_ARG(QDragEnterEvent*, &enter));
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QMimeData text;
    text.setUrls({QUrl::fromLocalFile(dir.filePath("notes.txt"))});
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QMetaObject::invokeMethod(v.view, "dragEnterEvent", Qt::DirectConnection, Q_ARG(QDragEnterEvent*, &refused));
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(InputVideos, DoubleClickOpensVideos)
{
    View v;
    QSignalSpy open(v.view, &UIInputVideos::onActionOpenVideos_triggered);
    // QTest sends ordinary presses and releases along with the double click, so a count of 1 also
    // shows that those don't open anything.
    QTest::mouseDClick(v.view, Qt::LeftButton, Qt::NoModifier, QPoint(20, v.view->height() - 5));
    EXPECT_EQ(open.count(), 1);
    QSignalSpy toggled(v.view, &UIInputVideos::onCheckBoxSourcesSeeking_toggled);
    v.box()->setChecked(false);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.takeFirst().at(0).toBool());
}

TEST_F(InputVideos, CollapsingForcesTheBoxOffAndKeepsTheChoice)
{
    {
        View v;
        v.view->resize(500, 400);
        QCoreApplication::processEvents();
        ASSERT_TRUE(v.box()->isChecked());
        // The view is visible, so the resize takes effect within the call and the box can be
        // checked at once.
        v.view->resize(0, 400);
        EXPECT_FALSE(v.box()->isChecked());
        EXPECT_FALSE(v.view->isSourcesSeeking());
        v.view->resize(500, 400);
        EXPECT_TRUE(v.box()->isChecked());
        v.view->resize(0, 400);
        // Destroyed while collapsed: the choice from before collapsing is stored.
    }
    // The fallback is the opposite of the expected value, so a missing key would fail too. The
    // same holds for the read further down.
    EXPECT_TRUE(globalSettingsManager().getBool(kKey, false));
    {
        View v;
        v.box()->setChecked(false);
    } // destroyed open: the box is stored
    EXPECT_FALSE(globalSettingsManager().getBool(kKey, true));
    globalSettingsManager().setValue(kKey, false);
    {
        // Built by hand because View's constructor would store true and hide the value under test.
        zuiInitialize();
        QWidget host;
        UIInputVideos view(&host);
        EXPECT_FALSE(view.findChild<QCheckBox*>(QStringLiteral("checkBoxSourcesSeeking"))->isChecked());
    }
}
