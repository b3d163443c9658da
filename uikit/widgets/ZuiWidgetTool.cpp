/*
 * Ties a tool window to a checkable action that shows and closes it. Triggering the action leads
 * to OnShowHide, while the window's own show, hide and close events set the action's check mark,
 * so the two agree whichever side starts the change. Title and icon changes are copied to the
 * action, and closing the parent closes the tool. The help window builds on this with a title, a
 * text and a Close button.
 */
#include "widgets/ZuiWidgetTool.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

ZuiWidgetTool::ZuiWidgetTool(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    m_action = new QAction(windowIcon(), windowTitle(), this);
    m_action->setCheckable(true);
    // Uses triggered and not toggled: the setChecked calls in event() emit only toggled, so they
    // don't call OnShowHide back.
    connect(m_action, &QAction::triggered, this, &ZuiWidgetTool::OnShowHide);
    if (parent)
        parent->installEventFilter(this);
}

bool ZuiWidgetTool::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        m_action->setChecked(true);
        break;
    case QEvent::Hide:
        // Hiding a minimized window leaves the action checked.
        if (!isMinimized())
            m_action->setChecked(false);
        break;
    case QEvent::Close:
        // trigger() unchecks the action and also tells listeners of triggered. The resulting
        // OnShowHide(false) calls close() again, which QWidget ignores while a close is under way.
        // If the action began the close, it is already unchecked and nothing is triggered.
        if (m_action->isChecked())
            m_action->trigger();
        break;
    case QEvent::WindowTitleChange:
        m_action->setText(windowTitle());
        break;
    case QEvent::WindowIconChange:
        m_action->setIcon(windowIcon());
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool ZuiWidgetTool::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Close)
        close();
    return QWidget::eventFilter(watched, event);
}

void ZuiWidgetTool::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    // Accepting every key that arrives here keeps it from being passed on to the parent widget.
    event->accept();
}

void ZuiWidgetTool::OnShowHide(bool b)
{
    // Goes on only when the window isn't yet in the wanted state: showing needs it hidden, closing
    // needs it not hidden.
    if (b != isHidden())
        return;
    if (b) {
        if (isMinimized())
            showNormal();
        else
            show();
    } else {
        close();
    }
}

namespace ZuiForms {

// Builds the help window's contents; the widgets belong to w through Qt's parent links, and this
// struct only points to them.
struct WidgetToolHelp
{
    QVBoxLayout* vboxLayout;
    QLabel* labelTitle;
    QLabel* labelHelp;
    QDialogButtonBox* dialogButtonBox;

    void setupUi(QWidget* w)
    {
        w->setObjectName(QStringLiteral("ZuiWidgetToolHelp"));
        w->resize(339, 103);
        w->setFocusPolicy(Qt::NoFocus);
        vboxLayout = new QVBoxLayout(w);
        vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
        vboxLayout->setSpacing(6);
        vboxLayout->setContentsMargins(6, 6, 6, 6);
        labelTitle = new QLabel(w);
        labelTitle->setObjectName(QStringLiteral("labelTitle"));
        labelTitle->setAlignment(Qt::AlignCenter);
        vboxLayout->addWidget(labelTitle);
        labelHelp = new QLabel(w);
        labelHelp->setObjectName(QStringLiteral("labelHelp"));
        labelHelp->setOpenExternalLinks(true);
        vboxLayout->addWidget(labelHelp);
        // Takes up spare height, which keeps the button box at the bottom.
        vboxLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        dialogButtonBox = new QDialogButtonBox(w);
        dialogButtonBox->setObjectName(QStringLiteral("dialogButtonBox"));
        dialogButtonBox->setStandardButtons(QDialogButtonBox::Close);
        vboxLayout->addWidget(dialogButtonBox);
        // Sends WindowTitleChange to ZuiWidgetTool::event, which renames the action; the base
        // constructor has already created it.
        w->setWindowTitle(QCoreApplication::translate("ZuiWidgetToolHelp", "UIHelp"));
        labelTitle->setText(QCoreApplication::translate("ZuiWidgetToolHelp", "Title"));
        QMetaObject::connectSlotsByName(w);
    }
};

} // namespace ZuiForms

ZuiWidgetToolHelp::ZuiWidgetToolHelp(QWidget* parent)
    : ZuiWidgetTool(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_ui(new ZuiForms::WidgetToolHelp)
{
    m_ui->setupUi(this);
    // Hiding unchecks the action through the Hide event, without emitting triggered.
    connect(m_ui->dialogButtonBox, &QDialogButtonBox::rejected, this, &QWidget::hide);
}

ZuiWidgetToolHelp::~ZuiWidgetToolHelp()
{
    // Frees only the struct of pointers; QWidget deletes the child widgets.
    delete m_ui;
}

void ZuiWidgetToolHelp::setTitle(const QString& title)
{
    m_ui->labelTitle->setText(title);
}

void ZuiWidgetToolHelp::setHelpText(const QString& text)
{
    m_ui->labelHelp->setText(text);
}
