/*
 * Checks the interpolation kernels that a type number selects, from the lookup to the weights
 * written for a fractional position t. The first test looks at the lookup alone, while the others
 * get their values through weights(), which looks up the kernel and runs it once. The value tests
 * go from fixed numbers to whole pixels and symmetry, and end with an exact comparison for spline
 * 64.
 */
#include "render/ZICKernels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<float> weights(int type, float t)
{
    const ZICKernel k = interpolationKernel(type);
    // A tap that the kernel fails to write keeps -99, which no expected weight comes near, so the
    // comparison fails.
    std::vector<float> w(std::size_t(k.support), -99.0f);
    k.function(w.data(), t);
    return w;
}

} // namespace

TEST(InterpolationKernelTest, TypesMapToTheirKernelAndSupport)
{
    // Types outside 1 to 6 yield a null function with support 1. weights() calls the function
    // without a check, so it must be given types 1 to 6 only.
    const struct { int type; ZICKernelFunction f; int support; } cases[] = {
        {1, &kernelBilinear, 2}, {2, &kernelBicubic, 4}, {3, &kernelBicubicSharper, 4},
        {4, &kernelBicubicSmoother, 4}, {5, &kernelSpline36, 6}, {6, &kernelSpline64, 8},
        {0, nullptr, 1}, {7, nullptr, 1}, {-1, nullptr, 1}, {1000, nullptr, 1},
    };
    for (const auto& c : cases) {
        const ZICKernel k = interpolationKernel(c.type);
        EXPECT_EQ(k.function, c.f) << c.type;
        EXPECT_EQ(k.support, c.support) << c.type;
    }
}

TEST(InterpolationKernelTest, KnownWeights)
{
    // A tolerance of 0 asks for exact equality. The bilinear weights are 1 - t and t without
    // clamping, so t = -0.5 extrapolates to 1.5 and -0.5.
    const struct { int type; float t; std::vector<float> w; float tolerance; } cases[] = {
        {1, 0.25f, {0.75f, 0.25f}, 0.0f},
        {1, -0.5f, {1.5f, -0.5f}, 0.0f},
        {2, 0.5f, {-0.0625f, 0.5625f, 0.5625f, -0.0625f}, 0.0f},
        {3, 0.5f, {-0.10625f, 0.60625f, 0.60625f, -0.10625f}, 1e-6f},
        {4, 0.5f, {-0.01875f, 0.51875f, 0.51875f, -0.01875f}, 1e-6f},
        {5, 0.3f, {0.020397f, -0.122383f, 0.832531f, 0.333258f, -0.076565f, 0.012761f}, 1e-6f},
    };
    for (const auto& c : cases) {
        const std::vector<float> w = weights(c.type, c.t);
        ASSERT_EQ(w.size(), c.w.size());
        for (std::size_t k = 0; k < w.size(); ++k) {
            if (c.tolerance == 0.0f)
                EXPECT_EQ(w[k], c.w[k]) << "type " << c.type << " tap " << k;
            else
                EXPECT_NEAR(w[k], c.w[k], c.tolerance) << "type " << c.type << " tap " << k;
        }
    }
}

TEST(InterpolationKernelTest, WholePixelsKeepTheSample)
{
    for (int type = 1; type <= 6; ++type) {
        const std::vector<float> w = weights(type, 0.0f);
        // The tap at the sample itself is the last one of the left half: index 0 for support 2, 1
        // for support 4, 3 for support 8.
        const std::size_t centre = w.size() / 2 - 1;
        // Exact for bilinear, bicubic and the splines; the sharper and smoother cubics keep a
        // rounding residue on the neighbours.
        const float tolerance = (type == 3 || type == 4) ? 1e-6f : 0.0f;
        for (std::size_t k = 0; k < w.size(); ++k)
            EXPECT_NEAR(w[k], k == centre ? 1.0f : 0.0f, tolerance) << "type " << type << " tap " << k;
    }
}

// Every kernel is the same function of the distance on both sides: the weights of t read
// backwards are those of 1 - t, and they sum to 1. A wrong coefficient breaks one or the other.
TEST(InterpolationKernelTest, WeightsAreMirrorSymmetricAndSumToOne)
{
    for (int type = 1; type <= 6; ++type) {
        for (float t : {0.1f, 0.25f, 0.3f, 0.5f, 0.7f, 0.95f}) {
            const std::vector<float> w = weights(type, t);
            const std::vector<float> m = weights(type, 1.0f - t);
            double sum = 0.0;
            for (std::size_t k = 0; k < w.size(); ++k) {
                // 1.0f - t is itself rounded, so the mirrored weights agree only within a
                // tolerance.
                EXPECT_NEAR(w[k], m[w.size() - 1 - k], 2e-6f) << "type " << type << " t " << t << " tap " << k;
                sum += w[k];
            }
            EXPECT_NEAR(sum, 1.0, 2e-6) << "type " << type << " t " << t;
        }
    }
}

TEST(InterpolationKernelTest, SplinesAreEvaluatedInDoubleAndStoredAsFloat)
{
    // Spline 64 at t = 0.5 from the polynomials in double precision.
    const double t = 0.5;
    // The quotients are formed in double. Only the fourth polynomial has a constant term, which
    // gives that tap weight 1 at t = 0.
    const double expected[8] = {
        ((-1.0 / 41 * t + 168.0 / 2911) * t - 97.0 / 2911) * t,
        ((6.0 / 41 * t - 1008.0 / 2911) * t + 582.0 / 2911) * t,
        ((-24.0 / 41 * t + 4032.0 / 2911) * t - 2328.0 / 2911) * t,
        ((49.0 / 41 * t - 6387.0 / 2911) * t - 3.0 / 2911) * t + 1,
        ((-49.0 / 41 * t + 4050.0 / 2911) * t + 2340.0 / 2911) * t,
        ((24.0 / 41 * t - 1080.0 / 2911) * t - 624.0 / 2911) * t,
        ((-6.0 / 41 * t + 270.0 / 2911) * t + 156.0 / 2911) * t,
        ((1.0 / 41 * t - 45.0 / 2911) * t - 26.0 / 2911) * t,
    };
    // 0.5f is exact in binary, so the kernel sees the same t as the polynomials above and can be
    // compared bit for bit after one conversion to float.
    const std::vector<float> w = weights(6, 0.5f);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(w[std::size_t(k)], float(expected[k])) << k;
}
