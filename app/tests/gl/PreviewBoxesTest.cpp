// The projection and ratio boxes of the preview as the main window builds it, on the rig sample
// (Xvfb, Mesa's software renderer): where their lists open against the boxes, docked, with the
// window moved and with the panel floated, and the ratio the box reads against the ratio of the
// render and the picture shown, through edits of two views and their undo.

#include "app/tests/gl/QuickItems.h"
#include "app/tests/MainWindowFixture.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "history/UIHistory.h"
#include "panels/UIAdvancedSplitter.h"
#include "preview/QMLPreviewEditor.h"
#include "preview/UIPreview.h"
#include "timeline/CtrlTimeLine.h"

#include "gpu/VideoStitcherPreview.h"
#include "project/PanoVideoDef.h"

#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>

struct PreviewBoxesInspector
{
    explicit PreviewBoxesInspector(MainWindow& w) : w(w) {}
    MainWindow& w;
    UIPreview* preview() { return w.previewPanel; }
    CtrlTimeLine& timeline() { return w.timeline; }
    VideoStitcherPreview& stitcher() { return w.stitcherPreview; }
    QUndoStack* stack() { return w.historyPanel->undoStack(); }
    UIAdvancedSplitter* splitter() { return w.ui.splitter; }
};

namespace {

// Keeps Qt's messages while it lives, and passes each on to the handler before it.
class MessageKeeper
{
public:
    MessageKeeper() { previous() = qInstallMessageHandler(&MessageKeeper::keep); }
    ~MessageKeeper() { qInstallMessageHandler(previous()); }
    static QStringList& messages()
    {
        static QStringList kept;
        return kept;
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        messages() << text;
        if (previous())
            previous()(type, context, text);
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

// The visible item under root whose text is the given one.
QQuickItem* findText(QQuickItem* root, const QString& text)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->property("text").toString() == text)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findText(child, text))
            return found;
    return nullptr;
}

// The pop-up windows shown now.
QList<QQuickWindow*> shownPopups()
{
    QList<QQuickWindow*> popups;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* q = qobject_cast<QQuickWindow*>(w))
            if (q->isVisible() && q->type() == Qt::Popup)
                popups << q;
    return popups;
}

// The box's rectangle on the screen.
QRect globalRect(QQuickWidget* view, QQuickItem* item)
{
    const QPointF scene = item->mapToScene(QPointF(0, 0));
    return QRect(view->mapToGlobal(scene.toPoint()), QSize(int(item->width()), int(item->height())));
}

QString ratioText(double ratio)
{
    const struct {
        double ratio;
        const char* text;
    } names[] = {{2.0, "2:1"}, {16.0 / 9.0, "16:9"}, {4.0 / 3.0, "4:3"}, {1.0, "1:1"}};
    for (const auto& n : names)
        if (std::abs(n.ratio - ratio) < 1e-3)
            return QString::fromLatin1(n.text);
    return QStringLiteral("Custom ratio");
}

// The width / height of the picture drawn in the scene: its extent along a row above the
// control panel and along the column through its middle, against the scene's grey backdrop.
double shownAspect(const QImage& scene, int panelTop)
{
    const auto isBackdrop = [](QRgb c) {
        return std::abs(qRed(c) - 60) <= 3 && std::abs(qGreen(c) - 60) <= 3 && std::abs(qBlue(c) - 60) <= 3;
    };
    const int row = std::min(panelTop / 2, scene.height() - 1);
    int left = -1, right = -1;
    for (int x = 0; x < scene.width(); ++x)
        if (!isBackdrop(scene.pixel(x, row))) {
            if (left < 0)
                left = x;
            right = x;
        }
    if (left < 0)
        return 0.0;
    const int column = (left + right) / 2;
    int top = -1, bottom = -1;
    for (int y = 0; y < scene.height(); ++y)
        if (!isBackdrop(scene.pixel(column, y))) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    return double(right - left + 1) / double(bottom - top + 1);
}

class PreviewBoxes : public MainWindowFixture
{
protected:
    PreviewBoxes() : MainWindowFixture(KernelName{QStringLiteral("App 2.6"), QStringLiteral("2.6.2.0")}) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        forgetWindowLayout();
        const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig");
        folder = data.filePath(QStringLiteral("rig"));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& f : QDir(samples).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(samples + QLatin1Char('/') + f, folder + QLatin1Char('/') + f));
        window = std::make_unique<MainWindow>();
        window->resize(1400, 900);
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        PreviewBoxesInspector w(*window);
        QSignalSpy shown(w.preview()->editor(), &QMLPreviewEditor::renderRatioChanged);
        ASSERT_TRUE(window->loadProject(folder + QStringLiteral("/rig.vvpj")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty() && w.preview()->viewContainer()->isVisible(); },
                                    120000));
        // Authoring.
        w.timeline().setDirectorsCutMode(true);
        ASSERT_TRUE(QQmlProperty::read(box("ratioBox"), "enabled").toBool());
    }

    QQuickWidget* view() { return PreviewBoxesInspector(*window).preview()->view(); }
    QQuickItem* box(const char* name) { return findItem(view()->rootObject(), QString::fromLatin1(name)); }

    // Waits until the preview has shown a frame asked after this call and nothing more is coming.
    void settle(const std::function<void()>& action)
    {
        PreviewBoxesInspector w(*window);
        QSignalSpy shown(w.preview()->editor(), &QMLPreviewEditor::renderRatioChanged);
        action();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty() && !w.stitcher().runGoing(); }, 120000));
        QCoreApplication::processEvents();
    }

    // Opens the box's list with the mouse and returns its window.
    QQuickWindow* openList(QQuickItem* item)
    {
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        // A list closes when the application stops being active. Without a window manager an
        // activation asked while the server is busy can be dropped: ask until the panel's window
        // has it.
        QWidget* top = view()->window();
        for (int attempt = 0; attempt < 10 && !(top->isActiveWindow() && qApp->applicationState() == Qt::ApplicationActive);
             ++attempt) {
            top->activateWindow();
            QTest::qWaitForWindowActive(top, 2000);
        }
        EXPECT_TRUE(top->isActiveWindow());
        QQuickWindow* popup = nullptr;
        bool open = false;
        // A list that a late focus change closed at once is asked for again.
        for (int attempt = 0; attempt < 3 && !open; ++attempt) {
            QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, centre);
            open = QTest::qWaitFor([&] {
                const QList<QQuickWindow*> popups = shownPopups();
                popup = popups.isEmpty() ? nullptr : popups.last();
                return popup && popup->isExposed();
            }, 5000);
        }
        if (!open)
            ADD_FAILURE() << "the list did not open";
        return open ? popup : nullptr;
    }

    void closeList(QQuickWindow* popup)
    {
        // As a click outside the list does (a key would need the list to have the focus first).
        QPointer<QQuickWindow> guard(popup);
        if (guard && guard->isVisible())
            ASSERT_TRUE(QMetaObject::invokeMethod(popup, "dismissPopup"));
        // Gone, its window too.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownPopups().isEmpty() && !guard; }, 10000));
    }

    // Chooses an entry of the ratio box with the mouse, then Apply.
    // Chooses an entry of a box's list with the mouse.
    void choose(const char* boxName, const QString& text)
    {
        // A list that a late focus change closed before the click is opened again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QPointer<QQuickWindow> popup = openList(box(boxName));
            ASSERT_TRUE(popup);
            QQuickItem* entry = findText(popup->contentItem(), text);
            ASSERT_TRUE(entry) << text.toStdString();
            const QPoint at = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
            QTest::mouseMove(popup, at);
            if (popup)
                QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, at);
            ASSERT_TRUE(QTest::qWaitFor([] { return shownPopups().isEmpty(); }, 10000));
            if (QQmlProperty::read(box(boxName), "currentText").toString() == text)
                return;
        }
        ADD_FAILURE() << "no choice of " << text.toStdString();
    }

    void chooseRatioAndApply(const QString& text)
    {
        ASSERT_NO_FATAL_FAILURE(choose("ratioBox", text));
        EXPECT_EQ(QQmlProperty::read(box("ratioBox"), "currentText").toString(), text);
        QQuickItem* apply = box("applyButton");
        QQuickItem* ratioBox = box("ratioBox");
        // Shown, and laid out beside the boxes.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return apply->isVisible()
                   && apply->mapToScene(QPointF(0, 0)).x() >= ratioBox->mapToScene(QPointF(ratioBox->width(), 0)).x();
        }, 10000)) << text.toStdString();
        const QPoint button = apply->mapToScene(QPointF(apply->width() / 2, apply->height() / 2)).toPoint();
        QSignalSpy applied(PreviewBoxesInspector(*window).preview()->editor(), &QMLPreviewEditor::applyProjection);
        settle([&] { QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, button); });
        ASSERT_EQ(applied.count(), 1) << text.toStdString();
    }

    // The box, the ratio of the render and the picture shown agree on the ratio expected.
    void expectRatio(double expected, const char* when)
    {
        SCOPED_TRACE(when);
        PreviewBoxesInspector w(*window);
        const PanoVideoDef& doc = *window->document();
        EXPECT_NEAR(doc.getDirectorsCutSizeRatio(), expected, 1e-6);
        EXPECT_EQ(QQmlProperty::read(box("ratioBox"), "currentText").toString(), ratioText(expected));
        EXPECT_NEAR(w.preview()->editor()->displayRatio(), expected, 1e-6);
        // The whole render's frame.
        PanoVideoDef copy(doc);
        const PanoDef& pano = copy.getPanoDef();
        EXPECT_NEAR(double(pano.nCols) / pano.nRows, expected, 2.0 / pano.nRows);
        // The picture drawn.
        const QImage scene = view()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const int panelTop = int(box("panelBackground")->mapToScene(QPointF(0, 0)).y());
        EXPECT_NEAR(shownAspect(scene, panelTop), expected, 0.03 * expected);
    }

    QString folder;
};

} // namespace

// Each list opens at its box, with the panel docked, the window moved and the panel floating
// and moved, and no window is handed as a pop-up's parent that cannot be one. The screen is
// read too: the list is drawn just below the box.
TEST_F(PreviewBoxes, ListsOpenAtTheirBoxes)
{
    MessageKeeper warnings;
    MessageKeeper::messages().clear();
    PreviewBoxesInspector w(*window);
    struct Placement {
        const char* name;
        std::function<void()> place;
    };
    const Placement placements[] = {
        {"docked", [] {}},
        {"window moved", [&] { window->move(220, 90); }},
        {"panel floating", [&] {
             w.splitter()->setPanelMode(w.preview(), UIAdvancedSplitter::PanelFloating);
             w.preview()->window()->move(500, 150);
         }},
    };
    int index = 0;
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.name);
        p.place();
        QWidget* top = w.preview()->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view()->isVisible() && view()->height() > 150; }, 10000));
        QCoreApplication::processEvents();
        for (const char* name : {"projectionBox", "ratioBox"}) {
            SCOPED_TRACE(name);
            QQuickItem* item = box(name);
            ASSERT_TRUE(item);
            const QRect at = globalRect(view(), item);
            QPointer<QQuickWindow> popup = openList(item);
            ASSERT_TRUE(popup);
            const QRect list = popup->geometry();
            const QRect drawn(popup->contentItem()->mapToGlobal(QPointF(0, 0)).toPoint(), list.size());
            // Its left edge on the box's, touching or covering the box.
            EXPECT_LE(std::abs(drawn.left() - at.left()), 4) << "list at " << drawn.left() << "," << drawn.top()
                                                             << ", box at " << at.left() << "," << at.top();
            EXPECT_LE(drawn.top(), at.bottom() + 4);
            EXPECT_GE(drawn.bottom(), at.top() - 4);
            EXPECT_EQ(drawn.topLeft(), list.topLeft());
            // What the list's window draws there: its entries, the box's current one among them.
            // (The tests share one display, so the screen itself may show another test's window.)
            const QImage picture = popup->grabWindow().convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(picture.isNull());
            EXPECT_EQ(picture.size(), list.size() * popup->devicePixelRatio());
            QQuickItem* entry = findText(popup->contentItem(), QQmlProperty::read(item, "currentText").toString());
            ASSERT_TRUE(entry);
            const QRect entryRect = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height())).toRect();
            QSet<QRgb> tones;
            for (int y = entryRect.top(); y <= entryRect.bottom(); ++y)
                for (int x = entryRect.left(); x <= entryRect.right(); ++x)
                    if (picture.rect().contains(x, y))
                        tones.insert(picture.pixel(x, y));
            EXPECT_GT(tones.size(), 4) << "no text drawn where the entry is";
            // The panel's window with the list where it stands on the screen, for review.
            QImage review = top->grab().toImage();
            {
                const QPoint origin = top->mapToGlobal(QPoint(0, 0));
                QPainter painter(&review);
                painter.drawImage(list.topLeft() - origin, picture);
                painter.setPen(Qt::red);
                painter.drawRect(at.translated(-origin));
            }
            review.save(ztest::reviewPath(QStringLiteral("preview_boxes_%1.png").arg(index++)));
            ASSERT_NO_FATAL_FAILURE(closeList(popup));
        }
    }
    EXPECT_TRUE(MessageKeeper::messages().filter(QStringLiteral("must be a top level window")).isEmpty())
        << MessageKeeper::messages().join(QLatin1Char('\n')).toStdString();
}

// 16:9 for a view at 0.5 s, 4:3 for a view at 2.0 s (each view cut on the projection track as
// the timeline's cutter does): the render has one ratio, the last one set, and the box reads it
// at every time, as the picture shows it. Undoing the second view gives back 16:9 to the render,
// the picture and the box together; redoing it gives back 4:3.
TEST_F(PreviewBoxes, TheRatioBoxReadsTheRatioOfTheRender)
{
    PreviewBoxesInspector w(*window);
    const auto cutView = [&](int time) {
        settle([&] {
            w.timeline().setPosition(time);
            w.timeline().addTransition(CtrlTimeLine::PARAMETER_CROP, QVariantMap{{QStringLiteral("start"), time},
                                                                                 {QStringLiteral("end"), time},
                                                                                 {QStringLiteral("type"), 0}});
        });
    };
    const int views = window->document()->cropTransitions.size();
    ASSERT_NO_FATAL_FAILURE(cutView(500));
    ASSERT_NO_FATAL_FAILURE(chooseRatioAndApply(QStringLiteral("16:9")));
    ASSERT_NO_FATAL_FAILURE(expectRatio(16.0 / 9.0, "16:9 set at 0.5 s"));
    const int beforeSecond = w.stack()->index();

    ASSERT_NO_FATAL_FAILURE(cutView(2000));
    ASSERT_NO_FATAL_FAILURE(chooseRatioAndApply(QStringLiteral("4:3")));
    ASSERT_EQ(window->document()->cropTransitions.size(), views + 2);
    ASSERT_NO_FATAL_FAILURE(expectRatio(4.0 / 3.0, "4:3 set at 2.0 s"));
    ASSERT_NO_FATAL_FAILURE(settle([&] { w.timeline().setPosition(500); }));
    ASSERT_NO_FATAL_FAILURE(expectRatio(4.0 / 3.0, "back at 0.5 s"));
    view()->grabFramebuffer().save(ztest::reviewPath(QStringLiteral("preview_boxes_ratio_0.5s.png")));

    // "Custom ratio" is no ratio of its own: the box goes back to the one in force.
    {
        QQuickWindow* popup = openList(box("ratioBox"));
        ASSERT_TRUE(popup);
        QQuickItem* entry = findText(popup->contentItem(), QStringLiteral("Custom ratio"));
        ASSERT_TRUE(entry);
        const QPoint at = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
        QSignalSpy chosen(box("ratioBox"), SIGNAL(activated(int)));
        QPointer<QQuickWindow> guard(popup);
        QTest::mouseMove(popup, at);
        if (guard)
            QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(QTest::qWaitFor([] { return shownPopups().isEmpty(); }, 10000));
        // Chosen or not (a late focus change can close the list first), the box reads 4:3.
        EXPECT_LE(chosen.count(), 1);
        EXPECT_EQ(QQmlProperty::read(box("ratioBox"), "currentText").toString(), QStringLiteral("4:3"));
        EXPECT_FALSE(w.preview()->editor()->needToSave());
    }

    ASSERT_NO_FATAL_FAILURE(settle([&] {
        while (w.stack()->index() > beforeSecond)
            w.stack()->undo();
    }));
    EXPECT_EQ(window->document()->cropTransitions.size(), views + 1);
    ASSERT_NO_FATAL_FAILURE(expectRatio(16.0 / 9.0, "second view undone"));
    view()->grabFramebuffer().save(ztest::reviewPath(QStringLiteral("preview_boxes_ratio_undone.png")));

    ASSERT_NO_FATAL_FAILURE(settle([&] {
        while (w.stack()->canRedo())
            w.stack()->redo();
    }));
    EXPECT_EQ(window->document()->cropTransitions.size(), views + 2);
    ASSERT_NO_FATAL_FAILURE(expectRatio(4.0 / 3.0, "second view redone"));
}
