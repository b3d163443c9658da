/*
 * Finds the screen a settings page will open on, derives a size limit from it once at
 * construction, and later caps the page's size hint by that stored limit.
 */
#include "dialogs/ZuiScrollArea.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {

// The nearest visible ancestor, else the top-most one (the widget itself without a parent).
QWidget* screenWidget(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p->isVisible())
            return p;
    return w->window();
}

QRect screenGeometryOf(QWidget* w)
{
    QScreen* screen = nullptr;
    if (QWindow* handle = w->window()->windowHandle())
        screen = handle->screen();
    // A window not yet created has no handle, so the screen under the widget's centre is tried
    // next.
    if (!screen)
        screen = QGuiApplication::screenAt(w->mapToGlobal(w->rect().center()));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

} // namespace

ZuiScrollArea::ZuiScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    const QRect screen = screenGeometryOf(screenWidget(this));
    m_largest = QSize(screen.width() - 200, screen.height() - 200);
    viewport()->setBackgroundRole(QPalette::Base);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

QSize ZuiScrollArea::sizeHint() const
{
    const QSize s = widget() ? widget()->sizeHint() : QSize(-1, -1);
    const int w = s.width(), h = s.height();
    const int W = m_largest.width(), H = m_largest.height();
    if (w > W && h > H)
        return QSize(W, H);
    // The capped direction needs a scroll bar, which takes room from the other one: with a limit
    // of 1720 x 880, a 2000 x 500 page yields 1720 x 516.
    if (w > W)
        return QSize(W, h + 16);
    if (h > H)
        return QSize(w + 16, H);
    return QSize(w, h);
}
