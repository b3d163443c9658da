// In-place sample-wise arithmetic. Integer results saturate to the sample range, so an
// 8-bit image means the same as its float counterpart (up to the quantisation).

#include "ZImage.h"

#include "ZImageErrors.h"
#include "ZImagePixels.h"

using namespace zimg;

namespace {

// Checks shared by subtract, add and multiply; lines holds the operation's eight locations in
// the order of the checks.
void checkPair(const ZImage& self, const ZImage& other, const int (&lines)[8])
{
    // Throws at the first mismatch, before any sample changes. Size, depth and layout must be
    // equal since combine indexes both images alike; 16-bit pairs are refused here, though scale
    // accepts them.
    const zpic::Bitmap* a = self.bitmap;
    if (!a)
        failCopy(invalidBitmap(), lines[0]);
    if (!isStandardLayout(a->type))
        failCopy(invalidBitmap(), lines[1]);
    if (a->bitsPerComponent != 8 && a->bitsPerComponent != 32)
        failCopy(invalidBitmap(), lines[2]);
    const zpic::Bitmap* b = other.bitmap;
    if (!b)
        failCopy(invalidParameter(), lines[3]);
    if (b->width != a->width)
        failCopy(invalidParameter(), lines[4]);
    if (b->height != a->height)
        failCopy(invalidParameter(), lines[5]);
    if (b->bitsPerComponent != a->bitsPerComponent)
        failCopy(invalidParameter(), lines[6]);
    if (b->type != a->type)
        failCopy(invalidParameter(), lines[7]);
}

// this = op(this, other) over every sample of every line; each image is stepped by its own
// stride.
template <class Op8, class OpF>
void combine(ZImage& self, const ZImage& other, Op8 op8, OpF opF)
{
    // Counts every component, alpha included: subtracting one opaque RGBA image from another
    // leaves alpha 0.
    const int n = self.width() * self.componentsPerPixel();
    const int h = self.height();
    if (self.bitsPerComponent() == 8) {
        for (int y = 0; y < h; ++y) {
            u8* a = self.line(y);
            const u8* b = other.line(y);
            for (int i = 0; i < n; ++i)
                a[i] = op8(a[i], b[i]);
        }
    } else {
        for (int y = 0; y < h; ++y) {
            float* a = reinterpret_cast<float*>(self.line(y));
            const float* b = reinterpret_cast<const float*>(other.line(y));
            for (int i = 0; i < n; ++i)
                a[i] = opF(a[i], b[i]);
        }
    }
}

template <class T>
void scaleSamples(ZImage& image, float factor)
{
    const int channels = image.componentsPerPixel();
    // Alpha keeps its value in a four-channel image; grey and RGB scale all their channels.
    const int colours = channels == 4 ? 3 : channels;
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        T* p = reinterpret_cast<T*>(image.line(y));
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < colours; ++k) {
                T& v = p[channels * x + k];
                // Float samples are left unclamped. Integer ones are clamped first because
                // roundHalfEven needs 0 <= x < 2^23; at factor 0.5 an 8-bit 201 gives 100.5 and
                // becomes 100, while 203 gives 101.5 and becomes 102.
                if constexpr (std::is_same_v<T, float>)
                    v = v * factor;
                else
                    v = T(roundHalfEven(clampToRange(float(v) * factor, SampleTraits<T>::maxValue)));
            }
        }
    }
}

} // namespace

// At 8 bits 100 - 120 stops at 0, while float keeps the negative difference. The image itself may
// be passed as other, because both samples are read before the result is stored.
void ZImage::subtract(const ZImage& other)
{
    checkPair(*this, other, {1191, 1192, 1193, 1195, 1196, 1197, 1198, 1199});
    combine(*this, other,
            [](u8 a, u8 b) { return u8(a > b ? a - b : 0); },
            [](float a, float b) { return a - b; });
}

// The 8-bit sum is formed in unsigned, which holds the largest case of 510, then capped: 200 + 100
// gives 255. Float sums may exceed 1.
void ZImage::add(const ZImage& other)
{
    checkPair(*this, other, {1258, 1259, 1260, 1262, 1263, 1264, 1265, 1266});
    combine(*this, other,
            [](u8 a, u8 b) { const unsigned s = unsigned(a) + b; return u8(s < 255u ? s : 255u); },
            [](float a, float b) { return a + b; });
}

// The 8-bit product is divided by 256 with ties to even: 128 * 255 = 32640 is 127.5 and becomes
// 128. Float takes the plain product.
void ZImage::multiply(const ZImage& other)
{
    checkPair(*this, other, {1326, 1327, 1328, 1330, 1331, 1332, 1333, 1334});
    combine(*this, other,
            [](u8 a, u8 b) { return u8(shiftRoundEven(unsigned(a) * b, 8)); },   // at most 254
            [](float a, float b) { return a * b; });
}

void ZImage::scale(float factor)
{
    if (!bitmap)
        failCopy(invalidBitmap(), 1394);
    if (!isStandardBits(bitmap->bitsPerComponent))
        failCopy(invalidBitmap(), 1395);
    if (!isStandardLayout(bitmap->type))
        failCopy(invalidBitmap(), 1398);
    // The lambda receives a zero value whose type alone selects the scaleSamples instantiation.
    withSampleType(bitmap->bitsPerComponent, [&](auto tag) { scaleSamples<decltype(tag)>(*this, factor); });
}
