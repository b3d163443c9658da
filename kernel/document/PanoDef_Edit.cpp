// Editing operations of the definition used by the preview renderer: rotation of the whole
// panorama, automatic and explicit crop, crop windows from angles, line angles, output extents,
// the optimal output size, per-picture scale ratios, colour-model refresh and layer regrouping.

#include "document/PanoDef.h"

#include "ZImage.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

// Multiplies every camera by the same rotation on the right, which keeps the pictures' relative
// orientation. Matrix products do not commute, so the side matters. The crop window is left alone.
void PanoDef::RotatePanorama(const ZMatrix& rotation)
{
    for (Camera& camera : cameras) {
        camera.rotation = camera.rotation * rotation;
        camera.updateGeometry(0);
    }
    modified = true;
}

// Finds the bounds of the image's visible area and insets them by a small margin. An empty image
// leaves the four outputs as the caller set them. With rescale, the bounds are converted from
// image pixels to output pixels, using the width ratio for both axes.
void PanoDef::GetAutoCrop(const ZImage& image, bool rescale, float& xMin, float& xMax, float& yMin,
                          float& yMax) const
{
    if (image.isEmpty() || image.width() <= 0 || image.height() <= 0)
        return;
    image.alphaBounds(&xMin, &xMax, &yMin, &yMax);
    // Without a full size the picture is taken as the full-size output.
    const double ratio = optimalWidth > 0 ? double(panoWidth) / double(optimalWidth) : 1.0;
    if (rescale) {
        const float s = float(panoWidth) / float(image.width());
        xMin *= s;
        xMax *= s;
        yMin *= s;
        yMax *= s;
    }
    // The margin shrinks with the output: 11 pixels at full size, 3 for an output 1000 wide whose
    // full size is 4000 (int(1 + 2.5)).
    const int margin = int(1.0 + 10.0 * ratio);
    // A full turn has no side borders to trim, and a margin would open a gap at the seam; the same
    // goes for the poles below.
    if (IsFull360()) {
        xMin = 0.0f;
        xMax = float(panoWidth);
    } else {
        xMin += margin;
        xMax -= margin;
    }
    if (IsFull180()) {
        yMin = 0.0f;
        yMax = float(panoHeight);
    } else {
        yMin += margin;
        yMax -= margin;
    }
}

// Centre (xc, yc) and half-extents (vx, vy) are in output pixels. The panorama is first turned by
// the opposite of the rectangle's angle, so that the crop can be an upright window.
void PanoDef::Crop(double xc, double yc, double vx, double vy, double rotation)
{
    RotatePanorama(rotationFromYawPitchRoll(0.0, 0.0, -rotation));
    const double w = xnMax - xnMin;
    const double h = ynMax - ynMin;
    double x0 = xnMin, x1 = xnMax, y0 = ynMin, y1 = ynMax;
    // An output of one pixel has no extent to map the rectangle through: that axis stays.
    if (panoWidth > 1) {
        // Pixel 0 maps to xnMin and pixel panoWidth - 1 to xnMax. With a width of 1001 and a
        // window of 0 to 1, centre 500 and half-extent 250 give 0.25 to 0.75. Results are clamped
        // to the plane.
        x0 = std::max(0.0, xnMin + (xc - vx) * w / double(panoWidth - 1));
        x1 = std::min(1.0, xnMin + (xc + vx) * w / double(panoWidth - 1));
    }
    if (panoHeight > 1) {
        y0 = std::max(0.0, ynMin + (yc - vy) * h / double(panoHeight - 1));
        y1 = std::min(1.0, ynMin + (yc + vy) * h / double(panoHeight - 1));
    }
    AcceptCropWindow(x0, x1, y0, y1);
    fitMode = 0;
    modified = true;
}

// Gives the pixel positions of the whole projection plane's corners, not the crop window's; with a
// cropped window they can fall outside the output.
void PanoDef::GetExtentPixels(double& x0, double& x1, double& y0, double& y1) const
{
    XYnToPanoXY(0.0, 0.0, x0, y0);
    XYnToPanoXY(1.0, 1.0, x1, y1);
}

// Fits the window into a box of maxSize by three quarters of maxSize. For maxSize 1000, a 2:1
// window gives 1000 x 500 and a square one 750 x 750. Both sizes are 0 when there is no projection
// or no usable window.
void PanoDef::GetPreviewSize(int maxSize, int& width, int& height) const
{
    width = height = 0;
    if (!projectionObject)
        return;
    double pw = 0.0, ph = 0.0;
    projectionObject->planeSize(pw, ph);
    const double cw = (xnMax - xnMin) * pw;
    const double ch = (ynMax - ynMin) * ph;
    // An empty or inverted window has no preview; the caller reports the size.
    if (!(cw > 0.0) || !(ch > 0.0) || !std::isfinite(cw) || !std::isfinite(ch))
        return;
    // The window's aspect is taken first, so that a 2:1 window of a size gives exactly half
    // that size.
    if (ch > 0.75 * cw) {
        width = int(0.75 * cw / ch * maxSize);
        height = int(float(maxSize) * 0.75f);
    } else {
        width = maxSize;
        height = int(ch / cw * maxSize);
    }
}

// Goes from sphere angles to the normalised plane, then to output pixels. The projection object
// must exist; ComputeScaleRatios checks it before calling.
void PanoDef::PanoThetaPhitoXY(double theta, double phi, double& x, double& y) const
{
    double xn = 0.0, yn = 0.0;
    projectionObject->sphereToPlane(xn, yn, theta, phi);
    XYnToPanoXY(xn, yn, x, y);
}

// Projects each limit along the axis where the other angle is zero. The vertical limits swap
// because normalised y grows downwards while phi grows upwards: phiMin gives the bottom edge,
// cropYnMax.
void PanoDef::ThetaPhiCropToXYnCrop(double thetaMin, double thetaMax, double phiMin, double phiMax,
                                    double& cropXnMin, double& cropXnMax, double& cropYnMin,
                                    double& cropYnMax) const
{
    double unused = 0.0;
    projectionObject->sphereToPlane(cropXnMin, unused, thetaMin, 0.0);
    projectionObject->sphereToPlane(cropXnMax, unused, thetaMax, 0.0);
    projectionObject->sphereToPlane(unused, cropYnMax, 0.0, phiMin);
    projectionObject->sphereToPlane(unused, cropYnMin, 0.0, phiMax);
}

// Gives the line's angle in radians. The planar case measures it in pixels, negated since y grows
// downwards: (0, 0) to (100, 100) gives -π/4. The equirectangular case uses the sphere angles, and
// other projections return 0.
double PanoDef::LineAngle(double x0, double y0, double x1, double y1) const
{
    double t0, p0, t1, p1;
    PanoXYtoThetaPhi(x0, y0, t0, p0);
    PanoXYtoThetaPhi(x1, y1, t1, p1);
    const int type = projectionObject ? projectionObject->typeId() : -1;
    if (type == ZProjection::PLANAR)
        return -std::atan2(y1 - y0, x1 - x0);
    if (type == ZProjection::EQUIRECT)
        return std::atan2(p1 - p0, t1 - t0);
    return 0.0;
}

// Chooses the output size at which one output pixel spans the smallest angle that a source pixel
// covers, so the most finely resolved picture decides. Without pictures or a projection, width and
// height keep the caller's values.
void PanoDef::ComputeOptimalSize(int& width, int& height) const
{
    const int n = std::min(pictures.size(), cameras.size());
    if (n == 0 || !projectionObject)
        return;
    double pw = 0.0, ph = 0.0;
    projectionObject->planeSize(pw, ph);
    const double cw = (xnMax - xnMin) * pw;
    const double ch = (ynMax - ynMin) * ph;
    float best = 1.0e10f;
    for (int i = 0; i < n; ++i) {
        const ImageDef* picture = pictures[i].data();
        if (!picture)
            continue;
        const Camera& camera = cameras[i];
        const int W = picture->width, H = picture->height;
        auto ray = [&](double x, double y, double r[3]) {
            camera.imageToRay(x, y, r[0], r[1], r[2]);
            const double l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            if (l > 0.0)
                for (int k = 0; k < 3; ++k)
                    r[k] /= l;
        };
        auto angle = [](const double a[3], const double b[3]) {
            const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
            // Rounding can push the dot product of nearly equal unit rays just past 1, where acos
            // would return NaN.
            return std::acos(std::clamp(d, -1.0, 1.0));
        };
        // The 5 x 5 grid covers the middle half of the picture in each direction, away from the
        // borders.
        const float x0 = 0.25f * float(W), y0 = 0.25f * float(H);
        const float sx = 0.5f * float(W - 1), sy = 0.5f * float(H - 1);
        float values[25];
        int count = 0;
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k) {
                const double x = double(x0) + j * 0.25 * double(sx);
                const double y = double(y0) + k * 0.25 * double(sy);
                double r0[3] = {0, 0, 0}, r1[3] = {0, 0, 0}, r2[3] = {0, 0, 0};
                ray(x, y, r0);
                ray(x + 1.0, y, r1);
                ray(x, y + 1.0, r2);
                values[count++] = float((angle(r0, r1) + angle(r0, r2)) / 2.0);
            }
        float sum = 0.0f, sum2 = 0.0f;
        for (float v : values) {
            sum += v;
            sum2 += v * v;
        }
        const float m = sum / 25.0f;
        // The variance of nearly equal values can round to slightly below zero, hence the floor
        // before the root.
        const float sigma = std::sqrt(std::max(0.0f, sum2 / 25.0f - m * m));
        float inner = 0.0f;
        int innerCount = 0;
        for (float v : values)
            if (v > m - 2.0f * sigma && v < m + 2.0f * sigma) {
                inner += v;
                ++innerCount;
            }
        // Averages the values within two sigmas. When all 25 are equal, sigma is 0 and the strict
        // comparisons keep none, so the plain mean serves.
        const float pixelAngle = innerCount > 0 ? inner / float(innerCount) : m;
        // Coinciding neighbour rays (a degenerate camera) would give an unbounded size.
        if (pixelAngle > 0.0f && std::isfinite(pixelAngle))
            best = std::min(best, pixelAngle);
    }
    // The cap keeps the conversion to int in range. If no picture gave an angle, best is still
    // 1e10 and the sizes come out as practically 0.
    width = int(std::min(cw / double(best), 1.0e6));
    height = int(std::min(ch / double(best), 1.0e6));
    // A full sphere must be exactly 2:1. An even width sets the height (10000 gives 5000); an odd
    // one is replaced by twice the height (10001 x 5000 becomes 10000 x 5000).
    if (IsFull360() && IsFull180()) {
        if (width % 2 == 0)
            height = width / 2;
        else
            width = 2 * height;
    }
}

// Measures how many full-size output pixels one source pixel spans, on a 6 x 6 grid per picture
// that includes its borders. The histogram pools the samples of all pictures; ratios holds one
// value per picture, 1 where nothing could be sampled.
void PanoDef::ComputeScaleRatios(QVector<int>& histogram, QVector<double>& ratios)
{
    const int keptW = panoWidth, keptH = panoHeight;
    // The full size stands in for the output size while the pixel conversions run. Every way out
    // has to restore the kept values.
    panoWidth = optimalWidth;
    panoHeight = optimalHeight;
    histogram = QVector<int>(101, 0);
    const int n = std::min(pictures.size(), cameras.size());
    ratios = QVector<double>(n, 1.0);
    if (!projectionObject) {
        panoWidth = keptW;
        panoHeight = keptH;
        return;
    }
    const double delta = double(0.01f);
    double lonMin, lonMax, latMin, latMax;
    projectionObject->bounds(lonMin, lonMax, latMin, latMax);
    for (int i = 0; i < n; ++i) {
        const ImageDef* picture = pictures[i].data();
        if (!picture)
            continue;
        const Camera& camera = cameras[i];
        const int W = picture->width, H = picture->height;
        std::vector<double> samples;
        for (int j = 0; j <= 5; ++j)
            for (int k = 0; k <= 5; ++k) {
                double theta, phi;
                camera.imageToSphere(j / 5.0 * W, k / 5.0 * H, theta, phi);
                if (!(lonMin <= theta && theta <= lonMax && latMin <= phi && phi <= latMax))
                    continue;
                double px, py;
                PanoThetaPhitoXY(theta, phi, px, py);
                if (!(px >= 0.0 && px < optimalWidth && py >= 0.0 && py < optimalHeight))
                    continue;
                double t[3], p[3];
                PanoXYtoThetaPhi(px, py, t[0], p[0]);
                PanoXYtoThetaPhi(px + delta, py, t[1], p[1]);
                PanoXYtoThetaPhi(px, py + delta, t[2], p[2]);
                // No angle in radians on the sphere reaches 10, so such a value is no direction
                // and the sample is dropped.
                if (t[0] > 10.0 || t[1] > 10.0 || t[2] > 10.0)
                    continue;
                double a[3], b[3];
                bool visible = true;
                for (int q = 0; q < 3 && visible; ++q) {
                    visible = camera.isVisible(W, H, t[q], p[q]);
                    if (visible)
                        camera.sphereToImage(t[q], p[q], a[q], b[q], false);
                }
                // The loop stops at the first hidden point and leaves the remaining a and b unset,
                // so they must not be read.
                if (!visible)
                    continue;
                const double d1 = std::hypot(a[1] - a[0], b[1] - b[0]);
                const double d2 = std::hypot(a[2] - a[0], b[2] - b[0]);
                // Steps of delta in the output move d1 and d2 in the source; delta / d is the
                // local scale, averaged over both axes. A zero distance gives infinity, which the
                // next test rejects.
                const double ratio = (1.0 / d1 + 1.0 / d2) * delta / 2.0;
                if (!std::isfinite(ratio) || ratio <= 0.0)
                    continue;
                samples.push_back(ratio);
                // The bin is the source's scale in percent: ratio 2 falls in bin 50, and ratios of
                // 1 or less in bin 100.
                const double bin = std::floor(100.0 / ratio);
                histogram[int(std::clamp(bin, 0.0, 100.0))] += 1;
            }
        if (!samples.empty()) {
            std::sort(samples.begin(), samples.end());
            const double med = samples[samples.size() / 2];
            // Takes the largest sample within twice the median, to ignore outliers. From 1, 1.1,
            // 1.2, 1.4 and 5 the median is 1.2, the limit 2.4 and the result 1.4. The median
            // itself passes, so a value is always found.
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

// Stores the modes and marks the equalisation as stale. A layerMode of -1 keeps the per-layer
// setting, and 1 also resets every model to the initial anchor type. The models' exposure factors
// are not touched here; UpdateColorData derives them from the mode.
void PanoDef::RefreshColorModels(int mode, int layerMode)
{
    colorEqMode = mode;
    if (layerMode != -1) {
        colorEqPerLayer = layerMode;
        if (layerMode == 1)
            InitColorModels(false);
    }
    modified = true;
    colorEqDirty = true;
}

// Writes times below a second as fractions: 0.004 becomes "1/250", while 2.5 stays "2.5". Zero is
// caught first, as it has no reciprocal.
QString PanoDef::formatExposureTime(double t)
{
    if (t >= 1.0 || t == 0.0)
        return QString::number(t, 'g', 6);
    if (t > 0.0)
        return QStringLiteral("1/%1").arg(QString::number(1.0 / t, 'g', 6));
    return QStringLiteral("-1/%1").arg(QString::number(-1.0 / t, 'g', 6));
}

// Rebuilds the layers by giving each entry a text key and making one layer per key. Values that
// print alike share a layer: 50.001 and 50.004 mm both read "50.00mm". A mode outside 0 to 7
// changes nothing.
void PanoDef::RegroupLayersBy(int mode)
{
    if (mode < 0 || mode > 7)
        return;
    // QHash has no defined order, so this list keeps the keys as first met, and with them the
    // order of the layers.
    QStringList order;
    QHash<QString, QVector<LayerImageEntry>> groups;
    auto add = [&](const QString& key, const LayerImageEntry& entry) {
        if (!groups.contains(key))
            order << key;
        groups[key].append(entry);
    };
    auto keyOf = [&](int index, QString& key) {
        // Entries pointing outside the picture list get no key and drop out of the result.
        if (index < 0 || index >= pictures.size())
            return false;
        const ImageDef* p = pictures[index].data();
        const Camera* c = index < cameras.size() ? &cameras[index] : nullptr;
        switch (mode) {
        case 0:
            key = QCoreApplication::translate("Layer Name", "Blended layer");
            return true;
        case 1:
            key = QStringLiteral("%1mm").arg(p ? p->info.focal35mm : 0.0, 0, 'f', 2);
            return true;
        case 2:
            key = formatExposureTime(p ? p->info.speed : 0.0);
            return true;
        case 3:
            key = QStringLiteral("F%1").arg(p ? p->info.aperture : 0.0, 0, 'f', 1);
            return true;
        case 4:
            key = QStringLiteral("%1").arg(double(p ? p->info.exposureBias : 0.0f), 4, 'f', 1);
            return true;
        case 6:
            // Groups count from 0 but are shown from 1.
            key = QString::number((c ? c->optimizationGroup : 0) + 1);
            return true;
        case 7:
            key = QString::number((c ? c->secondaryGroup : 0) + 1);
            return true;
        }
        return false;
    };
    // Works from the stacks instead of the current layers: the pictures at position j of every
    // stack form layer "N_j".
    if (mode == 5) {
        for (const QVector<int>& stack : stacks)
            for (int j = 0; j < stack.size(); ++j)
                add(QStringLiteral("N_%1").arg(j), LayerImageEntry(stack[j], 1, 1, 1));
    } else {
        for (const BlendedLayer& layer : layers)
            for (const LayerImageEntry& entry : layer.images) {
                QString key;
                if (keyOf(entry.index, key))
                    add(key, entry);
            }
    }
    QVector<BlendedLayer> rebuilt;
    for (const QString& key : order) {
        BlendedLayer layer;
        if (mode == 6)
            layer.name = QStringLiteral("Optimization group #%1").arg(key);
        else if (mode == 7)
            layer.name = QStringLiteral("Rank #%1").arg(key);
        else
            layer.name = key;
        layer.images = groups.value(key);
        rebuilt.append(layer);
    }
    // Grouping by optimisation group or rank goes to a separate list and leaves the definition's
    // layers as they are; the other modes replace them.
    if (mode == 6 || mode == 7)
        regroupedLayers = rebuilt;
    else
        layers = rebuilt;
    modified = true;
}
