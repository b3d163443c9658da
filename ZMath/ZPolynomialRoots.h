#pragma once

// Scalar root finders for the low-degree polynomials of lens distortion.
//
// The bracketing solvers (solveRadialOdd, solveRadialPolynomial, cubicRootNear) widen a bracket
// symmetrically around their start s in steps of |s| * kRootBracketStep until the function
// changes sign, then bisect it down to kRootBisectionTolerance and return the last midpoint.
// A start of 0 or NaN is returned at once (0 is the exact root of the odd radial polynomials at
// value 0). When no sign change turns up within kRootMaxBracketSteps steps, or the function
// gives NaN at an end, the result is NaN. The bisection also ends after kRootMaxBisectionSteps
// halvings or once the midpoint can no longer be told apart from an end.

// 0.1 and 1e-7 rounded to single precision, held as doubles.
constexpr double kRootBracketStep = 0.10000000149011612;
constexpr double kRootBisectionTolerance = 1.0000000116860974e-7;
constexpr int kRootMaxBracketSteps = 1000000;
constexpr int kRootMaxBisectionSteps = 2000;

// A root of r + b*r^3 + c*r^5 = value near value.
double solveRadialOdd(double value, double b, double c);

// A root of r + k1*r^3 + k2*r^5 + k3*r^7 = value near value.
double solveRadialPolynomial(double value, double k1, double k2, double k3);

// A root of x^3 + b*x^2 + c*x + d = 0 near x0.
double cubicRootNear(double x0, double b, double c, double d);

// The real root of t^3 + p*t + q = 0 nearest to -1/p, or 0 when no real root lies closer than
// 1e6 to it.
double nearestCubicRoot(double p, double q);

// Roots of t^3 + a2*t^2 + a1*t + a0 = 0 as (real[i], imag[i]) pairs, in a fixed order; returns
// the number of real roots, 1 or 3. With one real root it comes first and the conjugate pair
// follows; the imaginary part of a real root is exactly 0.
int cardanoRoots(double a0, double a1, double a2, double real[3], double imag[3]);

// A root of c0 + c1*x + c2*x^2 + c3*x^3 + c4*x^4 = 0 in [0, 1] to five digits, or -1.0 when there
// is none.
double polynomialRootInUnitRange(double c0, double c1, double c2, double c3, double c4);

// The larger root (-p + sqrt(p^2 - 4q)) / 2 of x^2 + p*x + q = 0, or 0 when the roots are complex.
double quadraticRoot(double p, double q);

// The root of x^2 + p*x + q = 0 nearer to x0 (the smaller one on a tie), or 0 when the roots are
// complex.
double quadraticRootNearest(double x0, double p, double q);
