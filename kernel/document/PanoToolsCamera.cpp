/*
 * Converts one script image line into a camera, solving for the lens terms that have no exact
 * counterpart. cameraOfScriptLine sets centre, focal length and rotation directly and calls
 * fitLens only when a or c is non-zero. Terms it cannot convert are reported as text, and the
 * camera is still built without them, so the caller has to look at that text.
 */
#include "document/PanoToolsCamera.h"

#include "ZRotation.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Least-squares fit of g(u) = (c q u + b q^2 u^2 + a q^3 u^3) / dd by k1 u^2 + k2 u^4 + k3 u^6,
// weighted by the radius in pixels (R u), over samples of u in (0, 1]. Returns the largest
// pixel error.
double fitLens(double a, double b, double c, double dd, double q, double R, double k[3])
{
    constexpr int kSamples = 200;
    double N[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, rhs[3] = {0, 0, 0};
    auto g = [&](double u) { return (c * q * u + b * q * q * u * u + a * q * q * q * u * u * u) / dd; };
    for (int s = 1; s <= kSamples; ++s) {
        const double u = double(s) / kSamples;
        const double basis[3] = {u * u, u * u * u * u, u * u * u * u * u * u};
        // Leaving R out scales both sides of the normal equations alike and does not change the
        // solution.
        const double w = u * u; // (R u)^2, R dropped
        for (int r = 0; r < 3; ++r) {
            rhs[r] += w * basis[r] * g(u);
            for (int col = 0; col < 3; ++col)
                N[r][col] += w * basis[r] * basis[col];
        }
    }
    // Gaussian elimination with partial pivoting on the 3 x 3 normal equations.
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(N[r][col]) > std::fabs(N[pivot][col]))
                pivot = r;
        std::swap(N[col], N[pivot]);
        std::swap(rhs[col], rhs[pivot]);
        for (int r = col + 1; r < 3; ++r) {
            const double m = N[r][col] / N[col][col];
            for (int k2 = col; k2 < 3; ++k2)
                N[r][k2] -= m * N[col][k2];
            rhs[r] -= m * rhs[col];
        }
    }
    // Back substitution runs from the last row up, since each row needs the k values after it.
    for (int r = 2; r >= 0; --r) {
        double v = rhs[r];
        for (int col = r + 1; col < 3; ++col)
            v -= N[r][col] * k[col];
        k[r] = v / N[r][r];
    }
    double worst = 0;
    for (int s = 0; s <= kSamples; ++s) {
        const double u = double(s) / kSamples;
        const double h = k[0] * u * u + k[1] * u * u * u * u + k[2] * u * u * u * u * u * u;
        // The lens displaces a point by R u g(u) pixels, so the difference to the fitted curve is
        // an error in pixels.
        worst = std::max(worst, std::fabs(R * u * (g(u) - h)));
    }
    return worst;
}

} // namespace

Camera cameraOfScriptLine(const PanoToolsImageParams& p, int w, int h, QString& unsupported, double* fitError)
{
    QStringList terms;
    if (p.f != 0)
        terms << QStringLiteral("projection f%1 (rectilinear only)").arg(p.f);
    if (p.g != 0.0f || p.t != 0.0f)
        terms << QStringLiteral("the shear g, t");
    unsupported = terms.join(QStringLiteral(", "));
    const double a = p.a, b = p.b, c = p.c;
    const double dd = 1.0 - a - b - c;
    const double R = std::sqrt(double(w) * w + double(h) * h) / 2.0;
    const double s = std::min(w, h) / 2.0;
    Camera cam;
    cam.cx = w / 2.0;
    cam.cy = h / 2.0;
    cam.offset_x = double(p.d) - 0.5;
    cam.offset_y = double(p.e) - 0.5;
    // v / 360 * pi is half the field of view in radians. With w = 4000, v = 90 and b = 0.05 alone,
    // dd is 0.95 and f is 0.95 * 2000 = 1900.
    cam.f = dd * w / (2.0 * std::tan(double(p.v) * M_PI / 360.0));
    cam.radius = R;
    // Converts the camera's u into the script's normalised radius, q u. A 4000 x 3000 picture has
    // R = 2500 and s = 1500, so with dd = 0.95 q is about 1.754.
    const double q = R / (dd * s);
    double error = 0;
    // With b alone the curve is purely quadratic, so k1 is exact and the error stays 0; for the
    // numbers above k1 is about 0.162.
    if (a == 0.0 && c == 0.0) {
        cam.k1 = b * q * q / dd;
        cam.k2 = cam.k3 = 0.0;
    } else {
        double k[3] = {0, 0, 0};
        error = fitLens(a, b, c, dd, q, R, k);
        cam.k1 = k[0];
        cam.k2 = k[1];
        cam.k3 = k[2];
    }
    if (fitError)
        *fitError = error;
    cam.doKX = a != 0.0 || b != 0.0 || c != 0.0;
    cam.rotation = rotationFromYawPitchRoll(double(p.y) * M_PI / 180.0, double(p.p) * M_PI / 180.0,
                                            double(p.r) * M_PI / 180.0);
    cam.updateGeometry(0);
    return cam;
}
