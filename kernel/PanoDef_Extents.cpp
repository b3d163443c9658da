// Output size and per-picture sampling ratios of a panorama.

#include "PanoDef.h"

#include "ZProjection.h"

#include <algorithm>
#include <cmath>

// Goes from the sphere to the projection plane, then to output pixels; without a projection the
// result is (0, 0).
void PanoDef::PanoThetaPhitoXY(double theta, double phi, double& x, double& y) const
{
    if (!projectionObject) {
        x = y = 0.0;
        return;
    }
    double xn = 0.0, yn = 0.0;
    projectionObject->sphereToPlane(xn, yn, theta, phi);
    XYnToPanoXY(xn, yn, x, y);
}

// Finds the smallest angle between neighbouring pixels over the pictures and sizes the output so
// that one pixel spans it. When nothing can be measured, width and height keep the caller's
// values.
void PanoDef::ComputeOptimalSize(int& width, int& height) const
{
    if (pictures.isEmpty() || !projectionObject)
        return;
    double pw = 0.0, ph = 0.0;
    projectionObject->planeSize(pw, ph);
    const double cw = (xnMax - xnMin) * pw;
    const double ch = (ynMax - ynMin) * ph;
    // Stands for "nothing measured yet" and is tested again after the loop.
    float best = 1e10f;
    for (int i = 0; i < pictures.size() && i < cameras.size(); ++i) {
        const ImageDef* picture = pictures[i].data();
        if (!picture)
            continue;
        const Camera& camera = cameras[i];
        const int W = picture->width, H = picture->height;
        // The 5 x 5 samples cover the central half of the picture: W = 4001 gives x from 1000.25
        // to 3000.25 in steps of 500.
        const float x0 = 0.25f * float(W), y0 = 0.25f * float(H);
        const float xs = 0.5f * float(W - 1), ys = 0.5f * float(H - 1);
        float values[25];
        int n = 0;
        auto unitRay = [&](double x, double y, double* r) {
            camera.imageToRay(x, y, r[0], r[1], r[2]);
            const double l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            // A zero ray stays as it is, which avoids dividing by zero.
            if (l > 0.0)
                for (int k = 0; k < 3; ++k)
                    r[k] /= l;
        };
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k) {
                const double x = double(x0) + j * 0.25 * double(xs);
                const double y = double(y0) + k * 0.25 * double(ys);
                double r0[3], r1[3], r2[3];
                unitRay(x, y, r0);
                unitRay(x + 1.0, y, r1);
                unitRay(x, y + 1.0, r2);
                auto dot = [](const double* a, const double* b) {
                    // Rounding can push the product of two unit rays just past 1, where acos would
                    // return NaN.
                    return std::max(-1.0, std::min(1.0, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
                };
                // Mean of the angles to the next pixel in x and in y.
                values[n++] = float((std::acos(dot(r0, r1)) + std::acos(dot(r0, r2))) / 2.0);
            }
        float sum = 0.0f, sum2 = 0.0f;
        for (float v : values) {
            sum += v;
            sum2 += v * v;
        }
        const float m = sum / 25.0f;
        const float sigma = std::sqrt(std::max(0.0f, sum2 / 25.0f - m * m));
        float kept = 0.0f;
        int keptCount = 0;
        // Drops outliers beyond two sigma. The comparisons are strict, so equal values with sigma
        // 0 are all rejected; the plain mean m then takes over below.
        for (float v : values)
            if (v > m - 2.0f * sigma && v < m + 2.0f * sigma) {
                kept += v;
                ++keptCount;
            }
        const float angle = keptCount > 0 ? kept / float(keptCount) : m;
        // A camera whose neighbouring rays coincide would ask for an unbounded output.
        if (angle > 0.0f)
            best = std::min(best, angle);
    }
    if (best >= 1e10f)
        return;
    // Truncates: cw = 6.2832 and best = 0.001 give 6283.
    width = int(cw / double(best));
    height = int(ch / double(best));
    // A full sphere must come out exactly 2:1. An even width sets the height; an odd one is
    // replaced, so 6283 x 3141 becomes 6282 x 3141.
    if (IsFull360() && IsFull180()) {
        if (width % 2 == 0)
            height = width / 2;
        else
            width = 2 * height;
    }
}

// Estimates, per picture, how many output pixels one source pixel spans, by stepping slightly in
// the output and measuring the move in the source. The size members hold the optimal size during
// the loop and are restored at the end, so a return added in between would leave the wrong size
// behind.
void PanoDef::ComputeScaleRatios(QVector<int>& histogram, QVector<double>& ratios)
{
    const int keptW = panoWidth, keptH = panoHeight;
    if (optimalWidth > 0 && optimalHeight > 0) {
        panoWidth = optimalWidth;
        panoHeight = optimalHeight;
    }
    const int Wf = panoWidth, Hf = panoHeight;
    histogram = QVector<int>(101, 0);
    // Pictures that yield no sample keep the ratio 1.
    ratios = QVector<double>(pictures.size(), 1.0);
    const double delta = double(0.01f);
    double lonMin = -M_PI, lonMax = M_PI, latMin = -M_PI / 2, latMax = M_PI / 2;
    if (projectionObject)
        projectionObject->bounds(lonMin, lonMax, latMin, latMax);
    for (int i = 0; i < pictures.size() && i < cameras.size(); ++i) {
        const ImageDef* picture = pictures[i].data();
        if (!picture || !projectionObject)
            continue;
        const Camera& camera = cameras[i];
        const int W = picture->width, H = picture->height;
        std::vector<double> samples;
        for (int j = 0; j <= 5; ++j)
            for (int k = 0; k <= 5; ++k) {
                double theta, phi;
                camera.imageToSphere(j / 5.0 * W, k / 5.0 * H, theta, phi);
                // Written as a negated range test so that NaN angles are skipped too.
                if (!(theta >= lonMin && theta <= lonMax && phi >= latMin && phi <= latMax))
                    continue;
                double px, py;
                PanoThetaPhitoXY(theta, phi, px, py);
                if (!(px >= 0.0 && px < Wf && py >= 0.0 && py < Hf))
                    continue;
                double t[3], p[3];
                PanoXYtoThetaPhi(px, py, t[0], p[0]);
                PanoXYtoThetaPhi(px + delta, py, t[1], p[1]);
                PanoXYtoThetaPhi(px, py + delta, t[2], p[2]);
                // Longitudes this large lie far outside the default bounds of ±pi, so the point is
                // skipped.
                if (t[0] > 10.0 || t[1] > 10.0 || t[2] > 10.0)
                    continue;
                double a[3], b[3];
                bool visible = true;
                for (int d = 0; d < 3 && visible; ++d) {
                    if (!camera.isVisible(W, H, t[d], p[d]))
                        visible = false;
                    else
                        camera.sphereToImage(t[d], p[d], a[d], b[d], false);
                }
                if (!visible)
                    continue;
                const double d1 = std::hypot(a[1] - a[0], b[1] - b[0]);
                const double d2 = std::hypot(a[2] - a[0], b[2] - b[0]);
                // Rejects zero and NaN distances before the divisions below.
                if (!(d1 > 0.0) || !(d2 > 0.0))
                    continue;
                // Source moves of 0.005 for a step of 0.01 give (200 + 200) * 0.01 / 2 = 2,
                // counted in bin 50; moves of 0.02 give 0.5, whose 200 is capped to bin 100.
                const double ratio = (1.0 / d1 + 1.0 / d2) * delta / 2.0;
                samples.push_back(ratio);
                const double binValue = 100.0 / ratio;
                const int bin = binValue >= 100.0 ? 100 : std::max(0, int(binValue));
                histogram[bin] += 1;
            }
        if (!samples.empty()) {
            std::sort(samples.begin(), samples.end());
            const double med = samples[samples.size() / 2];
            // Takes the largest ratio within twice the median: 1, 1, 1.2, 5 has median 1.2 and
            // gives 1.2. The median itself passes, so a value is always found.
            for (auto it = samples.rbegin(); it != samples.rend(); ++it)
                if (*it <= 2.0 * med) {
                    ratios[i] = *it;
                    break;
                }
        }
    }
    panoWidth = keptW;
    panoHeight = keptH;
}
