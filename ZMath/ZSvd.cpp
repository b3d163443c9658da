#include "ZSvd.h"

#include "ZMatrix.h"
#include "ZOneBasedArray.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

// sqrt(a^2 + b^2) without squaring either operand directly.
template <typename T>
inline T hypotenuse(T a, T b)
{
    const T absA = std::fabs(a);
    const T absB = std::fabs(b);
    if (absA > absB) {
        const T r = absB / absA;
        return absA * std::sqrt(T(1) + r * r);
    }
    if (absB == T(0))
        return T(0);
    const T r = absA / absB;
    return absB * std::sqrt(T(1) + r * r);
}

// |magnitude| carrying the sign of s, with s >= 0 (and -0) counted as positive.
template <typename T>
inline T withSignOf(T magnitude, T s)
{
    return s >= T(0) ? std::fabs(magnitude) : -std::fabs(magnitude);
}

template <typename T>
struct WorkVector;

template <>
struct WorkVector<double>
{
    static double* allocate(int n) { return dvector(1, n); }
    static void release(double* p, int n) { release_dvector(p, 1, n); }
};

template <>
struct WorkVector<float>
{
    static float* allocate(int n) { return vector(1, n); }
    static void release(float* p, int n) { release_vector(p, 1, n); }
};

template <typename T>
bool decompose(T** a, int m, int n, T* w, T** v)
{
    T* rv1 = WorkVector<T>::allocate(n);

    T g = 0, scale = 0, anorm = 0;
    T s, f, h;
    int l = 1;

    // Householder reduction to upper bidiagonal form: w holds the diagonal, rv1 the
    // superdiagonal (rv1[1] = 0). The reflection vectors stay in a.
    for (int i = 1; i <= n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = s = scale = 0;
        if (i <= m) {
            for (int k = i; k <= m; ++k)
                scale += std::fabs(a[k][i]);
            if (scale != T(0)) {
                for (int k = i; k <= m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                f = a[i][i];
                g = -withSignOf(std::sqrt(s), f);
                h = f * g - s;
                a[i][i] = f - g;
                if (i != n) {
                    for (int j = l; j <= n; ++j) {
                        s = 0;
                        for (int k = i; k <= m; ++k)
                            s += a[k][i] * a[k][j];
                        f = s / h;
                        for (int k = i; k <= m; ++k)
                            a[k][j] += f * a[k][i];
                    }
                }
                for (int k = i; k <= m; ++k)
                    a[k][i] *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0;
        if (i <= m && i != n) {
            T* rowI = a[i];
            for (int k = l; k <= n; ++k)
                scale += std::fabs(rowI[k]);
            if (scale != T(0)) {
                for (int k = l; k <= n; ++k) {
                    rowI[k] /= scale;
                    s += rowI[k] * rowI[k];
                }
                f = rowI[l];
                g = -withSignOf(std::sqrt(s), f);
                h = f * g - s;
                rowI[l] = f - g;
                for (int k = l; k <= n; ++k)
                    rv1[k] = rowI[k] / h;
                if (i != m) {
                    for (int j = l; j <= m; ++j) {
                        T* rowJ = a[j];
                        s = 0;
                        for (int k = l; k <= n; ++k)
                            s += rowJ[k] * rowI[k];
                        for (int k = l; k <= n; ++k)
                            rowJ[k] += s * rv1[k];
                    }
                }
                for (int k = l; k <= n; ++k)
                    rowI[k] *= scale;
            }
        }
    }
    for (int i = 1; i <= n; ++i)
        anorm = std::max(anorm, T(std::fabs(w[i]) + std::fabs(rv1[i])));

    // Right-hand reflections into v, last first. g is the superdiagonal entry made by the row
    // reflection of row i.
    for (int i = n; i >= 1; --i) {
        if (i < n) {
            if (g != T(0)) {
                // Two divisions rather than one product, which could underflow.
                for (int j = l; j <= n; ++j)
                    v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int j = l; j <= n; ++j) {
                    s = 0;
                    for (int k = l; k <= n; ++k)
                        s += a[i][k] * v[k][j];
                    for (int k = l; k <= n; ++k)
                        v[k][j] += s * v[k][i];
                }
            }
            for (int j = l; j <= n; ++j)
                v[i][j] = v[j][i] = 0;
        }
        v[i][i] = 1;
        g = rv1[i];
        l = i;
    }

    // Left-hand reflections into a, last first.
    for (int i = n; i >= 1; --i) {
        l = i + 1;
        g = w[i];
        if (i < n)
            for (int j = l; j <= n; ++j)
                a[i][j] = 0;
        if (g != T(0)) {
            g = T(1) / g;
            if (i != n) {
                for (int j = l; j <= n; ++j) {
                    s = 0;
                    for (int k = l; k <= m; ++k)
                        s += a[k][i] * a[k][j];
                    f = (s / a[i][i]) * g;
                    for (int k = i; k <= m; ++k)
                        a[k][j] += f * a[k][i];
                }
            }
            for (int j = i; j <= m; ++j)
                a[j][i] *= g;
        } else {
            for (int j = i; j <= m; ++j)
                a[j][i] = 0;
        }
        a[i][i] += T(1);
    }

    // Diagonalisation of the bidiagonal form. The sum is rounded to T before the comparison,
    // so the single-precision form judges negligibility in single precision.
    const auto negligible = [anorm](T x) { return T(std::fabs(x) + anorm) == anorm; };
    bool allConverged = true;

    for (int k = n; k >= 1; --k) {
        bool converged = false;
        for (int its = 1; its <= 30; ++its) {
            bool cancel = true;
            int nm = 0;
            for (l = k; l >= 1; --l) {
                nm = l - 1;
                // rv1[1] is zero by construction, so the search ends at l = 1 at the latest,
                // also when a NaN anorm makes every test fail; w[0] is never read.
                if (l == 1 || negligible(rv1[l])) {
                    cancel = false;
                    break;
                }
                if (negligible(w[nm]))
                    break;
            }
            if (cancel) {
                // w[l - 1] is negligible: chase rv1[l] out along row l - 1 with rotations of
                // rows l - 1 and i. Each rotation leaves c times the next superdiagonal entry
                // in row i and pushes s times it along row l - 1; a negligible push ends the
                // chase, since nothing is left to carry on.
                T c = 0;
                s = 1;
                for (int i = l; i <= k; ++i) {
                    f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (negligible(f))
                        break;
                    g = w[i];
                    h = hypotenuse(f, g);
                    w[i] = h;
                    c = g / h;
                    s = -f / h;
                    for (int j = 1; j <= m; ++j) {
                        const T y = a[j][nm];
                        const T z = a[j][i];
                        a[j][nm] = y * c + z * s;
                        a[j][i] = z * c - y * s;
                    }
                }
            }
            T z = w[k];
            if (l == k) {
                if (z < T(0)) {
                    w[k] = -z;
                    for (int j = 1; j <= n; ++j)
                        v[j][k] = -v[j][k];
                }
                converged = true;
                break;
            }

            // One implicit-shift QR sweep over l..k, shifted by the eigenvalue of the trailing
            // 2 x 2 of B^T B nearer to its last diagonal entry.
            T x = w[l];
            nm = k - 1;
            T y = w[nm];
            g = rv1[nm];
            h = rv1[k];
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (T(2) * h * y);
            g = hypotenuse(f, T(1));
            f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;
            T c = 1;
            s = 1;
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = hypotenuse(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int jj = 1; jj <= n; ++jj) {
                    const T vx = v[jj][j];
                    const T vz = v[jj][i];
                    v[jj][j] = vx * c + vz * s;
                    v[jj][i] = vz * c - vx * s;
                }
                z = hypotenuse(f, h);
                w[j] = z;
                if (z != T(0)) {
                    c = f / z;
                    s = h / z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 1; jj <= m; ++jj) {
                    const T ay = a[jj][j];
                    const T az = a[jj][i];
                    a[jj][j] = ay * c + az * s;
                    a[jj][i] = az * c - ay * s;
                }
            }
            rv1[l] = 0;
            rv1[k] = f;
            w[k] = x;
        }
        if (!converged)
            allConverged = false;
    }

    WorkVector<T>::release(rv1, n);
    return allConverged;
}

// A row-ordered copy of a ZMatrix with one-based row pointers into it.
class OneBasedRows
{
public:
    OneBasedRows(int rows, int cols)
        : m_rows(rows), m_cols(cols),
          // One leading spare element keeps every one-based row pointer inside the buffer.
          m_values(std::size_t(rows) * std::size_t(cols) + 1, 0.0),
          m_pointers(std::size_t(rows) + 1, nullptr)
    {
        for (int i = 1; i <= rows; ++i)
            m_pointers[std::size_t(i)] = m_values.data() + std::size_t(i - 1) * std::size_t(cols);
    }

    double** pointers() { return m_pointers.data(); }

    void load(const ZMatrix& source)
    {
        for (int i = 0; i < m_rows; ++i)
            for (int j = 0; j < m_cols; ++j)
                m_pointers[std::size_t(i) + 1][j + 1] = source.at(i, j);
    }

    void store(ZMatrix& target) const
    {
        for (int j = 0; j < m_cols; ++j)
            for (int i = 0; i < m_rows; ++i)
                target.at(i, j) = m_pointers[std::size_t(i) + 1][j + 1];
    }

private:
    int m_rows;
    int m_cols;
    std::vector<double> m_values;
    std::vector<double*> m_pointers;
};

} // namespace

bool svdDecompose(double** a, int m, int n, double* w, double** v)
{
    return decompose(a, m, n, w, v);
}

bool svdDecompose(float** a, int m, int n, float* w, float** v)
{
    return decompose(a, m, n, w, v);
}

bool ZMatrix::svd(ZMatrix& U, ZMatrix& W, ZMatrix& V) const
{
    const int m = rows;
    const int n = cols;
    U = *this;
    W.resize(n, n);
    V.resize(n, n);

    OneBasedRows a(m, n);
    OneBasedRows v(n, n);
    std::vector<double> w(std::size_t(n) + 1, 0.0);
    a.load(*this);
    const bool converged = svdDecompose(a.pointers(), m, n, w.data(), v.pointers());
    if (m > 0 && n > 0)
        a.store(U);
    v.store(V);
    for (int i = 0; i < n; ++i)
        W.at(i, i) = w[std::size_t(i) + 1];
    return converged;
}

bool ZMatrix::svdFull(ZMatrix& U, ZMatrix& W, ZMatrix& V) const
{
    const int m = rows;
    const int n = cols;
    // The square extension by zero columns has the right factor (V_A, 0; 0, I) and zero
    // singular values beyond n, so its left factor is a full orthogonal basis.
    ZMatrix Q(m, m);
    Q.pasteBlock(*this, 0, 0);
    ZMatrix WQ, VQ;
    const bool converged = Q.svd(U, WQ, VQ);
    W = WQ.copyBlock(0, m - 1, 0, n - 1);
    V = VQ.copyBlock(0, m - 1, 0, n - 1);
    return converged;
}

void sortSingularValues(ZMatrix& U, ZMatrix& W, ZMatrix& V)
{
    const int count = std::min(W.rows, W.cols);
    std::vector<std::pair<int, double>> order(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        order[std::size_t(i)] = {i, W.at(i, i)};
    std::sort(order.begin(), order.end(),
              [](const std::pair<int, double>& x, const std::pair<int, double>& y) {
                  // NaN sorts last, so the ordering stays strict and weak.
                  if (std::isnan(x.second))
                      return false;
                  if (std::isnan(y.second))
                      return true;
                  return x.second > y.second;
              });

    const ZMatrix formerU(U);
    const ZMatrix formerV(V);
    for (int i = 0; i < count; ++i) {
        const int p = order[std::size_t(i)].first;
        U.pasteBlock(formerU.copyColumn(p), 0, i);
        V.pasteBlock(formerV.copyColumn(p), 0, i);
        W.at(i, i) = order[std::size_t(i)].second;
    }
}

bool ZMatrix::svdSorted(ZMatrix& U, ZMatrix& W, ZMatrix& V) const
{
    const bool converged = rows < cols ? ZMatrix::transposed(*this).svd(V, W, U) : svd(U, W, V);
    sortSingularValues(U, W, V);
    return converged;
}

bool ZMatrix::svdFullSorted(ZMatrix& U, ZMatrix& W, ZMatrix& V) const
{
    bool converged;
    if (rows < cols) {
        ZMatrix Wt;
        converged = ZMatrix::transposed(*this).svdFull(V, Wt, U);
        W.resize(rows, cols);
        for (int i = 0; i < rows; ++i)
            W.at(i, i) = Wt.at(i, i);
    } else {
        converged = svdFull(U, W, V);
    }
    sortSingularValues(U, W, V);
    return converged;
}
