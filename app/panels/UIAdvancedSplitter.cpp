/*
 * Moves registered panels between the splitter and windows of their own by reparenting them.
 * m_containers leads from a panel, or from a page of the pages dialog, to the registered panel
 * holding it, and m_panels keeps that panel's record. The title bar buttons, showWidget, a
 * floating window's close event and restoreState all change a mode through setPanelMode, which
 * first saves the size or geometry known in the old mode and then applies the new one. A widget
 * that was not registered by addPanel or setDialogPages is ignored there.
 */
#include "panels/UIAdvancedSplitter.h"

#include "panels/UIAdvancedSplitterDialog.h"
#include "panels/UIAdvancedSplitterTitle.h"

#include "dialogs/ZuiWidgetSettings.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMap>
#include <QScreen>

#include <cmath>

UIAdvancedSplitter::UIAdvancedSplitter(QWidget* parent)
    : QSplitter(parent)
{
    // Handle moves emit this signal, setSizes does not, so sizes applied by code never overwrite
    // the remembered ones here.
    connect(this, SIGNAL(splitterMoved(int,int)), this, SLOT(onSplitterMoved(int,int)));
}

UIAdvancedSplitter::~UIAdvancedSplitter()
{
    // Floating panels live in windows without parent; they go with the splitter (and the
    // panels inside them, the pages dialog included).
    for (auto& p : m_panels) {
        // For a docked or hidden panel this deletes null; such a panel is a child of the splitter
        // and goes with it.
        delete p.second.window;
        p.second.window = nullptr;
    }
}

// The pointer leads into m_panels, so it holds only until the next addPanel, whose emplace_back
// may move the records.
UIAdvancedSplitter::PanelInfo* UIAdvancedSplitter::info(QWidget* container)
{
    for (auto& p : m_panels)
        if (p.first == container)
            return &p.second;
    return nullptr;
}

const UIAdvancedSplitter::PanelInfo* UIAdvancedSplitter::info(QWidget* container) const
{
    for (const auto& p : m_panels)
        if (p.first == container)
            return &p.second;
    return nullptr;
}

QWidget* UIAdvancedSplitter::containerOf(QWidget* widget) const
{
    // Panels map to themselves and pages to the dialog, so callers may pass either; an
    // unregistered widget gives null.
    return m_containers.value(widget, nullptr);
}

const UIAdvancedSplitter::PanelInfo* UIAdvancedSplitter::panelInfo(QWidget* widget) const
{
    return info(containerOf(widget));
}

// Gives 0 for a panel that takes no room: hidden, collapsed by the handle, or in a window (indexOf
// is then -1).
int UIAdvancedSplitter::currentSize(QWidget* container) const
{
    const int i = indexOf(container);
    const QList<int> s = sizes();
    return (i >= 0 && i < s.size()) ? s[i] : 0;
}

UIAdvancedSplitter::PanelMode UIAdvancedSplitter::panelMode(QWidget* widget) const
{
    QWidget* c = containerOf(widget);
    if (!c)
        c = widget;
    const PanelInfo* i = info(c);
    // An explicit hide is tested instead of isVisible(), because a docked panel is also invisible
    // while the main window around it has not been shown yet.
    if (c->testAttribute(Qt::WA_WState_ExplicitShowHide) && c->testAttribute(Qt::WA_WState_Hidden))
        return PanelHidden;
    QMainWindow* window = i ? i->window : nullptr;
    // The recorded window counts only while it is the panel's parent; otherwise the panel is
    // docked.
    if (c->parentWidget() != window || !window)
        return PanelDocked;
    return window->isMaximized() ? PanelMaximized : PanelFloating;
}

void UIAdvancedSplitter::addPanel(QWidget* widget)
{
    widget->setObjectName(QStringLiteral("splittedWidget"));
    // The title bar is optional: with none found the record holds null and mode changes skip it.
    UIAdvancedSplitterTitle* title = widget->findChild<UIAdvancedSplitterTitle*>();
    if (title) {
        title->setSplitter(this);
        title->setDocked(true);
    }
    addWidget(widget);
    QList<int> s = sizes();
    const int index = indexOf(widget);
    if (index >= 0 && index < s.size()) {
        s[index] = 100;
        setSizes(s);
    }
    PanelInfo record;
    // The place at registration serves twice: insertWidget puts the panel back there, and
    // restoreState finds the panel's saved record by it.
    record.index = index;
    record.title = title;
    m_panels.emplace_back(widget, record);
    m_containers.insert(widget, widget);
    updateBackground();
}

void UIAdvancedSplitter::setDialogPages(const std::vector<ZuiWidgetSettings*>& pages)
{
    // Created without a parent; addWidget inside addPanel makes the splitter its owner. m_dialog
    // has to be set before that, since updateBackground leaves this panel out by comparing with
    // it.
    m_dialog = new UIAdvancedSplitterDialog(this, nullptr);
    m_dialog->setPages(pages);
    addPanel(m_dialog);
    // With this entry a mode asked for a page applies to the whole dialog.
    for (ZuiWidgetSettings* page : pages)
        m_containers.insert(page, m_dialog);
    // The fixed width keeps the handle from stretching the dialog while it is docked; setPanelMode
    // lifts it for floating and sets it again on return.
    m_dialog->setFixedWidth(m_dialog->sizeHint().width());

    // The placeholder gets no record in m_panels, so the code for modes and saved states passes it
    // over.
    m_background = new QWidget(this);
    m_background->setWindowTitle(QStringLiteral("background"));
    addWidget(m_background);
    m_background->hide();
    updateBackground();
}

// Works in three steps: note what the old mode knew, move the panel, then update the placeholder.
// The old mode must be read first, because panelMode derives it from the very parent and flags
// changed below.
void UIAdvancedSplitter::setPanelMode(QWidget* widget, int mode)
{
    QWidget* c = containerOf(widget);
    PanelInfo* i = info(c);
    if (!c || !i)
        return;
    const PanelMode old = panelMode(c);
    if (old == mode)
        return;

    i->lastMode = old;
    switch (old) {
    case PanelDocked: {
        // A collapsed panel measures 0, and storing that would reopen it with no width. A panel
        // dragged to 240, then collapsed and hidden, keeps 240.
        const int size = currentSize(c);
        if (size != 0)
            i->size = size;
        break;
    }
    case PanelHidden:
        c->setVisible(true);
        break;
    case PanelFloating:
        if (i->window)
            i->geometry = i->window->geometry();
        break;
    case PanelMaximized:
        // normalGeometry is the rectangle from before maximising, so the panel does not later
        // float at full screen size.
        if (i->window)
            i->geometry = i->window->normalGeometry();
        break;
    }

    if (mode == PanelHidden || mode == PanelDocked) {
        if (i->title)
            i->title->setDocked(true);
        if (c->parentWidget() == i->window) {
            QMainWindow* window = i->window;
            // The panel has to leave before the window is deleted: as the central widget it would
            // be destroyed along with it.
            c->setParent(this);
            i->window = nullptr;
            if (window) {
                // The window may be in the middle of its own close event: it goes at the next
                // turn of the event loop.
                window->removeEventFilter(this);
                window->hide();
                window->deleteLater();
            }
        }
        if (c == m_dialog)
            m_dialog->setFixedWidth(m_dialog->sizeHint().width());
        if (mode == PanelHidden)
            c->hide();
        else
            c->show();
        // setParent only appended the panel to the splitter; this moves it to its recorded place.
        // A panel explicitly hidden just above stays hidden when inserted.
        insertWidget(i->index, c);
        if (mode == PanelDocked)
            applyRememberedSizes();
    } else {
        if (i->title)
            i->title->setDocked(false);
        if (c == m_dialog) {
            // Undoes the docked fixed width so that the user can resize the dialog's window.
            m_dialog->setMinimumWidth(0);
            m_dialog->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        // Going between floating and maximised keeps the existing window; only a panel coming out
        // of the splitter gets a new one.
        if (!i->window || c->parentWidget() != i->window) {
            c->setParent(nullptr);
            Qt::WindowFlags flags = Qt::Window | Qt::WindowCloseButtonHint;
            // The pages dialog gets no maximise button on its window, in line with disableMaximize
            // on its title bar.
            if (c != m_dialog)
                flags |= Qt::WindowMaximizeButtonHint;
            auto* window = new QMainWindow(nullptr, flags);
            window->setCentralWidget(c);
            c->show();
            window->setWindowTitle(c->windowTitle());
            // The filter turns closing this window into hiding the panel.
            window->installEventFilter(this);
            i->window = window;
        }
        // The geometry is null until the panel has floated once or a saved rectangle was restored.
        if (i->geometry.isNull())
            i->geometry = firstFloatingGeometry(c);
        // Set before showMaximized, so that the window has a normal rectangle to return to.
        i->window->setGeometry(i->geometry);
        if (mode == PanelMaximized)
            i->window->showMaximized();
        else
            i->window->showNormal();
        i->window->setFocus();
    }
    updateBackground();
}

// Centres the pages dialog at its size hint on the splitter's screen. Another panel gets half the
// width and height of its target screen: on 1920x1080 that is a centred window of 960x540.
QRect UIAdvancedSplitter::firstFloatingGeometry(QWidget* container) const
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* own = screen();
    int n = own ? screens.indexOf(own) : 0;
    if (n < 0)
        n = 0;
    QSize size;
    int target = n;
    if (container == m_dialog) {
        size = m_dialog->sizeHint();
    } else if (screens.size() > 1) {
        // Picks one of the first two screens and never the splitter's own: 0 gives 1, 1 gives 0, 2
        // gives 1.
        target = (n + 1) % 2;
    }
    // With one screen the next one is the splitter's own.
    const QRect screenRect = (target >= 0 && target < screens.size()) ? screens[target]->geometry() : QRect();
    if (container != m_dialog)
        size = QSize(int(std::lround(screenRect.width() / 2.0)), int(std::lround(screenRect.height() / 2.0)));
    QRect r(QPoint(0, 0), size);
    r.moveCenter(screenRect.center());
    return r;
}

// setPanelMode records the mode it leaves, so a second call takes the panel back to where it was.
// A panel whose mode never changed has the default lastMode and becomes maximised.
void UIAdvancedSplitter::restorePanel(QWidget* widget)
{
    const PanelInfo* i = info(containerOf(widget));
    if (i)
        setPanelMode(widget, i->lastMode);
}

void UIAdvancedSplitter::showWidget(QWidget* widget, bool show)
{
    QWidget* c = containerOf(widget);
    PanelInfo* i = info(c);
    if (!c || !i)
        return;
    // Taken before the change, since the steps at the end depend on where the panel was.
    const PanelMode old = panelMode(c);
    if (show && old == PanelHidden)
        restorePanel(widget);
    else if (!show && old != PanelHidden)
        setPanelMode(widget, PanelHidden);
    if (c == m_dialog && widget != m_dialog)
        m_dialog->setVisibleWidget(widget);
    if (old == PanelDocked) {
        // Size 0 has two causes here: the user collapsed the panel, and its remembered size
        // reopens it, or it was hidden just above, and the panels left get their remembered sizes.
        if (currentSize(c) == 0) {
            applyRememberedSizes();
            updateBackground();
        }
    } else if (old == PanelFloating || old == PanelMaximized) {
        // Brings forward a window that was already open behind others. After a hide the record's
        // window is null and nothing is raised.
        if (i->window)
            i->window->raise();
    }
}

bool UIAdvancedSplitter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        if (auto* window = qobject_cast<QMainWindow*>(watched)) {
            // The window must not close by itself with the panel inside: setPanelMode takes the
            // panel out, then hides the window and schedules its deletion.
            event->ignore();
            if (QWidget* central = window->centralWidget())
                setPanelMode(central, PanelHidden);
            return true;
        }
    }
    return QSplitter::eventFilter(watched, event);
}

void UIAdvancedSplitter::closeFloatingWindows()
{
    // Collected first, because each close() runs eventFilter and setPanelMode, which clears the
    // window in the record. The pointers stay valid in the loop, as the windows are deleted later
    // by the event loop.
    std::vector<QMainWindow*> windows;
    for (const auto& p : m_panels)
        if (p.second.window)
            windows.push_back(p.second.window);
    for (QMainWindow* w : windows)
        w->close();
}

// Writes one record per panel, with no count or header; restoreState reads until the data ends.
// QSplitter's own state is not part of it.
QByteArray UIAdvancedSplitter::saveState() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    for (const auto& p : m_panels) {
        QWidget* c = p.first;
        const PanelInfo& i = p.second;
        int mode = panelMode(c);
        int size = i.size;
        QRect rect = i.geometry;
        switch (mode) {
        case PanelHidden:
            // That a panel is hidden is not saved, only the mode it would come back in: one hidden
            // while floating is written as 2.
            mode = i.lastMode;
            break;
        case PanelDocked:
            // Measured now, because resizing the main window changes the sizes without a
            // splitterMoved signal.
            if (indexOf(c) >= 0)
                size = currentSize(c);
            break;
        case PanelFloating:
            if (i.window)
                rect = i.window->geometry();
            break;
        case PanelMaximized:
            if (i.window)
                rect = i.window->normalGeometry();
            break;
        }
        out << qint32(i.index) << qint32(mode) << qint32(size) << rect;
    }
    return data;
}

// Panels must be registered before this, as records are matched to them by index; of two records
// with one index the later wins. Empty data changes no panel and still returns true.
bool UIAdvancedSplitter::restoreState(const QByteArray& state)
{
    struct Record
    {
        qint32 index, mode, size;
        QRect geometry;
    };
    QMap<int, Record> records;
    QDataStream in(state);
    while (!in.atEnd()) {
        Record r;
        in >> r.index >> r.mode >> r.size >> r.geometry;
        if (in.status() != QDataStream::Ok)
            break; // a truncated last record is left out
        // setPanelMode treats whatever is neither hidden nor docked as a window mode, so a value
        // such as 7 must not reach it.
        if (r.mode < PanelHidden || r.mode > PanelMaximized)
            continue;
        records.insert(r.index, r);
    }

    for (auto& p : m_panels) {
        QWidget* c = p.first;
        PanelInfo& i = p.second;
        const auto found = records.constFind(i.index);
        if (found == records.constEnd())
            continue;
        const Record& r = *found;
        i.lastMode = r.mode;
        i.index = r.index;
        i.size = r.size;
        i.geometry = r.geometry;
        // A window that still holds its panel stays: forgetting it would leave it open and empty.
        if (i.window && c->parentWidget() != i.window)
            i.window = nullptr;
        const PanelMode current = panelMode(c);
        // A hidden panel stays hidden; the values just stored take effect when showWidget next
        // brings it back.
        if (current == PanelHidden)
            continue;
        if (current == r.mode) {
            if (r.mode == PanelDocked)
                applyRememberedSizes();
            else if (i.window)
                i.window->setGeometry(r.geometry);
        } else {
            setPanelMode(c, r.mode);
            // Leaving the docked place measured the fresh layout: the saved size holds.
            i.size = r.size;
        }
    }
    updateBackground();
    return true;
}

// Moving one handle can resize several panels, so all sizes are stored, not just those beside
// index. Zeros are skipped, which keeps the last width of a collapsed panel.
void UIAdvancedSplitter::onSplitterMoved(int pos, int index)
{
    Q_UNUSED(pos);
    Q_UNUSED(index);
    const QList<int> s = sizes();
    for (int k = 0; k < count() && k < s.size(); ++k) {
        QWidget* w = widget(k);
        if (w == m_background || s[k] == 0)
            continue;
        if (PanelInfo* i = info(w))
            i->size = s[k];
    }
}

void UIAdvancedSplitter::applyRememberedSizes()
{
    // Starting from the current sizes leaves the placeholder's entry as it is. setSizes fits the
    // values to the width available, so they act as proportions.
    QList<int> s = sizes();
    for (int k = 0; k < count() && k < s.size(); ++k) {
        QWidget* w = widget(k);
        if (w == m_background)
            continue;
        if (const PanelInfo* i = info(w))
            s[k] = i->size;
    }
    setSizes(s);
}

// The pages dialog does not count as docked content: its width is fixed, so when it stands alone
// the placeholder fills the rest. Before setDialogPages there is no placeholder to update.
void UIAdvancedSplitter::updateBackground()
{
    if (!m_background)
        return;
    bool docked = false;
    for (const auto& p : m_panels)
        if (p.first != m_dialog && panelMode(p.first) == PanelDocked)
            docked = true;
    m_background->setVisible(!docked);
}
