#pragma once
// Small frame-numbered clips made with the ffmpeg command-line tool (lavfi sources) for the
// decoder tests and benchmarks. Frame n shows its number in binary: ten vertical bands of
// width / 10 pixels, band b bright when bit b of n is set, dark otherwise, so the number
// survives lossy coding and every pixel conversion.

#include "ZImage.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace zclips {

// Runs ffmpeg (quiet, overwriting) with the arguments; true on exit code 0.
inline bool runFfmpeg(const QStringList& arguments, QString* output = nullptr, const char* program = "ffmpeg")
{
    QProcess p;
    QStringList args;
    if (QString::fromLatin1(program) == QLatin1String("ffmpeg"))
        args << "-hide_banner" << "-loglevel" << "error" << "-nostdin" << "-y";
    args << arguments;
    p.start(QString::fromLatin1(program), args);
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// lavfi source of frame-numbered pictures of the given size (width a multiple of 10) and rate
// (e.g. "30", "30000/1001").
inline QString numberedSource(int width, int height, const QString& rate)
{
    return QStringLiteral("nullsrc=s=%1x%2:r=%3,format=yuv420p,"
                          "geq=lum='if(mod(floor(N/pow(2\\,floor(X*10/W)))\\,2)\\,235\\,16)':cb=128:cr=128")
        .arg(width)
        .arg(height)
        .arg(rate);
}

// Writes `frames` numbered frames into path with the given encoding arguments, e.g.
// {"-c:v", "libx264", "-bf", "3", "-g", "30"}.
inline bool makeNumberedClip(const QString& path, int width, int height, const QString& rate, int frames,
                             const QStringList& encoding)
{
    QStringList args{"-f", "lavfi", "-i", numberedSource(width, height, rate), "-frames:v", QString::number(frames)};
    args << encoding << path;
    return runFfmpeg(args);
}

// The number shown by an 8-bit RGB or grey picture of such a clip; -1 for no picture.
inline int readFrameNumber(const ZImage& image)
{
    if (image.isEmpty() || image.bitsPerComponent() != 8)
        return -1;
    const int y = image.height() / 2;
    int n = 0;
    for (int b = 0; b < 10; ++b) {
        const int x = (2 * b + 1) * image.width() / 20;
        const uint8_t* p = image.line(y) + size_t(x) * image.bytesPerPixel();
        const int c = image.componentsPerPixel() >= 3 ? 1 : 0;
        if (p[c] > 128)
            n |= 1 << b;
    }
    return n;
}

// Frames of the first video stream as ffprobe counts them by decoding; -1 on failure.
inline long long probeCountedFrames(const QString& path)
{
    QString out;
    if (!runFfmpeg({"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                    "stream=nb_read_frames", "-of", "csv=p=0", path},
                   &out, "ffprobe"))
        return -1;
    bool ok = false;
    const long long n = out.trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

} // namespace zclips
