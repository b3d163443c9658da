#include "dialogs/ZuiSplashScreen.h"

#include <QLabel>
#include <QMouseEvent>
#include <QStringList>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Half up, as the window geometry wants it (qRound rounds half away from zero).
int roundHalfUp(double v)
{
    return int(std::floor(v + 0.5));
}

} // namespace

ZuiSplashScreen::ZuiSplashScreen(const QPixmap& pixmap, const QString& headline, Qt::WindowFlags flags)
    : QSplashScreen(pixmap, flags)
    , m_headline(headline)
{
    // The splash may stay on top of every window: a modal dialog opened while it shows (the
    // About splash waits for its click) must not keep it from taking that click.
    setAttribute(Qt::WA_GroupLeader);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::RichText);
    m_label->setOpenExternalLinks(true);
    m_label->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 100, 20, 60);
    // The window keeps the picture's size whatever the credits need.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(m_label);
    layout->addStretch();

    // The window's logical size counts whole device pixels per point only: a ratio of 1.5 is
    // shown at the picture's own size.
    const int ratio = qMax(1, int(pixmap.devicePixelRatio()));
    const QSize logical(roundHalfUp(double(pixmap.width()) / ratio), roundHalfUp(double(pixmap.height()) / ratio));
    const QSize current = size();
    move(pos() + QPoint(roundHalfUp((current.width() - logical.width()) / 2.0),
                        roundHalfUp((current.height() - logical.height()) / 2.0)));
    resize(logical);
}

QString ZuiSplashScreen::teamText()
{
    static const QStringList team = {
        QStringLiteral("the stitching group"),
        QStringLiteral("the video group"),
        QStringLiteral("the interface group"),
        QStringLiteral("the quality group"),
    };
    return team.join(QStringLiteral(", "));
}

QString ZuiSplashScreen::creditsText() const
{
    QString text = QStringLiteral("<font color=#DCDCDC>");
    if (!m_headline.isEmpty())
        text += QStringLiteral("<p><b>") + m_headline + QStringLiteral("</b></p>");
    text += QStringLiteral("<p><div align=justify>Zevra team :<div style='margin-left:10px; padding:0px;'>")
        + teamText() + QStringLiteral("</div></div></p>");
    text += QStringLiteral("<p>Copyright &copy; 2014-2026 Zevra. All rights reserved.<br>"
                           "This program is protected by copyright law; copying or distributing it "
                           "without permission is not allowed.</p>");
    text += QStringLiteral("</font>");
    return text;
}

void ZuiSplashScreen::show(int timeout)
{
    if (m_label->text().isEmpty())
        m_label->setText(creditsText());
    // Shown again before the last showing ended: its timers give way to the new ones.
    if (m_timeoutTimer) {
        killTimer(m_timeoutTimer);
        m_timeoutTimer = 0;
    }
    if (m_fadeTimer) {
        killTimer(m_fadeTimer);
        m_fadeTimer = 0;
    }
    if (timeout != 0)
        m_timeoutTimer = startTimer(timeout);
    m_fadeTimer = startTimer(60);
    m_fadeState = FadingIn;
    setWindowOpacity(0.0);
    setFocus(Qt::OtherFocusReason);
    QSplashScreen::show();
    raise();
}

void ZuiSplashScreen::SetText(const QString& text)
{
    m_label->setText(text);
}

void ZuiSplashScreen::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id != 0 && id == m_timeoutTimer) {
        killTimer(m_timeoutTimer);
        m_timeoutTimer = 0;
        m_fadeState = FadingOut;
        return;
    }
    if (id == 0 || id != m_fadeTimer)
        return;
    switch (m_fadeState) {
    case FadingIn:
        setWindowOpacity(windowOpacity() + 0.2f);
        if (windowOpacity() >= 1.0)
            m_fadeState = Shown;
        break;
    case Shown:
        break;
    case FadingOut:
        setWindowOpacity(windowOpacity() - 0.2f);
        if (windowOpacity() <= 0.0)
            m_fadeState = Finished;
        break;
    case Finished:
        killTimer(m_fadeTimer);
        m_fadeTimer = 0;
        hide();
        emit splashTerminated();
        break;
    }
}

void ZuiSplashScreen::mousePressEvent(QMouseEvent* event)
{
    // Unlike a plain splash screen, a click does not hide the window at once.
    if (event->button() == Qt::LeftButton)
        m_fadeState = FadingOut;
}

void ZuiSplashScreen::focusOutEvent(QFocusEvent*)
{
}
