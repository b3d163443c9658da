/*
 * Keeps a mute button and a volume slider in step with a libvlc media player. Taking over a player
 * sets its mute state, reads its volume and counts its sound tracks; that step and each button
 * press end in the same method, which swaps the icon and closes or opens the slider. Pointer
 * events animate the slider's width too. The player is a plain pointer, neither retained nor
 * released here, so null must be set before the player is freed.
 */
#include "players/ZuiWidgetVolumeSliderVlc.h"
#include "ZuiThemeIcons.h"

#include <QEvent>
#include <QGridLayout>
#include <QPropertyAnimation>
#include <QSlider>
#include <QToolButton>

#include <vlc/vlc.h>

int vlcAudioTrackCount(libvlc_media_player_t* player)
{
    if (!player)
        return 0;
    // libvlc returns the media with a reference added, so each path past the null check has to
    // reach the release below.
    libvlc_media_t* media = libvlc_media_player_get_media(player);
    if (!media)
        return 0;
    libvlc_media_track_t** tracks = nullptr;
    const unsigned count = libvlc_media_tracks_get(media, &tracks);
    int audio = 0;
    for (unsigned i = 0; i < count; ++i)
        if (tracks[i] && tracks[i]->i_type == libvlc_track_audio)
            ++audio;
    if (tracks)
        libvlc_media_tracks_release(tracks, count);
    libvlc_media_release(media);
    return audio;
}

ZuiWidgetVolumeSliderVlc::ZuiWidgetVolumeSliderVlc(QWidget* parent)
    : QWidget(parent), m_slider(new QSlider(Qt::Horizontal, this)), m_button(new QToolButton(this))
{
    m_button->setIconSize(QSize(24, 24));
    m_button->setIcon(zuiThemeIcon(QStringLiteral(":/UI/video_volume.png")));
    m_button->setEnabled(false);
    // The slider is as wide as its minimum width, which the show and hide animations change.
    m_slider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_slider->setMinimumWidth(0);
    m_slider->setMaximumWidth(0);
    m_slider->hide();
    auto* layout = new QGridLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button, 0, 0);
    layout->addWidget(m_slider, 0, 1);
    connect(m_button, &QToolButton::pressed, this, &ZuiWidgetVolumeSliderVlc::onButtonPressed);
    connect(m_slider, &QSlider::sliderMoved, this, &ZuiWidgetVolumeSliderVlc::onSliderMoved);
}

// An undefined mute state (-1) counts as not muted, as does having no player.
bool ZuiWidgetVolumeSliderVlc::playerMuted() const
{
    return m_player && libvlc_audio_get_mute(m_player) == 1;
}

void ZuiWidgetVolumeSliderVlc::setAudioOutput(libvlc_media_player_t* player, bool muted)
{
    m_player = player;
    if (!m_player) {
        mutedChanged(true);
        m_button->setEnabled(false);
        return;
    }
    libvlc_audio_set_mute(m_player, muted ? 1 : 0);
    const int volume = libvlc_audio_get_volume(m_player);
    // libvlc gives -1 when it has no volume to report, and the slider then keeps its value.
    // Setting the value in code does not emit sliderMoved, so nothing is sent back to libvlc.
    if (volume >= 0)
        m_slider->setValue(volume);
    if (vlcAudioTrackCount(m_player) > 0) {
        mutedChanged(muted);
        m_button->setEnabled(true);
    } else {
        mutedChanged(true);
        m_button->setEnabled(false);
    }
}

void ZuiWidgetVolumeSliderVlc::onButtonPressed()
{
    if (!m_player)
        return;
    libvlc_audio_toggle_mute(m_player);
    mutedChanged(playerMuted());
}

void ZuiWidgetVolumeSliderVlc::onSliderMoved(int volume)
{
    if (m_player)
        libvlc_audio_set_volume(m_player, volume);
}

void ZuiWidgetVolumeSliderVlc::mutedChanged(bool muted)
{
    if (muted) {
        showSlider(false);
        m_button->setIcon(zuiThemeIcon(QStringLiteral(":/UI/video_mute.png")));
    } else {
        m_button->setIcon(zuiThemeIcon(QStringLiteral(":/UI/video_volume.png")));
        if (m_button->underMouse())
            showSlider(true);
    }
}

// Starts from the present width, so a reversal midway runs on without a jump, for example from 25
// back to 0. Qt stops an animation already running on the same property, and one stopped early
// does not emit finished, so an interrupted close cannot hide a slider that is opening again.
void ZuiWidgetVolumeSliderVlc::showSlider(bool show)
{
    const int target = show ? 40 : 0;
    if (show)
        m_slider->show();
    auto* animation = new QPropertyAnimation(m_slider, "minimumWidth", this);
    animation->setDuration(500);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->setStartValue(m_slider->minimumWidth());
    animation->setEndValue(target);
    // The maximum, 0 since construction, follows the minimum so that both bounds agree at each
    // step.
    connect(animation, &QVariantAnimation::valueChanged, m_slider,
            [this](const QVariant& width) { m_slider->setMaximumWidth(width.toInt()); });
    if (!show)
        connect(animation, &QAbstractAnimation::finished, m_slider, [this] {
            if (m_slider->minimumWidth() == 0)
                m_slider->hide();
        });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZuiWidgetVolumeSliderVlc::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
    if (m_player && !playerMuted())
        showSlider(true);
}

void ZuiWidgetVolumeSliderVlc::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    showSlider(false);
}

bool ZuiWidgetVolumeSliderVlc::event(QEvent* event)
{
    // A tooltip event comes when the pointer rests, so the slider can open without a new enter
    // event.
    if (event->type() == QEvent::ToolTip && m_player && !playerMuted())
        showSlider(true);
    return QWidget::event(event);
}
