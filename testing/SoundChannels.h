#pragma once
// Sound of several channels for the encoder tests: a tone of its own in each channel, and the
// file's first sound stream decoded by the ffmpeg tool (as a player decodes it, in the file's
// own channel order for the layout it names) with the level of any tone in any channel, and where
// each tone is heard.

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

// The speakers of a layout ffprobe names, in the order ffmpeg decodes its channels, as ffmpeg
// itself lists them ("7.1": FL FR FC LFE BL BR SL SR) or as it describes a layout of no name;
// empty for a name ffmpeg does not list.
inline QStringList namedLayoutSpeakers(const QString& name)
{
    // A layout of no name is described by its speakers: "11 channels (FL+FR+...)".
    const int open = name.indexOf(QLatin1String(" channels ("));
    if (open > 0 && name.endsWith(')'))
        return name.mid(open + 11, name.size() - open - 12).split('+');
    QProcess list;
    list.start("ffmpeg", {"-hide_banner", "-layouts"});
    if (name.isEmpty() || !list.waitForFinished(-1) || list.exitCode() != 0)
        return {};
    bool layouts = false;
    for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split('\n')) {
        const QStringList words = line.simplified().split(' ');
        if (words.size() == 2 && words[0] == "NAME" && words[1] == "DECOMPOSITION")
            layouts = true;
        else if (layouts && words.size() == 2 && words[0] == name)
            return words[1].split('+');
    }
    return {};
}

// The speakers GStreamer's discoverer names for the file's first sound stream, by FFmpeg's short
// names in the order it lists them; empty when it names no layout (or is not there).
inline QStringList gstreamerSpeakers(const QString& path)
{
    QProcess discover;
    discover.start("gst-discoverer-1.0", {"-v", path});
    if (!discover.waitForFinished(-1) || discover.exitCode() != 0)
        return {};
    static const QStringList gst = {"front-left",  "front-right", "front-center", "lfe1",      "rear-left",
                                    "rear-right",  "front-left-of-center", "front-right-of-center",
                                    "rear-center", "side-left",   "side-right"};
    static const QStringList ffmpeg = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"};
    for (const QString& line : QString::fromUtf8(discover.readAllStandardOutput()).split('\n')) {
        const QString text = line.trimmed();
        if (!text.startsWith("Channels:"))
            continue;
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            return {};
        QStringList names;
        for (const QString& position : text.mid(open + 1, close - open - 1).split(',')) {
            const int at = int(gst.indexOf(position.trimmed()));
            if (at < 0)
                return {};
            names << ffmpeg[at];
        }
        return names;
    }
    return {};
}

// Where each source channel must be heard: one token a channel, a speaker name or speakers with
// their gains ("FL", "BL:0.707+BR:0.707").
struct HeardOn
{
    QStringList speakers;
    std::vector<double> gains;
};

inline std::vector<HeardOn> heardOn(const QString& text)
{
    std::vector<HeardOn> out;
    for (const QString& token : text.split(' ', Qt::SkipEmptyParts)) {
        HeardOn h;
        for (const QString& part : token.split('+')) {
            const QStringList nameGain = part.split(':');
            h.speakers << nameGain[0];
            h.gains.push_back(nameGain.size() > 1 ? nameGain[1].toDouble() : 1.0);
        }
        out.push_back(h);
    }
    return out;
}

// Decodes the first sound stream of the file as a player does (ffmpeg's own channel order for the
// layout it names); false with the reason when ffprobe or ffmpeg fail.
inline bool decodeSound(const QString& path, DecodedSound* out, QString* error)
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

// The problems of a decoded sound whose source channel c carried a tone of hz[c] at the
// amplitude: a layout ffprobe does not name, a tone not at amplitude x gain (within the
// tolerance, 12 % unless given) on a speaker it must be heard from, or above 5 % of the amplitude
// on any other channel. Samples [from, from + count) are measured.
inline QStringList misplacedTones(const DecodedSound& d, const std::vector<double>& hz, const std::vector<HeardOn>& heard,
                                  double amplitude, size_t from, size_t count, double tolerance = 0.12)
{
    const QStringList speakers = namedLayoutSpeakers(d.layout);
    if (speakers.isEmpty() || speakers.size() != int(d.channels.size()))
        return {QStringLiteral("the decoder names no layout of %1 channels (\"%2\")").arg(d.channels.size()).arg(d.layout)};
    if (heard.size() != hz.size())
        return {QStringLiteral("%1 tones for %2 channels").arg(hz.size()).arg(heard.size())};
    QStringList problems;
    for (size_t c = 0; c < hz.size(); ++c)
        for (int k = 0; k < speakers.size(); ++k) {
            const int at = heard[c].speakers.indexOf(speakers[k]);
            const double want = at >= 0 ? amplitude * heard[c].gains[size_t(at)] : 0.0;
            const double got = toneAmplitude(d.channels[size_t(k)], d.rate, hz[c], from, count);
            const bool ok = at >= 0 ? std::abs(got - want) <= tolerance * want : got < 0.05 * amplitude;
            if (!ok)
                problems << QStringLiteral("tone of channel %1 on %2: %3, wanted %4").arg(c).arg(speakers[k]).arg(got).arg(want);
        }
    for (size_t c = 0; c < heard.size(); ++c)
        for (const QString& s : heard[c].speakers)
            if (!speakers.contains(s))
                problems << QStringLiteral("channel %1 must be heard on %2, which %3 lacks").arg(c).arg(s, d.layout);
    return problems;
}

} // namespace ztest
