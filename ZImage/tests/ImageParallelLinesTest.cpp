// The whole-picture resizes, conversions, the grey plane and the separable blur run their lines
// in parallel; their results must not depend on the thread count.

#include "FloatPlane.h"
#include "ZImage/tests/ImageTestSupport.h"
#include "KernelContext.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Large enough for the parallel path, with a height that does not split evenly.
ZImage noise(int layout, int bits, unsigned seed)
{
    ZImage img(331, 203, layout, bits, true);
    // A fixed seed gives the same picture on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    // Integer samples are scaled and truncated, so 0.5 at 8 bits gives int(127.5) = 127. Float
    // samples stay between 0 and 1.
    const double top = bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            for (int c = 0; c < img.componentsPerPixel(); ++c)
                imgtest::setSample(img, x, y, c, bits == 32 ? unit(rng) : double(int(unit(rng) * top)));
    return img;
}

// Collects the pixel bytes of each line and leaves out the padding, whose content says nothing
// about the result. At 8-bit RGB, 331 pixels use 993 bytes of a 996-byte line.
std::string bytes(const ZImage& img)
{
    std::string out;
    const std::size_t n = std::size_t(img.width()) * img.bytesPerPixel();
    for (int y = 0; y < img.height(); ++y)
        out.append(reinterpret_cast<const char*>(img.line(y)), n);
    return out;
}

// Sets the global thread count for one scope and puts the old value back in the destructor, even
// when a conversion throws.
class ThreadCount
{
public:
    explicit ThreadCount(int n) : m_saved(parallelThreads) { parallelThreads = n; }
    ~ThreadCount() { parallelThreads = m_saved; }

private:
    int m_saved;
};

} // namespace

TEST(ImageParallelLines, ResultsDoNotDependOnTheThreadCount)
{
    // Each run fills a fresh destination, so no result can be left over from an earlier thread
    // count.
    struct Case {
        const char* name;
        std::function<std::string()> run;
    };
    const ZImage rgb8 = noise(ZImage::RGB, 8, 1);
    const ZImage rgba16 = noise(ZImage::RGBA, 16, 2);
    const ZImage greyF = noise(ZImage::Grey, 32, 3);
    const Case cases[] = {
        {"area shrink RGB8", [&] { ZImage d; rgb8.resizeTo(d, 122, 75); return bytes(d); }},
        {"area shrink RGBA16", [&] { ZImage d; rgba16.resizeTo(d, 100, 61); return bytes(d); }},
        {"linear enlarge RGB8", [&] { ZImage d; rgb8.resizeTo(d, 517, 411); return bytes(d); }},
        {"linear enlarge float", [&] { ZImage d; greyF.resizeTo(d, 662, 300); return bytes(d); }},
        {"RGB8 to RGBA float", [&] { ZImage d; rgb8.convertTo(d, ZImage::RGBA, 32); return bytes(d); }},
        {"RGBA16 to grey 8", [&] { ZImage d; rgba16.convertTo(d, ZImage::Grey, 8); return bytes(d); }},
        {"alpha of RGBA16", [&] { ZImage d; rgba16.extractAlpha(d, 8); return bytes(d); }},
        {"blur", [&] { ZImage d; greyF.gaussianBlur(d, 2.5f); return bytes(d); }},
        {"grey plane", [&] {
             std::vector<float> data(std::size_t(rgb8.width()) * rgb8.height());
             std::vector<float*> lines(std::size_t(rgb8.height()));
             for (int y = 0; y < rgb8.height(); ++y)
                 lines[std::size_t(y)] = data.data() + std::size_t(y) * rgb8.width();
             // Height comes before width here. The plane only points into lines and data, so both
             // must outlive it.
             FloatPlane plane{rgb8.height(), rgb8.width(), lines.data()};
             rgb8.toGrey(plane);
             return std::string(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(float));
         }},
    };
    for (const Case& c : cases) {
        // The single-threaded result is the reference; its ThreadCount ends with the block, before
        // other counts are set.
        std::string one;
        {
            ThreadCount threads(1);
            one = c.run();
        }
        // Neither count divides the 203 source lines: 2 leaves one over and 5 leaves three.
        for (int n : {2, 5}) {
            ThreadCount threads(n);
            // Compared as a plain bool, so a mismatch does not print whole pictures.
            EXPECT_TRUE(c.run() == one) << c.name << " with " << n << " threads";
        }
    }
}
