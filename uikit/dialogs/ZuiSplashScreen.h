#pragma once
// The kit's splash window: the product picture with a block of credits laid over it. It fades in
// when shown and fades out after an optional time-out or when the user presses the left mouse
// button on it; once gone it sends splashTerminated().

#include <QSplashScreen>
#include <QString>

class QLabel;

class ZuiSplashScreen : public QSplashScreen
{
    Q_OBJECT
public:
    enum FadeState { FadingIn = 0, Shown = 1, FadingOut = 2, Finished = 3 };

    ZuiSplashScreen(const QPixmap& pixmap, const QString& headline, Qt::WindowFlags flags = Qt::WindowFlags());

    // The staff list shown in the credits, names joined by ", ".
    static QString teamText();

    FadeState fadeState() const { return m_fadeState; }
    // Ids of the running timers (0 when none runs), so a caller can tell its ticks apart.
    int fadeTimerId() const { return m_fadeTimer; }
    int timeoutTimerId() const { return m_timeoutTimer; }
    QLabel* creditsLabel() const { return m_label; }

public slots:
    // Shows the splash and starts the fade-in; a timeout of 0 keeps it until it is clicked.
    void show(int timeout);
    void show() { show(0); }
    // Replaces the credits; a text set before show() is kept instead of the built credits.
    void SetText(const QString& text);

signals:
    void splashTerminated();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString creditsText() const;

    QLabel* m_label = nullptr;
    QString m_headline;
    int m_timeoutTimer = 0;
    int m_fadeTimer = 0;
    FadeState m_fadeState = FadingIn;
};
