#pragma once
// Chapter files of one recording, made once per test executable with ffmpeg: 3 s of 320x240
// H.264 at 30 fps with AAC sound, cut into three chapters of 1 s, and probing helpers.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace chapters {

inline bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// Writes <folder>/<pattern with %d = 0, 1, 2>; false when ffmpeg failed.
inline bool make(const QString& folder, const QString& pattern)
{
    return run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi",
                          "-i", "sine=sample_rate=48000", "-t", "3", "-c:v", "libx264", "-g", "30", "-pix_fmt",
                          "yuv420p", "-c:a", "aac", "-map_metadata", "-1", "-f", "segment", "-segment_time", "1",
                          "-segment_format", "mp4", "-reset_timestamps", "1", QDir(folder).filePath(pattern)});
}

// The frame count of the video stream (its pictures, counted by decoding) and the stream types,
// in order.
struct Probe
{
    int frames = -1;
    QStringList streams;
};

inline Probe probe(const QString& path)
{
    Probe p;
    QByteArray json;
    if (!run("ffprobe", {"-v", "error", "-count_frames", "-show_entries", "stream=codec_type,nb_read_frames", "-of",
                         "json", path},
             &json))
        return p;
    for (const QJsonValue& s : QJsonDocument::fromJson(json).object().value("streams").toArray()) {
        const QString type = s.toObject().value("codec_type").toString();
        p.streams << type;
        if (type == QLatin1String("video"))
            p.frames = s.toObject().value("nb_read_frames").toString().toInt();
    }
    return p;
}

} // namespace chapters
