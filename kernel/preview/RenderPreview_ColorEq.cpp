// Colour and exposure equalisation of the preview. Fixed points of every picture are looked up
// in every other picture through the panorama geometry; each colour pair seen at one direction
// becomes a constraint. A non-linear least-squares fit over the pictures' colour models
// (exposure, white balance, response offset and vignetting per camera group, gradients) then
// makes the pairs agree, the product of each layer's exposures held at its starting value.

#include "preview/ColorEqualization.h"

#include "colour/ColorTrf.h"
#include "records/ImageDef.h"
#include "KernelContext.h"
#include "document/PanoDef.h"
#include "ZChronometer.h"
#include "ZImage.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Nearest integer with halves going up, of a product taken in single precision.
inline int nearestOfProduct(float f, int d)
{
    // floor(x + 0.5) treats both signs alike: 0.75 of -2 is -1.5 and gives -1, where std::lround
    // would give -2.
    return int(std::floor(f * float(d) + 0.5f));
}

// Shortest text that reads back as the same float.
QString shortestFloat(float v)
{
    // to_chars writes no terminating zero, so the text length is taken from result.ptr. The
    // shortest form of a float fits easily in 32 characters.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::general);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// An 8-bit preview with at least R, G and B, or null.
const ZImage* usablePreview(ImageDef* picture)
{
    if (!picture)
        return nullptr;
    const ZImage* preview = picture->lockPreview();
    // readColour() relies on these checks: it reads three bytes per pixel without looking at the
    // format again.
    if (!preview || preview->isEmpty() || preview->bitsPerComponent() != 8 || preview->componentsPerPixel() < 3
        || preview->width() <= 0 || preview->height() <= 0)
        return nullptr;
    return preview;
}

// Gives the first three channels as 0 to 1. Column and row are not checked here, so the caller
// must have brought them inside the image.
void readColour(const ZImage& image, int column, int row, float out[3])
{
    const uint8_t* p = image.line(row) + std::size_t(column) * std::size_t(image.bytesPerPixel());
    for (int c = 0; c < 3; ++c)
        out[c] = float(p[c]) / 255.0f;
}

// The normalising radius of the vignetting: the image circle of a fisheye, else the half diagonal.
double normalisingRadius(const Camera& camera)
{
    if (camera.model == LensModel_fisheye)
        return camera.fisheye_radius;
    // This is the distance from the pixel origin to the optical centre, so it equals the half
    // diagonal when the centre lies in the middle. With cx = 2000 and cy = 1500 it is 2500.
    return std::sqrt(camera.cx * camera.cx + camera.cy * camera.cy);
}

// Squared distance from the optical centre in units of the normalising radius, both in full-size
// picture pixels. For a centre at (2000, 1500) the corner (0, 0) gives 1.0 and the point (2000, 0)
// gives 2250000 / 6250000 = 0.36.
float squaredRadius(const Camera& camera, double x, double y)
{
    const double rn = normalisingRadius(camera);
    // The negated comparison catches NaN as well as zero and negative radii, so the division below
    // is not reached with them.
    if (!(rn > 0.0))
        return 0.0f;
    const double dx = x - camera.cx, dy = y - camera.cy;
    return float((dx * dx + dy * dy) / (rn * rn));
}

// Bounds of the exposure block: ln 1e-6 as a float for ln dT, 0.5 .. 2 for the white balance.
const double kExposureLower[3] = {double(-13.815511f), 0.5, 0.5};
const double kExposureUpper[3] = {double(13.815511f), 2.0, 2.0};
// The six entries follow the order of the gradient block as loadModel() reads it: redX, gradX,
// blueX, redY, gradY, blueY.
const double kGradientLower[6] = {-0.1, -0.1, -0.2, -0.2, -0.1, -0.1};
const double kGradientUpper[6] = {0.1, 0.1, 0.2, 0.2, 0.1, 0.1};
const double kOffsetBound = 0.7;

// Fills a working model from the blocks of one side of a pair.
void loadModel(ColorTrf& model, int type, double dT, float gammaIn, float gammaOut, const int* position,
               double const* const* parameters)
{
    // position holds, for each kind of block, its index in parameters, or a negative number if the
    // pair has no such block. Without a block the model keeps what the calls here gave it, so a
    // fixed exposure still comes in through dT. The values are narrowed to float, as they will be
    // when stored in the picture's model.
    model.setType(type);
    model.dT = float(dT);
    model.setGammaIO(gammaIn, gammaOut);
    if (position[ColorProblemData::Exposure] >= 0) {
        const double* p = parameters[position[ColorProblemData::Exposure]];
        // The solver works on ln dT, which keeps the exposure positive whatever step it tries: 0
        // stands for dT = 1 and 0.693 for about 2.
        model.dT = float(std::exp(p[0]));
        // Entries 1 and 2 exist only in an exposure block of three values, so this flag must agree
        // with exposureParameterCount(), which sized the block.
        if (model.model & ColorTrf::ModelWhiteBalance) {
            model.wbR = float(p[1]);
            model.wbB = float(p[2]);
        }
    }
    if (position[ColorProblemData::Offset] >= 0)
        model.oeG = float(parameters[position[ColorProblemData::Offset]][0]);
    if (position[ColorProblemData::Vignetting] >= 0) {
        const double* p = parameters[position[ColorProblemData::Vignetting]];
        model.v2 = float(p[0]);
        model.v4 = float(p[1]);
        model.v6 = float(p[2]);
    }
    if (position[ColorProblemData::Gradient] >= 0) {
        const double* p = parameters[position[ColorProblemData::Gradient]];
        model.redX = float(p[0]);
        model.gradX = float(p[1]);
        model.blueX = float(p[2]);
        model.redY = float(p[3]);
        model.gradY = float(p[4]);
        model.blueY = float(p[5]);
    }
}

} // namespace

// Yields the centre and two points on the way to each of eight border points, 1 + 8 * 2 = 17 in
// all; kColorSampleCount must leave room for them. The border points are the ends of the rays and
// are not sampled themselves.
std::array<ColorSamplePoint, kColorSampleCount> colorSamplePoints(const Camera& camera, int width, int height)
{
    const int cx = int(camera.cx);
    const int cy = int(camera.cy);
    ColorSamplePoint border[8];
    if (camera.model == LensModel_fisheye) {
        const int r = int(camera.fisheye_radius);
        // The diagonal points lie on the image circle too, since their offset is r / sqrt(2) on
        // both axes: a radius of 1000 gives 707.
        const int f = int(camera.fisheye_radius / 1.4142135623730951);
        const ColorSamplePoint raw[8] = {{cx - f, cy - f}, {cx - r, cy}, {cx - f, cy + f}, {cx, cy - r},
                                         {cx, cy + r},     {cx + f, cy - f}, {cx + r, cy}, {cx + f, cy + f}};
        for (int k = 0; k < 8; ++k) {
            ColorSamplePoint p = raw[k];
            // The image circle may reach beyond the picture. With cx = 500, radius 800 and width
            // 1000, the left point moves from -300 to 0 and the right one from 1300 to 999, so the
            // samples between them and the centre stay inside.
            p.x = std::max(p.x, 0);
            p.y = std::max(p.y, 0);
            if (p.x >= width)
                p.x = width - 1;
            if (p.y >= height)
                p.y = height - 1;
            border[k] = p;
        }
    } else {
        // Four corners and the four edge points level with the centre. The far edges use width - 1
        // and height - 1, the last valid pixels.
        const ColorSamplePoint raw[8] = {{0, 0},      {0, cy},         {0, height - 1},     {cx, 0},
                                         {cx, height - 1}, {width - 1, 0}, {width - 1, cy}, {width - 1, height - 1}};
        std::copy(std::begin(raw), std::end(raw), border);
    }
    std::array<ColorSamplePoint, kColorSampleCount> samples;
    samples[0] = {cx, cy};
    int k = 1;
    for (const ColorSamplePoint& b : border) {
        // With the centre at x = 2000 and a border point at x = 0, the samples fall at 2000 - 1500
        // = 500 and 2000 - 1960 = 40. The 0.98 keeps the outer one just off the edge, where
        // vignetting shows most.
        for (float fraction : {0.75f, 0.98f})
            samples[std::size_t(k++)] = {cx + nearestOfProduct(fraction, b.x - cx), cy + nearestOfProduct(fraction, b.y - cy)};
    }
    return samples;
}

float colorLuminance(const float rgb[3])
{
    // The factors add up to 1, so the result stays in the 0 to 1 range of the channels and fits
    // the thresholds of colorLuminanceWeight().
    return 0.2125f * rgb[0] + 0.7154f * rgb[1] + 0.0721f * rgb[2];
}

// A trapezoid over the luminance: full weight from 0.15 to 0.85, ramps on both sides (0.10 and
// 0.90 both give 0.5) and 0.001 at the dark and bright ends, where the pixel says little about the
// exposure. The weights of both sides are multiplied, so two mid-ramp colours count 0.25.
float colorLuminanceWeight(float l)
{
    if (l <= 0.05f)
        return 0.001f;
    if (l <= 0.15f)
        return 10.0f * (l - 0.05f);
    if (l >= 0.95f)
        return 0.001f;
    if (l >= 0.85f)
        return 10.0f * (0.95f - l);
    return 1.0f;
}

// Rebuilds the whole list. Every picture's samples are looked up in all the others, so two
// overlapping pictures are compared in both directions, at different points. Three pictures can
// give at most 3 * 17 * 2 = 102 constraints.
void CRenderPreview::cameraConstraints()
{
    ZMessageConnector* log = messageConnector();
    log->log(QStringLiteral("COLOR CORRECTION - CAMERA CONSTRAINT CALCULATION"), QVariant());
    {
        ZChronometerScope timer("R2_Pairs");
        colorConstraints.clear();
        // The smaller count keeps the index valid in both lists if they differ in length.
        const int n = std::min(panoDef->pictures.size(), panoDef->cameras.size());
        // The geometry is updated on a copy, so the cameras of the panorama definition are not
        // altered by this calculation.
        QVector<Camera> cameras = panoDef->cameras;
        for (Camera& c : cameras)
            c.updateGeometry(0);

        // Each preview is fetched once, ahead of the pair loops. A null entry marks a picture that
        // takes no part, either as source or as target.
        std::vector<const ZImage*> previews(std::size_t(n), nullptr);
        for (int i = 0; i < n; ++i) {
            ImageDef* picture = panoDef->pictures[i].data();
            if (picture && picture->width > 0 && picture->height > 0)
                previews[std::size_t(i)] = usablePreview(picture);
        }

        for (int a = 0; a < n; ++a) {
            const ZImage* previewA = previews[std::size_t(a)];
            if (!previewA)
                continue;
            const ImageDef& pictureA = *panoDef->pictures[a];
            const Camera& cameraA = cameras[a];
            // Scale from full-size to preview pixels, taken from the width and used for rows as
            // well. A 400 pixel preview of a 4000 pixel picture gives 0.1, so x = 3920 reads
            // column 392.
            const float sA = float(previewA->width()) / float(pictureA.width);
            for (const ColorSamplePoint& sample : colorSamplePoints(cameraA, pictureA.width, pictureA.height)) {
                const int x = sample.x, y = sample.y;
                // The row needs its own test because the scale comes from the width: a preview
                // height rounded down could otherwise be overrun by one row.
                if (x < 0 || y < 0 || !(float(previewA->width()) > float(x) * sA)
                    || !(float(previewA->height()) > float(y) * sA))
                    continue;
                // One object serves all targets of this sample: the A side is filled once, the B
                // side is overwritten for each picture b, and push_back stores a copy.
                ColorConstraint constraint;
                readColour(*previewA, int(float(x) * sA), int(float(y) * sA), constraint.colourA);
                constraint.radiusA2 = squaredRadius(cameraA, x, y);
                // Position relative to the middle of the picture, -0.5 to 0.5, as pixelGain()
                // receives it: x = 3000 of 4000 gives 0.25.
                constraint.xA = float(double(x) / double(pictureA.width) - 0.5);
                constraint.yA = float(double(y) / double(pictureA.height) - 0.5);
                const float weightA = colorLuminanceWeight(colorLuminance(constraint.colourA));
                double lon = 0.0, lat = 0.0;
                // The viewing direction is what links the pictures: it is worked out once per
                // sample and projected into each other camera below.
                cameraA.imageToSphere(x, y, lon, lat);
                for (int b = 0; b < n; ++b) {
                    const ZImage* previewB = previews[std::size_t(b)];
                    if (b == a || !previewB)
                        continue;
                    const ImageDef& pictureB = *panoDef->pictures[b];
                    const Camera& cameraB = cameras[b];
                    double u = 0.0, v = 0.0;
                    cameraB.sphereToImage(lon, lat, u, v, true);
                    const float sB = float(previewB->width()) / float(pictureB.width);
                    const double us = u * double(sB), vs = v * double(sB);
                    // Written so that NaN coordinates fail the test before they reach the
                    // conversion to int. Values between -1 and 0 are let through, because
                    // truncation towards zero turns them into column or row 0.
                    if (!(u > -1.0 && u < pictureB.width && v > -1.0 && v < pictureB.height
                          && double(previewB->width()) > us && double(previewB->height()) > vs))
                        continue;
                    const int column = int(us), row = int(vs);
                    // Still needed if a preview is larger than its picture: u = -0.9 passes the
                    // test above, but at a scale of 2 it becomes -1.8 and truncates to -1.
                    if (column < 0 || row < 0)
                        continue;
                    readColour(*previewB, column, row, constraint.colourB);
                    constraint.radiusB2 = squaredRadius(cameraB, u, v);
                    constraint.xB = float(u / double(pictureB.width) - 0.5);
                    constraint.yB = float(v / double(pictureB.height) - 0.5);
                    constraint.weight = weightA * colorLuminanceWeight(colorLuminance(constraint.colourB));
                    constraint.active = true;
                    constraint.pictureA = a;
                    constraint.pictureB = b;
                    colorConstraints.push_back(constraint);
                }
            }
        }
        // The list now matches the geometry, whether or not any overlap was found.
        panoDef->colorConstraintsDirty = false;
    }
    log->log(QStringLiteral("   Number of constraints %1 \n").arg(colorConstraints.size()), QVariant());
}

// All pictures start as participants. Clearing an entry before the solve leaves that picture
// without parameter blocks and drops its pairs.
ColorEqualizationContext::ColorEqualizationContext(PanoDef* definition, CRenderPreview* owner,
                                                   std::vector<ColorConstraint>& list)
    : count(definition->pictures.size()), pano(definition), preview(owner),
      participates(std::size_t(definition->pictures.size()), 1), constraints(list)
{
}

void CRenderPreview::ColorEqualization()
{
    if (!steps.ColorEq || colorConstraints.empty())
        return;
    ZMessageConnector* log = messageConnector();
    PanoDef& d = *panoDef;
    const int n = d.pictures.size();
    // The code below indexes cameras and colour models by picture number without further checks,
    // so shorter lists end the run here, with the dirty flag untouched.
    if (d.cameras.size() < n || d.colors.size() < n) {
        log->log(QStringLiteral("Color equalization skipped: %1 pictures, %2 cameras, %3 colour models\n")
                     .arg(n)
                     .arg(d.cameras.size())
                     .arg(d.colors.size()),
                 QVariant());
        return;
    }
    for (int i = 0; i < n; ++i) {
        ColorTrf& model = d.colors[i];
        // Only mode 2 starts from the given exposure factors; a picture without a factor, and all
        // pictures in the other modes, get 1.
        model.dTExif = (d.colorEqMode == 2 && i < d.exposureFactors.size()) ? d.exposureFactors[i] : 1.0f;
        // The dT found after this reset is both the start of the fit and the source of the product
        // held per layer, so the reset must come before solveColorModel().
        model.reset();
    }
    ColorEqualizationContext context(panoDef, this, colorConstraints);
    emit ProgressNextStage(0, 100, QCoreApplication::translate("CRenderPreview", "Color equalization"));
    log->log(QStringLiteral("HISTOGRAM EQUALIZATION\n"), QVariant());
    log->log(QStringLiteral("   Number of constraints %1\n").arg(colorConstraints.size()), QVariant());
    log->log(QStringLiteral("   Mode %1\n").arg(d.colorEqMode), QVariant());
    // The list outlives a run, and an earlier one in per-layer mode may have switched pairs off.
    for (ColorConstraint& c : colorConstraints)
        c.active = true;
    if (d.colorEqPerLayer == 1) {
        // Pictures listed in no layer count as layer 0. If a picture is listed in several, the
        // last one wins.
        std::vector<int> layerOf(std::size_t(n), 0);
        for (int k = 0; k < d.layers.size(); ++k) {
            for (const LayerImageEntry& entry : d.layers[k].images) {
                if (entry.index >= 0 && entry.index < n)
                    layerOf[std::size_t(entry.index)] = k;
            }
        }
        // Pairs across layers are left out, so differences between layers, such as deliberately
        // different exposures, are not evened out.
        for (ColorConstraint& c : colorConstraints) {
            if (c.pictureA >= 0 && c.pictureA < n && c.pictureB >= 0 && c.pictureB < n)
                c.active = layerOf[std::size_t(c.pictureA)] == layerOf[std::size_t(c.pictureB)];
        }
        d.colorEqError = -1.0;
    }
    // A negative result means failure. It is stored as the error too, and the models are dumped in
    // either case.
    const float error = solveColorModel(context, 100);
    d.colorEqError = double(error);
    dumpColorParameters(d.colors);
    // A failed solve stays pending, so that the next request tries again.
    if (error >= 0.0f)
        d.colorEqDirty = false;
}

// Pictures with equal keys share one response offset and one vignetting curve in the fit. Width
// and height enter in order, so 6000x4000 and 4000x6000 form separate groups. Pictures without a
// record get an empty make and model and 0x0, and so share a group per lens model.
QString colorCameraGroupKey(const PanoDef& pano, int picture)
{
    const ImageDef* record = pano.pictures[picture].data();
    const int lens = picture < pano.cameras.size() ? pano.cameras[picture].model : 0;
    QString make, model;
    int w = 0, h = 0;
    if (record) {
        make = record->info.maker;
        model = record->info.model;
        w = record->width;
        h = record->height;
    }
    // Joined rather than formatted, so that a '%' in the make or model stays as it is.
    return QString::number(lens) + QLatin1Char('-') + make + QLatin1Char('-') + model + QLatin1Char('-')
           + QString::number(w) + QLatin1Char('x') + QString::number(h);
}

// Lays out all unknowns in one vector: the group offsets, the group vignettings, then exposure and
// gradient picture by picture. A first pass adds up the sizes and a second hands out pointers. The
// solver writes through these pointers, so the vector must not be resized afterwards.
ColorProblemData::ColorProblemData(ColorEqualizationContext& ctx)
    : pano(ctx.pano), context(&ctx), huber(std::make_unique<ceres::HuberLoss>(0.12))
{
    const int n = ctx.count;
    pictureGroup.assign(std::size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const QString key = colorCameraGroupKey(*pano, i);
        int g = groupKeys.indexOf(key);
        if (g < 0) {
            g = groupKeys.size();
            groupKeys.append(key);
        }
        pictureGroup[std::size_t(i)] = g;
    }
    const int groups = groupKeys.size();
    groupOffsetSize.assign(std::size_t(groups), 0);
    groupVignettingSize.assign(std::size_t(groups), 0);

    pictureLayer.assign(std::size_t(n), 0);
    if (pano->colorEqPerLayer != 0 && !pano->layers.isEmpty()) {
        layerSize.assign(std::size_t(pano->layers.size()), 0);
        for (int k = 0; k < pano->layers.size(); ++k) {
            for (const LayerImageEntry& entry : pano->layers[k].images) {
                if (entry.index < 0 || entry.index >= n)
                    continue;
                // Counts every valid entry, including pictures that do not participate.
                // buildColorProblem() compares this with the exposure blocks it found to see
                // whether the layer is complete.
                ++layerSize[std::size_t(k)];
                pictureLayer[std::size_t(entry.index)] = k;
            }
        }
    } else {
        // Without layers every picture is in one layer of n pictures.
        layerSize.assign(1, n);
    }

    std::size_t total = 0;
    for (int i = 0; i < n; ++i) {
        if (!ctx.participates[std::size_t(i)])
            continue;
        const int g = pictureGroup[std::size_t(i)];
        const ColorTrf& model = pano->colors[i];
        // The group takes the largest need among its participating members: counts of 0 and 3 give
        // a vignetting block of 3.
        groupOffsetSize[std::size_t(g)] = std::max(groupOffsetSize[std::size_t(g)], model.offsetParameterCount());
        groupVignettingSize[std::size_t(g)] =
            std::max(groupVignettingSize[std::size_t(g)], model.vignettingParameterCount());
        total += std::size_t(exposureSize(i) + gradientSize(i));
    }
    for (int g = 0; g < groups; ++g)
        total += std::size_t(groupOffsetSize[std::size_t(g)] + groupVignettingSize[std::size_t(g)]);

    parameters.assign(total, 0.0);
    double* next = parameters.data();
    groupOffset.assign(std::size_t(groups), nullptr);
    groupVignetting.assign(std::size_t(groups), nullptr);
    for (int g = 0; g < groups; ++g) {
        if (groupOffsetSize[std::size_t(g)] > 0) {
            groupOffset[std::size_t(g)] = next;
            next += groupOffsetSize[std::size_t(g)];
        }
    }
    for (int g = 0; g < groups; ++g) {
        if (groupVignettingSize[std::size_t(g)] > 0) {
            groupVignetting[std::size_t(g)] = next;
            next += groupVignettingSize[std::size_t(g)];
        }
    }
    // Only exposure and gradient are filled in here. The entries for the shared group blocks stay
    // null until buildColorProblem() sets them.
    blocks.assign(std::size_t(n), {nullptr, nullptr, nullptr, nullptr});
    for (int i = 0; i < n; ++i) {
        if (!ctx.participates[std::size_t(i)])
            continue;
        // A size of 0 leaves the pointer null, which the later steps read as a quantity that is
        // not fitted.
        if (const int s = exposureSize(i)) {
            blocks[std::size_t(i)][Exposure] = next;
            next += s;
        }
        if (const int s = gradientSize(i)) {
            blocks[std::size_t(i)][Gradient] = next;
            next += s;
        }
    }
}

// The three size functions ask the picture's own model, so the model types must not change between
// layout and solve. The index is not checked against the list of models.
int ColorProblemData::exposureSize(int picture) const
{
    return pano->colors[picture].exposureParameterCount();
}

int ColorProblemData::vignettingSize(int picture) const
{
    return pano->colors[picture].vignettingParameterCount();
}

int ColorProblemData::gradientSize(int picture) const
{
    return pano->colors[picture].gradientParameterCount();
}

bool ExposuresResidual::operator()(double const* const* parameters, double* residuals) const
{
    double product = 1.0, red = 1.0, blue = 1.0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        product *= std::exp(parameters[k][0]);
        if (sizes[k] > 1)
            red *= parameters[k][1];
        if (sizes[k] > 2)
            blue *= parameters[k][2];
    }
    residuals[0] = target - product;
    residuals[1] = 1.0 - red;
    residuals[2] = 1.0 - blue;
    return true;
}

// Predicts each side's preview colour from the other and compares both ways, so neither picture
// serves as the reference. The models are built on the stack for each call, so solver threads
// share no working state.
bool ColorPairResidual::operator()(double const* const* parameters, double* residuals) const
{
    ColorTrf ta, tb;
    loadModel(ta, typeA, dTA, gammaInA, gammaOutA, position, parameters);
    loadModel(tb, typeB, dTB, gammaInB, gammaOutB, position + 4, parameters);
    const ColorConstraint& c = *constraint;
    float ga[3], gb[3];
    ta.pixelGain(ga, c.xA, c.yA, c.radiusA2);
    tb.pixelGain(gb, c.xB, c.yB, c.radiusB2);
    float la[3] = {c.colourA[0] * ga[0], c.colourA[1] * ga[1], c.colourA[2] * ga[2]};
    float lb[3] = {c.colourB[0] * gb[0], c.colourB[1] * gb[1], c.colourB[2] * gb[2]};
    // la and lb are converted in place: first to linear light with their own picture's response,
    // then through the response of the opposite picture. Dividing by the opposite gain below turns
    // them into the colour that picture should have recorded.
    ta.toLinear(la[0], la[1], la[2]);
    tb.toLinear(lb[0], lb[1], lb[2]);
    tb.fromLinear(la[0], la[1], la[2]);
    ta.fromLinear(lb[0], lb[1], lb[2]);
    for (int k = 0; k < 3; ++k) {
        // Residuals are in preview units of 0 to 1, so one 8-bit step is about 0.0039.
        residuals[k] = double(la[k] / gb[k] - c.colourB[k]);
        residuals[3 + k] = double(lb[k] / ga[k] - c.colourA[k]);
    }
    return true;
}

// Reports one step per solver iteration and never asks for a stop, so the fit ends by convergence,
// failure or the iteration limit.
ceres::CallbackReturnType ProgressCallback::operator()(const ceres::IterationSummary&)
{
    emit m_preview->ProgressStep();
    return ceres::SOLVER_CONTINUE;
}

// Writes the starting values into the parameter blocks, then adds one exposure term per complete
// layer and one term per usable pair, and sets the bounds last, because they can only be put on
// blocks the problem already knows.
void buildColorProblem(ColorProblemData& data, ceres::Problem& problem)
{
    PanoDef& pano = *data.pano;
    ColorEqualizationContext& ctx = *data.context;
    const int n = ctx.count;
    const int groups = int(data.groupOffset.size());
    for (int g = 0; g < groups; ++g) {
        if (double* p = data.groupOffset[std::size_t(g)])
            std::fill(p, p + data.groupOffsetSize[std::size_t(g)], 0.0);
        if (double* p = data.groupVignetting[std::size_t(g)])
            std::fill(p, p + data.groupVignettingSize[std::size_t(g)], 0.0);
    }

    std::vector<std::vector<double*>> layerBlocks(data.layerSize.size());
    std::vector<std::vector<int>> layerBlockSizes(data.layerSize.size());
    std::vector<double> layerProduct(data.layerSize.size(), 1.0);
    for (int i = 0; i < n; ++i) {
        if (!ctx.participates[std::size_t(i)])
            continue;
        const ColorTrf& model = pano.colors[i];
        std::array<double*, 4>& b = data.blocks[std::size_t(i)];
        const int g = data.pictureGroup[std::size_t(i)];
        if (double* p = b[ColorProblemData::Exposure]) {
            // The logarithm needs a positive dT. This is the inverse of the exp() in loadModel()
            // and in the write-back after the solve.
            p[0] = std::log(double(model.dT));
            if (data.exposureSize(i) == 3) {
                p[1] = double(model.wbR);
                p[2] = double(model.wbB);
            }
            const std::size_t layer = std::size_t(data.pictureLayer[std::size_t(i)]);
            layerBlocks[layer].push_back(p);
            layerBlockSizes[layer].push_back(data.exposureSize(i));
            layerProduct[layer] *= double(model.dT);
        }
        b[ColorProblemData::Offset] = data.groupOffset[std::size_t(g)];
        // A picture whose model has no vignetting gets none, even if its group has a block for
        // other members. The offset above is handed to all members of the group.
        b[ColorProblemData::Vignetting] = data.vignettingSize(i) != 0 ? data.groupVignetting[std::size_t(g)] : nullptr;
        if (double* p = b[ColorProblemData::Gradient]) {
            const float values[6] = {model.redX, model.gradX, model.blueX, model.redY, model.gradY, model.blueY};
            for (int k = 0; k < 6; ++k)
                p[k] = double(values[k]);
        }
    }

    for (std::size_t layer = 0; layer < data.layerSize.size(); ++layer) {
        // The term is added only if every counted entry of the layer brought an exposure block. A
        // layer of three with one fixed or non-participating picture has 2 blocks against 3 and
        // gets no term; neither does an empty layer.
        if (data.layerSize[layer] < 1 || int(layerBlocks[layer].size()) != data.layerSize[layer])
            continue;
        auto* functor = new ExposuresResidual{layerBlockSizes[layer], layerProduct[layer]};
        auto* cost = new CentralDifferenceCost<ExposuresResidual>(functor);
        for (int s : layerBlockSizes[layer])
            cost->AddParameterBlock(s);
        cost->SetNumResiduals(3);
        problem.AddResidualBlock(cost, nullptr, layerBlocks[layer]);
    }

    for (const ColorConstraint& c : ctx.constraints) {
        if (!c.active)
            continue;
        const int a = c.pictureA, bIndex = c.pictureB;
        if (a < 0 || a >= n || bIndex < 0 || bIndex >= n || a == bIndex || !ctx.participates[std::size_t(a)]
            || !ctx.participates[std::size_t(bIndex)])
            continue;
        const std::array<double*, 4>& ba = data.blocks[std::size_t(a)];
        const std::array<double*, 4>& bb = data.blocks[std::size_t(bIndex)];
        auto* functor = new ColorPairResidual;
        std::vector<double*> list;
        std::vector<int> sizes;
        // Appends an existing block and notes its place in the list under the slot of its side: 0
        // to 3 for picture A, 4 to 7 for picture B.
        auto add = [&](double* block, int size, int slot) {
            if (!block)
                return;
            functor->position[slot] = int(list.size());
            list.push_back(block);
            sizes.push_back(size);
        };
        // Ceres does not accept the same parameter block twice in one residual block. Two pictures
        // of one camera group therefore list the shared block once, and both slots point to it.
        // With exposure, offset and vignetting fitted, the list is expA, expB, offset, vignetting,
        // and both sides use index 2 for the offset.
        auto share = [&](int kind, int size) {
            add(ba[std::size_t(kind)], size, kind);
            if (bb[std::size_t(kind)] && bb[std::size_t(kind)] == ba[std::size_t(kind)])
                functor->position[4 + kind] = functor->position[kind];
            else
                add(bb[std::size_t(kind)], size, 4 + kind);
        };
        add(ba[ColorProblemData::Exposure], data.exposureSize(a), ColorProblemData::Exposure);
        add(bb[ColorProblemData::Exposure], data.exposureSize(bIndex), 4 + ColorProblemData::Exposure);
        share(ColorProblemData::Offset, 1);
        share(ColorProblemData::Vignetting, 3);
        add(ba[ColorProblemData::Gradient], 6, ColorProblemData::Gradient);
        add(bb[ColorProblemData::Gradient], 6, 4 + ColorProblemData::Gradient);
        // Nothing is fitted for either picture, so the pair cannot influence the result. No cost
        // object has taken the functor yet, so it is deleted here.
        if (list.empty()) {
            delete functor;
            continue;
        }
        const ColorTrf& ma = pano.colors[a];
        const ColorTrf& mb = pano.colors[bIndex];
        functor->typeA = ma.type();
        functor->typeB = mb.type();
        functor->dTA = double(ma.dT);
        functor->dTB = double(mb.dT);
        // The functor keeps a pointer into the constraint list, so the list must not grow or be
        // cleared until the solve is over.
        functor->constraint = &c;
        functor->gammaInA = ma.gammaIn;
        functor->gammaOutA = ma.gammaOut;
        functor->gammaInB = mb.gammaIn;
        functor->gammaOutB = mb.gammaOut;
        auto* cost = new CentralDifferenceCost<ColorPairResidual>(functor);
        // The sizes are declared in the same order as the blocks in list, which is also the order
        // in which operator() receives them.
        for (int s : sizes)
            cost->AddParameterBlock(s);
        cost->SetNumResiduals(6);
        // The loss is quadratic while the norm of the six residuals is below 0.12 and grows only
        // linearly beyond, which limits mismatches such as moving objects. The weight scales the
        // outcome and does not shift that limit. The Huber object is shared by all pairs, so the
        // wrapper must not delete it.
        auto* loss = new ceres::ScaledLoss(data.huber.get(), double(c.weight), ceres::DO_NOT_TAKE_OWNERSHIP);
        problem.AddResidualBlock(cost, loss, list);
    }

    auto bound = [&problem](double* block, const double* lower, const double* upper, int size) {
        // Ceres aborts when a bound is set on a block it does not know. A block is unknown if its
        // picture has no usable pair and no layer term.
        if (!block || !problem.HasParameterBlock(block))
            return;
        for (int k = 0; k < size; ++k) {
            problem.SetParameterLowerBound(block, k, lower[k]);
            problem.SetParameterUpperBound(block, k, upper[k]);
        }
    };
    for (int g = 0; g < groups; ++g) {
        const double lower[1] = {-kOffsetBound}, upper[1] = {kOffsetBound};
        bound(data.groupOffset[std::size_t(g)], lower, upper, 1);
    }
    for (int i = 0; i < n; ++i) {
        const std::array<double*, 4>& b = data.blocks[std::size_t(i)];
        bound(b[ColorProblemData::Exposure], kExposureLower, kExposureUpper, data.exposureSize(i));
        bound(b[ColorProblemData::Gradient], kGradientLower, kGradientUpper, 6);
    }
}

// Fits the models and returns the remaining error in 8-bit levels, or -1 on failure. The picture
// models are written only after the solution has been accepted, so a failed run leaves them as
// they were on entry.
float CRenderPreview::solveColorModel(ColorEqualizationContext& context, int maxIterations)
{
    ZMessageConnector* log = messageConnector();
    // Declared before the problem so that it is destroyed after it: the problem refers to its
    // parameter storage and its Huber loss.
    ColorProblemData data(context);
    ceres::Problem problem;
    buildColorProblem(data, problem);

    ceres::Solver::Summary summary;
    // With nothing to solve these values stand, and the function returns an error of 0.
    summary.final_cost = 0.0;
    summary.num_residuals = 0;
    bool usable = true;
    QString failure;
    if (problem.NumResidualBlocks() > 0) {
        ProgressCallback progress(this);
        ceres::Solver::Options options;
        options.max_num_iterations = maxIterations;
        // Each term touches only the few blocks of one pair or one layer, so the normal equations
        // are mostly zeros.
        options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
#if !defined(CERES_NO_CXSPARSE)
        options.sparse_linear_algebra_library_type = ceres::CX_SPARSE;
#elif !defined(CERES_NO_SUITESPARSE)
        options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
#endif
        options.num_threads = std::max(1, processingThreadCount);
        options.logging_type = ceres::SILENT;
        options.minimizer_progress_to_stdout = false;
        options.callbacks.push_back(&progress);
        ceres::Solve(options, &problem, &summary);
        log->log(QString::fromStdString(summary.FullReport()) + QStringLiteral("\n"), QVariant());
        // Running into the iteration limit still counts as usable; an outright solver failure does
        // not.
        usable = summary.IsSolutionUsable();
        if (!usable)
            failure = QString::fromStdString(summary.message);
    }
    if (usable) {
        // Checks the whole vector before anything is copied, so no model is left half updated.
        for (double v : data.parameters) {
            if (!std::isfinite(v)) {
                usable = false;
                failure = QStringLiteral("a parameter is not finite");
                break;
            }
        }
    }
    if (!usable) {
        log->log(QStringLiteral("Color equalization failed (%1): the colour models are left reset\n").arg(failure),
                 QVariant());
        return -1.0f;
    }

    PanoDef& pano = *context.pano;
    // Copies the solution back with the same mapping as loadModel(); the two must be changed
    // together. Blocks shared by a camera group are written to each member, and a null block
    // leaves the model's value alone.
    for (int i = 0; i < pano.colors.size(); ++i) {
        ColorTrf& model = pano.colors[i];
        if (i < int(data.blocks.size())) {
            const std::array<double*, 4>& b = data.blocks[std::size_t(i)];
            if (const double* p = b[ColorProblemData::Exposure]) {
                model.dT = float(std::exp(p[0]));
                if (model.model & ColorTrf::ModelWhiteBalance) {
                    model.wbR = float(p[1]);
                    model.wbB = float(p[2]);
                }
            }
            if (const double* p = b[ColorProblemData::Offset])
                model.oeG = float(p[0]);
            if (const double* p = b[ColorProblemData::Vignetting]) {
                model.v2 = float(p[0]);
                model.v4 = float(p[1]);
                model.v6 = float(p[2]);
            }
            if (const double* p = b[ColorProblemData::Gradient]) {
                model.redX = float(p[0]);
                model.gradX = float(p[1]);
                model.blueX = float(p[2]);
                model.redY = float(p[3]);
                model.gradY = float(p[4]);
                model.blueY = float(p[5]);
            }
        }
        model.version = 2;
    }
    // Avoids a division by zero when no residuals were built.
    const int residuals = summary.num_residuals == 0 ? 1 : summary.num_residuals;
    // Ceres reports half the sum of the weighted, Huber-limited squares, so this is an error
    // measure rather than a plain RMS. A cost of 0.06 over 600 residuals gives sqrt(0.0001) * 255
    // = 2.55 levels.
    return float(std::sqrt(summary.final_cost / double(residuals)) * 255.0);
}

void CRenderPreview::dumpColorParameters(const QVector<ColorTrf>& models)
{
    ZMessageConnector* log = messageConnector();
    for (int i = 0; i < models.size(); ++i) {
        const ColorTrf& m = models[i];
        // The arg() calls act only on their own literals, so a '%' in the text of dumpParameters()
        // is not taken for a placeholder. In the last part %2 and %3 are the lowest markers
        // present and receive gammaIn and gammaOut in that order.
        const QString line = QStringLiteral("    %1 : %2 | dT exif %3 | ")
                                 .arg(i, 3)
                                 .arg(m.type(), 2)
                                 .arg(double(m.dTExif), 5, 'f', 3)
                             + m.dumpParameters()
                             + QStringLiteral(" | GammaIO %2 %3").arg(shortestFloat(m.gammaIn), shortestFloat(m.gammaOut))
                             + QStringLiteral("\n");
        log->log(line, QVariant());
    }
}
