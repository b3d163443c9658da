#pragma once
// The pieces of the preview's colour and exposure equalisation: the sample points of a picture,
// the luminance weight of a colour pair, the problem data (camera groups, layers and the one
// array of parameters) and the Ceres residuals of one solve.
//
// Parameters of the fit, all doubles, cut from one array in this order:
// - per camera group (same lens type, camera make, model and picture size): the response offset
//   oeG (always) and the vignetting v2, v4, v6 (when the models ask for vignetting);
// - per picture: the exposure (ln dT, and wbR, wbB with white balance) and the six gradients
//   (when the model asks for them).

#include "preview/RenderPreview.h"

#include <ceres/ceres.h>

#include <QString>
#include <QVector>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

class Camera;
class PanoDef;

// Number of sample points of every picture.
constexpr int kColorSampleCount = 17;

struct ColorSamplePoint
{
    int x = 0;
    int y = 0;
};

// The centre of the picture, then for each of eight border points the points at 0.75 and 0.98
// of the way from the centre to it. A fisheye picture takes its border points on its image
// circle, clamped onto the picture.
std::array<ColorSamplePoint, kColorSampleCount> colorSamplePoints(const Camera& camera, int width, int height);

// The weight of a colour of luminance L: small for nearly black or nearly white colours, whose
// values say little about the exposure.
float colorLuminanceWeight(float luminance);
float colorLuminance(const float rgb[3]);

// One solve's view of the definition.
struct ColorEqualizationContext
{
    int count = 0;
    PanoDef* pano = nullptr;
    CRenderPreview* preview = nullptr;
    std::vector<int> participates; // per picture, 1 when it takes part
    std::vector<ColorConstraint>& constraints;

    ColorEqualizationContext(PanoDef* definition, CRenderPreview* owner, std::vector<ColorConstraint>& list);
};

// Block sizes, camera groups, layers and the parameter array of one solve.
struct ColorProblemData
{
    enum Block : int { Exposure = 0, Offset = 1, Vignetting = 2, Gradient = 3 };

    PanoDef* pano = nullptr;
    ColorEqualizationContext* context = nullptr;
    std::vector<int> groupVignettingSize;
    std::vector<int> groupOffsetSize;
    std::vector<int> pictureGroup;
    QStringList groupKeys;
    std::vector<int> layerSize;
    std::vector<int> pictureLayer;
    std::vector<std::array<double*, 4>> blocks; // per picture: exposure, offset, vignetting, gradient
    std::vector<double*> groupOffset;
    std::vector<double*> groupVignetting;
    std::vector<double> parameters;            // every block; never resized after the cut
    std::unique_ptr<ceres::HuberLoss> huber;

    // Groups, layers and block sizes of the context's pictures, the array cut into blocks.
    explicit ColorProblemData(ColorEqualizationContext& context);

    int exposureSize(int picture) const;
    int vignettingSize(int picture) const;
    int gradientSize(int picture) const;
};

// The text that puts pictures into one camera group: lens type, make, model and size.
QString colorCameraGroupKey(const PanoDef& pano, int picture);

// Adds the exposure priors and the colour pairs to the problem and bounds the used blocks.
void buildColorProblem(ColorProblemData& data, ceres::Problem& problem);

// Holds the product of a layer's exposure factors at its starting value and the products of its
// red and blue white-balance factors at 1.
struct ExposuresResidual
{
    std::vector<int> sizes;
    double target = 1.0;

    bool operator()(double const* const* parameters, double* residuals) const;
};

// The colour of each side of a constraint carried through both models into the other picture,
// minus the colour seen there: three residuals for A into B, three for B into A.
struct ColorPairResidual
{
    int typeA = 0, typeB = 0;
    double dTA = 1.0, dTB = 1.0;
    // Positions in the residual block's parameter list, -1 when absent: exposure, offset,
    // vignetting and gradient of A, then of B.
    int position[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const ColorConstraint* constraint = nullptr;
    float gammaInA = 2.2f, gammaOutA = 2.2f;
    float gammaInB = 2.2f, gammaOutB = 2.2f;

    bool operator()(double const* const* parameters, double* residuals) const;
};

// A cost function of a functor (parameter blocks, residuals) with derivatives by central
// differences. The step is the relative step 1e-6 of the parameter, but never below 1e-4: the
// colour models compute in single precision, so a smaller step (Ceres' own numeric derivatives
// take sqrt(epsilon) at a parameter of 0, such as ln dT = 0 or v2 = 0) changes no residual and
// leaves the parameter stuck at its starting value.
template <class Functor>
class CentralDifferenceCost : public ceres::DynamicCostFunction
{
public:
    static constexpr double kRelativeStep = 1e-6;
    static constexpr double kMinimumStep = 1e-4;

    // Takes ownership of the functor.
    explicit CentralDifferenceCost(Functor* functor) : m_functor(functor) {}
    const Functor& functor() const { return *m_functor; }

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override
    {
        if (!(*m_functor)(parameters, residuals))
            return false;
        if (!jacobians)
            return true;
        const std::vector<int32_t>& sizes = parameter_block_sizes();
        const int m = num_residuals();
        std::vector<std::vector<double>> values(sizes.size());
        std::vector<const double*> pointers(sizes.size());
        for (std::size_t j = 0; j < sizes.size(); ++j) {
            values[j].assign(parameters[j], parameters[j] + sizes[j]);
            pointers[j] = values[j].data();
        }
        std::vector<double> plus(static_cast<std::size_t>(m)), minus(static_cast<std::size_t>(m));
        for (std::size_t j = 0; j < sizes.size(); ++j) {
            if (!jacobians[j])
                continue;
            for (int k = 0; k < sizes[j]; ++k) {
                const double x = values[j][std::size_t(k)];
                const double h = std::max(kRelativeStep * std::abs(x), kMinimumStep);
                values[j][std::size_t(k)] = x + h;
                if (!(*m_functor)(pointers.data(), plus.data()))
                    return false;
                values[j][std::size_t(k)] = x - h;
                if (!(*m_functor)(pointers.data(), minus.data()))
                    return false;
                values[j][std::size_t(k)] = x;
                for (int r = 0; r < m; ++r)
                    jacobians[j][r * sizes[j] + k] = (plus[std::size_t(r)] - minus[std::size_t(r)]) / (2.0 * h);
            }
        }
        return true;
    }

private:
    std::unique_ptr<Functor> m_functor;
};

// Advances the preview's progress once per solver iteration; never stops the solve.
class ProgressCallback : public ceres::IterationCallback
{
public:
    explicit ProgressCallback(CRenderPreview* preview) : m_preview(preview) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override;

private:
    CRenderPreview* m_preview;
};
