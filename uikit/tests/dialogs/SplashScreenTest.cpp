/*
 * Drives a splash screen through fade-in, shown state and fade-out without waiting for real time.
 * Except where a test needs the event loop, timer events are built by hand from the ids the splash
 * reports and sent straight to it, so the state after a given number of ticks is exact. Five ticks
 * raise the opacity from 0 to 1, and six bring it back down, hide the window and emit
 * splashTerminated once. A left press or the time-out starts the fade-out. Further tests cover the
 * window size for high-density pictures and the credits text.
 */
#include "dialogs/ZuiSplashScreen.h"

#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <gtest/gtest.h>

namespace {

QPixmap splashPicture(int w, int h, qreal ratio)
{
    // The gradient is painted while the pixmap still has ratio 1, so pm.rect() and the painter
    // both count device pixels and the fill reaches all w x h of them. The ratio is set only after
    // the painter has ended.
    QPixmap pm(w, h);
    QPainter p(&pm);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(20, 40, 80));
    g.setColorAt(1, QColor(90, 20, 60));
    p.fillRect(pm.rect(), g);
    p.end();
    pm.setDevicePixelRatio(ratio);
    return pm;
}

// One tick of the fade timer, delivered by hand: ticks are counted, not waited for.
void fadeTick(ZuiSplashScreen& s)
{
    // An id of 0 means the fade timer is not running. The assertion returns from this helper
    // alone, so the calling test goes on after a failure.
    ASSERT_NE(s.fadeTimerId(), 0);
    QTimerEvent e(s.fadeTimerId());
    QCoreApplication::sendEvent(&s, &e);
}

// Ticks until the window is hidden (at most 50); returns the number of ticks it took.
int ticksUntilHidden(ZuiSplashScreen& s)
{
    for (int n = 1; n <= 50; ++n) {
        fadeTick(s);
        if (!s.isVisible())
            return n;
    }
    return -1;
}

} // namespace

TEST(SplashScreen, WithoutTimeoutStaysOpaqueUntilLeftPress)
{
    ZuiSplashScreen s(splashPicture(400, 300, 1.0), QString());
    QSignalSpy terminated(&s, &ZuiSplashScreen::splashTerminated);
    s.show(0);
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.windowOpacity(), 0.0);
    EXPECT_EQ(s.timeoutTimerId(), 0);
    for (int i = 0; i < 4; ++i)
        fadeTick(s);
    EXPECT_EQ(s.fadeState(), ZuiSplashScreen::FadingIn);
    EXPECT_LT(s.windowOpacity(), 1.0);
    fadeTick(s);
    EXPECT_EQ(s.fadeState(), ZuiSplashScreen::Shown);
    EXPECT_EQ(s.windowOpacity(), 1.0);
    // Ticks that arrive in the shown state must change nothing, and neither may the right and
    // middle buttons.
    for (int i = 0; i < 30; ++i)
        fadeTick(s);
    QTest::mousePress(&s, Qt::RightButton);
    QTest::mousePress(&s, Qt::MiddleButton);
    fadeTick(s);
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.fadeState(), ZuiSplashScreen::Shown);
    EXPECT_EQ(s.windowOpacity(), 1.0);

    QTest::mousePress(&s, Qt::LeftButton);
    EXPECT_TRUE(s.isVisible()) << "a click starts the fade-out, it does not hide";
    EXPECT_EQ(ticksUntilHidden(s), 6);
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_EQ(s.fadeTimerId(), 0);
}

TEST(SplashScreen, LeftPressBeforeTimeoutFadesOutAndTimeoutChangesNothing)
{
    ZuiSplashScreen s(splashPicture(400, 300, 1.0), QString());
    QSignalSpy terminated(&s, &ZuiSplashScreen::splashTerminated);
    s.show(4000);
    // The id is kept now because the splash reports 0 once the time-out is stopped; the late event
    // below needs the old one.
    const int timeout = s.timeoutTimerId();
    ASSERT_NE(timeout, 0);
    for (int i = 0; i < 5; ++i)
        fadeTick(s);
    ASSERT_EQ(s.fadeState(), ZuiSplashScreen::Shown);
    QTest::mousePress(&s, Qt::LeftButton);
    EXPECT_EQ(ticksUntilHidden(s), 6);
    EXPECT_EQ(terminated.count(), 1);

    QTimerEvent e(timeout);
    QCoreApplication::sendEvent(&s, &e);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(s.timeoutTimerId(), 0);
    EXPECT_EQ(terminated.count(), 1);
}

TEST(SplashScreen, TimeoutStartsFadeOutAndShowRestarts)
{
    ZuiSplashScreen s(splashPicture(400, 300, 1.0), QStringLiteral("Welcome"));
    QSignalSpy terminated(&s, &ZuiSplashScreen::splashTerminated);
    s.show(4000);
    fadeTick(s);
    fadeTick(s);
    // Two ticks have brought the fade-in to 0.4 only. The time-out must turn it round from there
    // instead of first completing it, which is why hiding takes three ticks and not six.
    QTimerEvent e(s.timeoutTimerId());
    QCoreApplication::sendEvent(&s, &e);
    EXPECT_EQ(s.fadeState(), ZuiSplashScreen::FadingOut);
    EXPECT_EQ(s.timeoutTimerId(), 0);
    // From 0.4 down: two ticks to 0, one more to hide.
    EXPECT_EQ(ticksUntilHidden(s), 3);
    EXPECT_EQ(terminated.count(), 1);

    const QString credits = s.creditsLabel()->text();
    // Showing a hidden splash again starts from opacity 0 and must not append the credits a second
    // time.
    s.show();
    EXPECT_EQ(s.fadeState(), ZuiSplashScreen::FadingIn);
    EXPECT_EQ(s.windowOpacity(), 0.0);
    EXPECT_EQ(s.creditsLabel()->text(), credits);
    // A timer event of another timer is ignored.
    QTimerEvent other(s.fadeTimerId() + 1000);
    QCoreApplication::sendEvent(&s, &other);
    EXPECT_EQ(s.windowOpacity(), 0.0);
    fadeTick(s);
    EXPECT_GT(s.windowOpacity(), 0.0);
}

TEST(SplashScreen, ShowingAgainBeforeTheFadeEndsKeepsOneTimerOfEachKind)
{
    ZuiSplashScreen s(splashPicture(400, 300, 1.0), QString());
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_TRUE(dispatcher);
    s.show(4000);
    fadeTick(s);
    s.show(4000);
    EXPECT_EQ(dispatcher->registeredTimers(&s).size(), 2) << "one fade timer and one time-out";
    // A running time-out must be removed when the new call asks for none, otherwise the earlier
    // 4000 would still end the splash.
    s.show(0);
    const QList<QAbstractEventDispatcher::TimerInfo> timers = dispatcher->registeredTimers(&s);
    ASSERT_EQ(timers.size(), 1) << "the fade timer alone";
    EXPECT_EQ(timers.first().timerId, s.fadeTimerId());
    EXPECT_EQ(timers.first().interval, 60);
    EXPECT_EQ(s.timeoutTimerId(), 0);
}

TEST(SplashScreen, WindowSizeUsesWholePixelRatio)
{
    // The fraction of the ratio is dropped: 1.5 counts as 1 and leaves 400 x 300. An odd size is
    // rounded up, as 401 / 2 = 200.5 becomes 201.
    struct Case {
        int w, h;
        qreal ratio;
        QSize expected;
    } cases[] = {
        {400, 300, 2.0, QSize(200, 150)},
        {400, 300, 1.5, QSize(400, 300)},
        {400, 300, 1.0, QSize(400, 300)},
        {401, 301, 2.0, QSize(201, 151)},
    };
    for (const Case& c : cases) {
        const QPixmap pm = splashPicture(c.w, c.h, c.ratio);
        QSplashScreen plain(pm);
        ZuiSplashScreen s(pm, QString());
        EXPECT_EQ(s.size(), c.expected) << c.ratio;
        // The centre stays where the plain splash put it (to within the rounding of a half).
        const QPoint d = (plain.geometry().center() - s.geometry().center());
        EXPECT_LE(std::abs(d.x()), 1) << c.ratio;
        EXPECT_LE(std::abs(d.y()), 1) << c.ratio;
    }
}

TEST(SplashScreen, CreditsAreBuiltOnceUnlessATextWasSet)
{
    {
        ZuiSplashScreen s(splashPicture(400, 300, 1.0), QString());
        s.show(0);
        const QString text = s.creditsLabel()->text();
        EXPECT_TRUE(text.startsWith(QStringLiteral("<font color=#DCDCDC><p><div align=justify>Zevra team :"
                                                   "<div style='margin-left:10px; padding:0px;'>")
                                    + ZuiSplashScreen::teamText() + QStringLiteral("</div></div></p>")))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("</font>")));
        EXPECT_FALSE(ZuiSplashScreen::teamText().endsWith(QStringLiteral(", ")));
        EXPECT_TRUE(s.creditsLabel()->openExternalLinks());
        EXPECT_TRUE(s.creditsLabel()->wordWrap());
    }
    {
        ZuiSplashScreen s(splashPicture(400, 300, 1.0), QStringLiteral("Video stitching"));
        s.show(0);
        EXPECT_TRUE(s.creditsLabel()->text().startsWith(
            QStringLiteral("<font color=#DCDCDC><p><b>Video stitching</b></p><p><div align=justify>Zevra team :")));
    }
    {
        ZuiSplashScreen s(splashPicture(400, 300, 1.0), QStringLiteral("Headline"));
        // A text set before the first show replaces the whole credits, headline included; show
        // must not build its own over it.
        s.SetText(QStringLiteral("Our own text"));
        s.show(0);
        EXPECT_EQ(s.creditsLabel()->text(), QStringLiteral("Our own text"));
    }
}

TEST(SplashScreen, PicturesForReview)
{
    for (qreal ratio : {1.0, 2.0}) {
        ZuiSplashScreen s(splashPicture(int(600 * ratio), int(400 * ratio), ratio), QStringLiteral("Video stitching"));
        s.show(0);
        EXPECT_EQ(s.size(), QSize(600, 400)) << "the credits do not widen the window";
        for (int i = 0; i < 5; ++i)
            fadeTick(s);
        const QString name = QStringLiteral("splash_ratio%1.png").arg(int(ratio));
        EXPECT_TRUE(s.grab().save(ztest::reviewPath(name)));
    }
}

// Shown on top of every window, a splash without a time-out waits for its click also while a
// modal dialog opened after it holds the input: the press the window system delivers to the
// splash starts its fade-out, and the dialog stays open.
TEST(SplashScreen, TakesItsClickWhileAModalDialogIsOpen)
{
    ZuiSplashScreen s(splashPicture(400, 300, 1.0), QString(), Qt::WindowStaysOnTopHint);
    s.show(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
    // The event loop ran during the wait above, so the real timer may already have ticked; surplus
    // ticks do no harm once the splash is shown.
    for (int i = 0; i < 5; ++i)
        fadeTick(s);
    ASSERT_EQ(s.fadeState(), ZuiSplashScreen::Shown);
    QSignalSpy terminated(&s, &ZuiSplashScreen::splashTerminated);
    QDialog dialog;
    dialog.resize(200, 100);
    bool dialogOpen = false;
    // The lambda can only run once dialog.exec() below spins the event loop, so its checks see the
    // dialog already modal.
    QTimer::singleShot(0, &dialog, [&] {
        // Runs on each way out of the lambda, a failed assertion included. Without it exec() would
        // not return and the test would hang.
        const auto closeAtEnd = qScopeGuard([&] { dialog.reject(); });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The press goes to the window handle and so passes through Qt's window system path, where
        // modal blocking is applied; sent to the widget it would skip that check.
        QTest::mouseClick(s.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 280));
        EXPECT_EQ(s.fadeState(), ZuiSplashScreen::FadingOut);
        // The fade timer runs in the dialog's loop: the splash goes by itself.
        EXPECT_TRUE(terminated.count() > 0 || terminated.wait(60000));
        dialogOpen = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
    });
    dialog.exec();
    EXPECT_FALSE(s.isVisible());
    EXPECT_TRUE(dialogOpen);
}
