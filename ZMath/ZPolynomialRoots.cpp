/*
 * Finds roots of low-degree polynomials by bracketing and bisection, by closed formulas or with
 * the Wm5 root finder. The bracketing solvers differ only in the function they pass to
 * bracketAndBisect, which searches outwards from the start and gives the first sign change to
 * bisect. When its fifth-degree coefficient is zero, solveRadialOdd turns to the closed cubic
 * solution instead. Failure is signalled by NaN, 0 or -1.0, depending on the function.
 */
#include "ZPolynomialRoots.h"

#include <Wm5Polynomial1.h>
#include <Wm5PolynomialRoots.h>

#include <cmath>
#include <limits>

namespace {

// Sign with 0 counted as positive; NaN also counts as positive.
inline double sg(double x)
{
    return x < 0.0 ? -1.0 : 1.0;
}

template <typename F>
double bisect(double a, double b, F f)
{
    // The sign at a never changes: a only moves to midpoints of the same sign.
    const double signA = sg(f(a));
    double mid = (a + b) / 2.0;
    for (int step = 0; step < kRootMaxBisectionSteps; ++step) {
        mid = (a + b) / 2.0;
        // For large values the tolerance is out of reach: near 1e10 neighbouring doubles lie about
        // 2e-6 apart. The midpoint then rounds onto an end, which stops the loop.
        if (std::fabs(a - b) < kRootBisectionTolerance || mid == a || mid == b)
            return mid;
        if (signA == sg(f(mid)))
            a = mid;
        else
            b = mid;
    }
    return mid;
}

template <typename F>
double bracketAndBisect(double s, F f)
{
    // The steps scale with |s|, so from a start of 0 the bracket could never widen.
    if (s == 0.0 || std::isnan(s))
        return s;
    const double h = std::fabs(s);
    double t = 0.0;
    for (int step = 0; step < kRootMaxBracketSteps; ++step) {
        // For s = 2 the brackets are about [1.8, 2.2], then [1.6, 2.4], and so on.
        t += kRootBracketStep;
        const double hi = s + h * t;
        const double lo = s - h * t;
        const double fHi = f(hi);
        const double fLo = f(lo);
        if (std::isnan(fHi) || std::isnan(fLo))
            break;
        // The ends are compared with each other, so an even number of crossings between them goes
        // unnoticed and the search continues.
        if (sg(fHi) != sg(fLo))
            return bisect(hi, lo, f);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

} // namespace

double solveRadialOdd(double value, double b, double c)
{
    if (!(c == 0.0)) {
        return bracketAndBisect(value, [=](double x) { return ((c * x * x + b) * x * x + 1.0) * x - value; });
    }
    // Dividing r + b*r^3 = value by b gives r^3 + r/b - value/b = 0. For b = 0.5 and value = 1.5
    // that is r^3 + 2r - 3 = 0, with the real root 1.
    if (!(b == 0.0))
        return nearestCubicRoot(1.0 / b, -value / b);
    return value;
}

double solveRadialPolynomial(double value, double k1, double k2, double k3)
{
    return bracketAndBisect(value, [=](double x) {
        const double x2 = x * x;
        return (((k3 * x2 + k2) * x2 + k1) * x2 + 1.0) * x - value;
    });
}

double cubicRootNear(double x0, double b, double c, double d)
{
    return bracketAndBisect(x0, [=](double x) { return ((x + b) * x + c) * x + d; });
}

double nearestCubicRoot(double p, double q)
{
    double real[3];
    double imag[3];
    cardanoRoots(q, p, 0.0, real, imag);
    double best = 1e6;
    double result = 0.0;
    for (int i = 0; i < 3; ++i) {
        // The exact comparison works because cardanoRoots stores a literal 0.0 for real roots.
        if (imag[i] != 0.0)
            continue;
        const double distance = std::fabs(real[i] + 1.0 / p);
        if (distance < best) {
            best = distance;
            result = real[i];
        }
    }
    return result;
}

int cardanoRoots(double a0, double a1, double a2, double real[3], double imag[3])
{
    const double sqrt3 = std::sqrt(3.0);
    if (a0 == 0.0) {
        // t = 0 is a root; the others solve t^2 + a2*t + a1 = 0.
        real[0] = 0.0;
        imag[0] = 0.0;
        const double g = a2 / 2.0;
        const double delta = g * g - a1;
        if (delta >= 0.0) {
            real[1] = std::sqrt(delta) - g;
            real[2] = -a2 - real[1];
            imag[1] = imag[2] = 0.0;
            return 3;
        }
        const double w = std::sqrt(-delta);
        real[1] = real[2] = -g;
        imag[1] = w;
        imag[2] = -w;
        return 1;
    }

    // Substituting t = y - e removes the square term and leaves y^3 + 3*Q*y - 2*R = 0. The sign of
    // D then separates one real root (D > 0) from three.
    const double e = a2 / 3.0;
    const double Q = a1 / 3.0 - e * e;
    const double R = (a1 * e - a0) / 2.0 - e * e * e;
    const double D = Q * Q * Q + R * R;
    if (D > 0.0) {
        const double S = std::cbrt(R + std::sqrt(D));
        // S * T must equal -Q, which saves a second cube root. For t^3 + 2t - 3, S is about 1.457
        // and T about -0.457, so the real root is 1.
        const double T = -Q / S;
        real[0] = S + T - e;
        imag[0] = 0.0;
        real[1] = real[2] = -(S + T) / 2.0 - e;
        imag[1] = (S - T) * sqrt3 / 2.0;
        imag[2] = -imag[1];
        return 1;
    }
    // R + i*sqrt(-D) in polar form: theta is its angle and rho the cube root of its modulus, so
    // rho^2 = -Q. For t^3 - 7t + 6, Q = -7/3 and R = -3, and the roots come out as 2, -3, 1.
    const double theta = std::atan2(std::sqrt(-D), R);
    const double rho = std::pow(R * R - D, 0.16666666666666666);
    if (rho == 0.0) {
        // Q = R = 0: a triple root at -e.
        real[0] = real[1] = real[2] = -e;
        imag[0] = imag[1] = imag[2] = 0.0;
        return 3;
    }
    const double cs = std::cos(theta / 3.0);
    const double sn = std::sin(theta / 3.0);
    const double rho2 = rho * rho;
    const double u = cs * rho - Q * cs * rho / rho2;
    real[0] = u - e;
    real[1] = -(u + sqrt3 * (sn * rho - Q * sn * rho / rho2)) / 2.0 - e;
    // The three roots add up to -a2, so the last follows from the other two.
    real[2] = -a2 - real[1] - real[0];
    imag[0] = imag[1] = imag[2] = 0.0;
    return 3;
}

double polynomialRootInUnitRange(double c0, double c1, double c2, double c3, double c4)
{
    Wm5::PolynomialRoots<double> finder(1e-6);
    Wm5::Polynomial1<double> poly(4);
    poly[0] = c0;
    poly[1] = c1;
    poly[2] = c2;
    poly[3] = c3;
    poly[4] = c4;
    // Only the finder's first root is returned, even if the interval holds several. The -1.0 below
    // lies outside [0, 1] and cannot be mistaken for a root.
    if (finder.FindB(poly, 0.0, 1.0, 5))
        return finder.GetRoot(0);
    return -1.0;
}

double quadraticRoot(double p, double q)
{
    const double d = p * p - 4.0 * q;
    // 0 can also be a genuine root, as for p = 3, q = 0, so the result alone does not reveal
    // complex roots.
    if (d < 0.0)
        return 0.0;
    return (-p + std::sqrt(d)) / 2.0;
}

double quadraticRootNearest(double x0, double p, double q)
{
    const double d = p * p - 4.0 * q;
    if (d < 0.0)
        return 0.0;
    const double s = std::sqrt(d);
    const double r1 = -(p + s) / 2.0;
    const double r2 = (s - p) / 2.0;
    // For p = -3, q = 2 the roots are r1 = 1 and r2 = 2; x0 = 1.5 is a tie and gives 1.
    return std::fabs(r1 - x0) > std::fabs(r2 - x0) ? r2 : r1;
}
