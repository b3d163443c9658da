/*
 * Maps a row of directions sharing one latitude to image positions at the camera's working
 * resolution. sphereRowToLevel lets the four-lane routine take as many directions as it can when
 * lens and processor allow, then hands the rest to the scalar loop, starting at the count already
 * done. Both paths must agree bit for bit, because one row can mix them; a change to the
 * arithmetic of Camera::directionToLevel therefore has to be repeated here, operation by
 * operation.
 */
#include "camera/CameraRows.h"

#include "camera/Camera.h"

#include <cmath>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// Defined only for GCC-compatible compilers on x86-64, which offer the target attribute and the
// processor query used below; elsewhere the scalar loop does the whole row.
#define CAMERA_ROWS_AVX2 1
#endif

namespace {

// Builds the unit direction (-sin lat, sin lon * cos lat, cos lon * cos lat); longitude 0 at
// latitude 0 is the third axis. It serves both as the full path (from = 0) and for the tail left
// by the vector path.
void rowOneByOne(const Camera& camera, double sinLat, double cosLat, const double* sinLon,
                 const double* cosLon, int from, int n, double* x, double* y)
{
    const double d0 = -sinLat;
    for (int k = from; k < n; ++k)
        camera.directionToLevel(d0, sinLon[k] * cosLat, cosLon[k] * cosLat, x[k], y[k]);
}

#ifdef CAMERA_ROWS_AVX2
// The standard lens of Camera::directionToLevel four directions at a time: every lane does
// the scalar code's operations in its order (sums left to right, no fused products), and the
// branches become masks. Returns the number of directions done (a multiple of four).
__attribute__((target("avx2"))) int standardRowAvx2(const Camera& c, double sinLat, double cosLat,
                                                    const double* sinLon, const double* cosLon, int n,
                                                    double* x, double* y)
{
    const double* M = c.cP.data;
    const __m256d d0 = _mm256_set1_pd(-sinLat);
    const __m256d cl = _mm256_set1_pd(cosLat);
    // The first product of every sum depends on the latitude alone.
    const __m256d coneD0 = _mm256_mul_pd(_mm256_set1_pd(c.vx), d0);
    const __m256d vy = _mm256_set1_pd(c.vy), vz = _mm256_set1_pd(c.vz);
    const __m256d maxcos = _mm256_set1_pd(c.maxcos);
    const __m256d u0D0 = _mm256_mul_pd(_mm256_set1_pd(M[0]), d0);
    const __m256d u1D0 = _mm256_mul_pd(_mm256_set1_pd(M[1]), d0);
    const __m256d u2D0 = _mm256_mul_pd(_mm256_set1_pd(M[2]), d0);
    const __m256d m3 = _mm256_set1_pd(M[3]), m4 = _mm256_set1_pd(M[4]), m5 = _mm256_set1_pd(M[5]);
    const __m256d m6 = _mm256_set1_pd(M[6]), m7 = _mm256_set1_pd(M[7]), m8 = _mm256_set1_pd(M[8]);
    // Camera-wide choices are plain branches, since they are the same for all lanes; only
    // conditions that depend on the direction need masks.
    const bool distort = c.doKX;
    const bool k1Only = c.k2 == 0 && c.k3 == 0;
    const __m256d radius = _mm256_set1_pd(c.radius);
    const __m256d fold = _mm256_set1_pd(c.validRadius());
    const __m256d k1 = _mm256_set1_pd(c.k1), k2 = _mm256_set1_pd(c.k2), k3 = _mm256_set1_pd(c.k3);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    const __m256d cx = _mm256_set1_pd(c.cx), cy = _mm256_set1_pd(c.cy);
    const __m256d ox = _mm256_set1_pd(c.offset_x), oy = _mm256_set1_pd(c.offset_y);
    const __m256d invisibleValue = _mm256_set1_pd(kCameraInvisible);
    const __m256d minusOne = _mm256_set1_pd(-1.0);
    // Level -1 stands for a free scale factor that multiplies; other levels divide by a power of
    // two, so level 2 divides by 4.
    const bool multiply = c.workLevel == -1;
    const __m256d scale =
        _mm256_set1_pd(multiply ? double(c.workScale) : std::ldexp(1.0, c.workLevel));

    int k = 0;
    // Stops before a group would run past n: with n = 10 it handles 8 and returns 8. The unaligned
    // loads and stores put no alignment demand on the arrays.
    for (; k + 4 <= n; k += 4) {
        const __m256d d1 = _mm256_mul_pd(_mm256_loadu_pd(sinLon + k), cl);
        const __m256d d2 = _mm256_mul_pd(_mm256_loadu_pd(cosLon + k), cl);
        const __m256d cone = _mm256_add_pd(_mm256_add_pd(coneD0, _mm256_mul_pd(vy, d1)), _mm256_mul_pd(vz, d2));
        // Lanes outside the view cone are only marked, and still run through the arithmetic below;
        // the mask discards their results at the end. The ordered comparisons are false for NaN,
        // as the scalar operators are.
        __m256d invisible = _mm256_cmp_pd(maxcos, cone, _CMP_GT_OQ);
        const __m256d U0 = _mm256_add_pd(_mm256_add_pd(u0D0, _mm256_mul_pd(m3, d1)), _mm256_mul_pd(m6, d2));
        const __m256d U1 = _mm256_add_pd(_mm256_add_pd(u1D0, _mm256_mul_pd(m4, d1)), _mm256_mul_pd(m7, d2));
        const __m256d U2 = _mm256_add_pd(_mm256_add_pd(u2D0, _mm256_mul_pd(m5, d1)), _mm256_mul_pd(m8, d2));
        // x comes from the second component and y from the first, matching the direction layout
        // whose first axis is vertical.
        __m256d px = _mm256_div_pd(U1, U2);
        __m256d py = _mm256_div_pd(U0, U2);
        if (distort) {
            const __m256d rn = _mm256_div_pd(
                _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(px, px), _mm256_mul_pd(py, py))), radius);
            invisible = _mm256_or_pd(invisible, _mm256_cmp_pd(rn, two, _CMP_GT_OQ));
            // From validRadius on, directions are dropped even when rn is still within the limit
            // of 2.
            invisible = _mm256_or_pd(invisible, _mm256_cmp_pd(rn, fold, _CMP_GE_OQ));
            const __m256d r2 = _mm256_mul_pd(rn, rn);
            // Polynomial in the squared normalised radius: k1 = -0.1 alone at rn = 0.5 gives 1 -
            // 0.1 * 0.25 = 0.975, which pulls the point towards the axis.
            __m256d factor = _mm256_add_pd(one, _mm256_mul_pd(k1, r2));
            if (!k1Only) {
                // The grouping (k2 * r2) * r2 is deliberate: k2 * (r2 * r2) could round
                // differently and break the bitwise match.
                factor = _mm256_add_pd(factor, _mm256_mul_pd(_mm256_mul_pd(k2, r2), r2));
                factor = _mm256_add_pd(factor, _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(k3, r2), r2), r2));
            }
            // A direction on the axis keeps its point (the scalar code skips the factor).
            const __m256d onAxis = _mm256_cmp_pd(rn, zero, _CMP_EQ_OQ);
            invisible = _mm256_or_pd(invisible, _mm256_andnot_pd(onAxis, _mm256_cmp_pd(factor, zero, _CMP_LT_OQ)));
            factor = _mm256_blendv_pd(factor, one, onAxis);
            px = _mm256_mul_pd(px, factor);
            py = _mm256_mul_pd(py, factor);
        }
        __m256d sx = _mm256_add_pd(_mm256_add_pd(px, cx), ox);
        __m256d sy = _mm256_add_pd(_mm256_add_pd(py, cy), oy);
        invisible = _mm256_or_pd(invisible, _mm256_cmp_pd(sx, invisibleValue, _CMP_EQ_OQ));
        if (multiply) {
            sx = _mm256_mul_pd(sx, scale);
            sy = _mm256_mul_pd(sy, scale);
        } else {
            sx = _mm256_div_pd(sx, scale);
            sy = _mm256_div_pd(sy, scale);
        }
        // Both coordinates use the same mask, so an invisible direction yields exactly (-1, -1),
        // unscaled.
        _mm256_storeu_pd(x + k, _mm256_blendv_pd(sx, minusOne, invisible));
        _mm256_storeu_pd(y + k, _mm256_blendv_pd(sy, minusOne, invisible));
    }
    return k;
}

bool hasAvx2()
{
    // The processor is asked once, and the static keeps the answer for later rows; its
    // initialisation is thread-safe.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

} // namespace

void sphereRowToLevel(const Camera& camera, double sinLat, double cosLat, const double* sinLon,
                      const double* cosLon, int n, double* x, double* y)
{
    int done = 0;
#ifdef CAMERA_ROWS_AVX2
    // The processor check must come before the call, as executing AVX2 code on a processor without
    // it ends in an illegal instruction.
    if (camera.model == LensModel_standard && hasAvx2())
        done = standardRowAvx2(camera, sinLat, cosLat, sinLon, cosLon, n, x, y);
#endif
    rowOneByOne(camera, sinLat, cosLat, sinLon, cosLon, done, n, x, y);
}
