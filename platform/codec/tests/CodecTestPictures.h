#pragma once
// Test helpers of the codec layer's decode tests: ffmpeg run on a command line, and the luma of
// the pipe's current picture with the PSNR of two of them.

#include "ZCodecDecodePipe.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace codectest {

inline void ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y"} + args);
    ASSERT_TRUE(p.waitForFinished(-1));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
}

using Luma = std::vector<uint8_t>;

inline Luma lumaOf(CodecDecodePipe& pipe)
{
    const CodecFrame& f = pipe.frame();
    Luma luma(size_t(f.width()) * size_t(f.height()));
    for (int y = 0; y < f.height(); ++y)
        std::copy(f.plane(0) + size_t(y) * f.stride(0), f.plane(0) + size_t(y) * f.stride(0) + f.width(),
                  luma.begin() + size_t(y) * f.width());
    return luma;
}

inline double psnr(const Luma& a, const Luma& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    const double mse = sum / double(a.size());
    return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace codectest
