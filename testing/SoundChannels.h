#pragma once
// Sound of several channels for the encoder tests: a tone of its own in each channel, and the
// file's first sound stream decoded by the ffmpeg tool (as a player decodes it, in the file's
// own channel order) with the level of any tone in any channel.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <vector>

namespace ztest {

// The tone of channel c: an LFE channel's lies below 120 Hz, where AAC codes an LFE channel.
inline double channelToneHz(int c, bool lfe)
{
    return lfe ? 50.0 + 10.0 * c : 400.0 + 170.0 * c;
}

// An aevalsrc source (for ffmpeg's -f lavfi -i) of that layout, each channel c its tone at the
// amplitude; lfe names the LFE channel (-1: none).
inline QString channelTonesSource(const QString& layout, int channels, int lfe, double amplitude, int rate, double seconds)
{
    QStringList tones;
    for (int c = 0; c < channels; ++c)
        tones << QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude).arg(channelToneHz(c, c == lfe));
    return QStringLiteral("aevalsrc=exprs=%1:c=%2:s=%3:d=%4").arg(tones.join('|'), layout).arg(rate).arg(seconds);
}

struct DecodedSound
{
    int rate = 0;
    // ffprobe's name of the layout; empty when the decoder names none.
    QString layout;
    std::vector<std::vector<float>> channels;
};

// The speakers of a list of FFmpeg's short names ("FL FR FC LFE BL BR FLC FRC BC SL SR"), each as
// the bit of the WAVE channel mask it stands for; -1 for a name not in that list.
inline std::vector<int> speakerBits(const QString& names)
{
    static const QStringList known = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"};
    std::vector<int> bits;
    for (const QString& name : names.split(' ', Qt::SkipEmptyParts))
        bits.push_back(int(known.indexOf(name)));
    return bits;
}

// Decodes the first sound stream of the file; false with the reason when ffprobe or ffmpeg fail.
// codedOrder (AAC only): the channels in the order the stream's configuration codes them, as its
// channel elements stand, whether or not the decoder names a layout for them.
inline bool decodeSound(const QString& path, DecodedSound* out, QString* error, bool codedOrder = false)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels,channel_layout,sample_rate",
                            "-of", "json", path});
    if (!probe.waitForFinished(-1) || probe.exitCode() != 0) {
        *error = "ffprobe: " + QString::fromUtf8(probe.readAllStandardError());
        return false;
    }
    const QJsonArray streams = QJsonDocument::fromJson(probe.readAllStandardOutput()).object().value("streams").toArray();
    if (streams.size() != 1) {
        *error = "no sound stream";
        return false;
    }
    const QJsonObject s = streams[0].toObject();
    const int channels = s.value("channels").toInt();
    out->rate = s.value("sample_rate").toString().toInt();
    out->layout = s.value("channel_layout").toString();
    if (out->layout == "unknown")
        out->layout.clear();
    // Decode errors (a channel element the configuration does not describe) fail the decode.
    QProcess decode;
    QStringList arguments = {"-v", "error", "-xerror"};
    if (codedOrder)
        arguments << "-channel_order" << "coded";
    arguments << "-i" << path << "-map" << "0:a:0" << "-f" << "f32le" << "-c:a" << "pcm_f32le" << "-";
    decode.start("ffmpeg", arguments);
    if (!decode.waitForFinished(-1) || decode.exitCode() != 0 || channels <= 0) {
        *error = "ffmpeg: " + QString::fromUtf8(decode.readAllStandardError());
        return false;
    }
    const QByteArray err = decode.readAllStandardError();
    if (!err.trimmed().isEmpty()) {
        *error = "ffmpeg: " + QString::fromUtf8(err);
        return false;
    }
    const QByteArray raw = decode.readAllStandardOutput();
    const size_t frames = size_t(raw.size()) / 4 / size_t(channels);
    out->channels.assign(size_t(channels), std::vector<float>(frames));
    const char* p = raw.constData();
    for (size_t j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c, p += 4)
            std::memcpy(&out->channels[size_t(c)][j], p, 4);
    return true;
}

// The amplitude of a sine of that frequency in samples [from, from + count) of x (a Hann-windowed
// transform at the frequency); 0 when the samples are not there.
inline double toneAmplitude(const std::vector<float>& x, int rate, double hz, size_t from, size_t count)
{
    if (rate <= 0 || count < 2 || from + count > x.size())
        return 0.0;
    double re = 0, im = 0, weight = 0;
    for (size_t j = 0; j < count; ++j) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(j) / double(count - 1));
        const double a = 2 * M_PI * hz * double(from + j) / rate;
        re += w * x[from + j] * std::cos(a);
        im += w * x[from + j] * std::sin(a);
        weight += w;
    }
    return 2.0 * std::hypot(re, im) / weight;
}

} // namespace ztest
