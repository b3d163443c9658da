#pragma once
// The volume control of the libvlc player: a mute button and a volume slider that slides open
// while the mouse is over the control and the sound is not muted.

#include <QWidget>

class QSlider;
class QToolButton;
struct libvlc_media_player_t;

class ZuiWidgetVolumeSliderVlc : public QWidget
{
    Q_OBJECT
public:
    explicit ZuiWidgetVolumeSliderVlc(QWidget* parent = nullptr);

    QSlider* slider() const { return m_slider; }
    QToolButton* button() const { return m_button; }

public slots:
    // Controls that media player: sets its mute state, takes its volume into the slider; the
    // button is enabled only when the player's media has a sound track (else it shows muted).
    void setAudioOutput(libvlc_media_player_t* player, bool muted = false);
    void mutedChanged(bool muted);
    void onButtonPressed();
    void onSliderMoved(int volume);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showSlider(bool show);
    bool playerMuted() const;

    libvlc_media_player_t* m_player = nullptr;
    QSlider* m_slider;
    QToolButton* m_button;
};

// The number of sound tracks of the media player's media (parsed from the file), 0 without one.
int vlcAudioTrackCount(libvlc_media_player_t* player);
