#pragma once
// The shader programs of the GPU blend passes. Each compiles one fragment source from the
// resources (":/shaders/gpu/..."), links it, looks up its uniform locations once, right after
// linking, and offers setters that only load uniforms. A name the linked program lacks has
// location -1, which the setters load harmlessly. Compile and link failures are left to the
// GL layer's log: a failed program binds and draws nothing.
//
// The reprojection family (ProjectionShader and its subclasses) has its include lines
// expanded (warp_projection.fsh, warp_camera.fsh, warp_isoweight.fsh) and draws with the
// fixed-function vertex path: the first texture coordinate set carries the normalised
// panorama position in xy and the output pixel in zw. Textures are rectangle textures
// addressed in texels.

#include <QGLShaderProgram>
#include <QString>

#include <vector>

class Camera;

// Registers every shader bundle the programs read (the pipeline's, the kernel's warp library
// and the projection library); any number of calls.
void initGpuShaders();

// How a camera's contribution is weighted by the reprojection shaders.
enum WeightMode {
    WeightNone = 0,     // weight 1
    WeightDiamond = 1,  // border-distance weight
    WeightIso = 2,      // iso-line weight + 0.004
    WeightTexture = 3,  // red of the weight texture + 0.004
};

class ProjectionShader : public QGLShaderProgram
{
public:
    // The fragment source is loadShaderFile(path).
    explicit ProjectionShader(const QString& path = QStringLiteral(":/shaders/gpu/projection_noweight.fsh"));
    ~ProjectionShader() override;

    // texSrc, scale 1, projection id, p0, p1, ... (looked up by name on each call; names the
    // program lacks are ignored, p uniforms not given keep their values), the camera's
    // uniforms, imageWidth and imageHeight.
    void setUniforms(unsigned int sourceUnit, int projectionId, const std::vector<double>& parameters,
                     const Camera& camera, float imageWidth, float imageHeight);

protected:
    int m_texSrc, m_scale, m_projection, m_lens, m_cP, m_cx, m_cy, m_offsetX, m_offsetY, m_doKX,
        m_k1, m_k2, m_k3, m_f, m_radius, m_foldRadius, m_fisheyeRadius, m_vx, m_vy, m_vz, m_maxcos,
        m_imageWidth, m_imageHeight, m_rollingShutterLevel, m_rollingShutterQuaternion;
};

class ProjectionWeightShader : public ProjectionShader
{
public:
    ProjectionWeightShader(const QString& path = QStringLiteral(":/shaders/gpu/projection_weight.fsh"));
    ~ProjectionWeightShader() override;
    void setUniforms(unsigned int sourceUnit, int projectionId, const std::vector<double>& parameters,
                     const Camera& camera, int weightMode, float imageWidth, float imageHeight);

protected:
    int m_weightMode;
};

class ProjectionLabelizeShader : public ProjectionShader
{
public:
    ProjectionLabelizeShader(const QString& path = QStringLiteral(":/shaders/gpu/projection_labelizeweight.fsh"));
    ~ProjectionLabelizeShader() override;
    void setUniforms(int label, unsigned int isopointsUnit, unsigned int sourceUnit, int projectionId,
                     const std::vector<double>& parameters, const Camera& camera, float imageWidth,
                     float imageHeight);

protected:
    int m_isopoints, m_label;
};

class ProjectionBlendShader : public ProjectionShader
{
public:
    ProjectionBlendShader(const QString& path = QStringLiteral(":/shaders/gpu/projection_patch.fsh"));
    ~ProjectionBlendShader() override;
    void setUniforms(unsigned int destinationUnit, unsigned int sourceUnit, int projectionId,
                     const std::vector<double>& parameters, const Camera& camera, float imageWidth,
                     float imageHeight);

protected:
    int m_texDst;
};

class ProjectionBlendWeightedShader : public ProjectionBlendShader
{
public:
    ProjectionBlendWeightedShader(const QString& path = QStringLiteral(":/shaders/gpu/projection.fsh"));
    ~ProjectionBlendWeightedShader() override;
    void setUniforms(unsigned int sourceUnit, unsigned int weightUnit, unsigned int isopointsUnit,
                     unsigned int destinationUnit, int projectionId, const std::vector<double>& parameters,
                     const Camera& camera, float imageWidth, float imageHeight, bool doBlend,
                     int weightMode);

protected:
    int m_weightTex, m_isopoints, m_doBlend, m_weightMode;
};

// treshold.fsh or normalize.fsh.
class NormalizationShader : public QGLShaderProgram
{
public:
    explicit NormalizationShader(const QString& path = QStringLiteral(":/shaders/gpu/normalize.fsh"));
    ~NormalizationShader() override;
    void setTexture(unsigned int unit);

protected:
    int m_texSrc;
};

class LabelizeShader : public NormalizationShader
{
public:
    explicit LabelizeShader(const QString& path = QStringLiteral(":/shaders/gpu/labelizeweight.fsh"));
    ~LabelizeShader() override;
    void setLabel(int label);

protected:
    int m_label;
};

class AnaglyphShader : public QGLShaderProgram
{
public:
    explicit AnaglyphShader(const QString& path = QStringLiteral(":/shaders/gpu/anaglyph.fsh"));
    ~AnaglyphShader() override;
    void setTextures(unsigned int leftUnit, unsigned int rightUnit);
    void setScale(float scaleX, float scaleY);

protected:
    int m_texSrcLeft, m_texSrcRight, m_scaleX, m_scaleY;
};

class OverlappingShader : public QGLShaderProgram
{
public:
    explicit OverlappingShader(const QString& path = QStringLiteral(":/shaders/gpu/overlapping.fsh"));
    ~OverlappingShader() override;
    void setTextures(unsigned int leftUnit, unsigned int rightUnit, unsigned int destinationUnit);
    void setColors(float leftR, float leftG, float leftB, float rightR, float rightG, float rightB);

protected:
    int m_texSrcLeft, m_texSrcRight, m_texDst, m_colorLeftR, m_colorLeftG, m_colorLeftB,
        m_colorRightR, m_colorRightG, m_colorRightB;
};

class AddShader : public QGLShaderProgram
{
public:
    explicit AddShader(const QString& path = QStringLiteral(":/shaders/gpu/add_normalize.fsh"));
    ~AddShader() override;
    // texWidth and texHeight are the finer level's (tex1) size.
    void setUniforms(unsigned int tex1Unit, unsigned int tex2Unit, bool is360, bool isZenith,
                     bool isNadir, float texWidth, float texHeight);

protected:
    int m_tex1, m_tex2, m_texWidth, m_texHeight, m_is360, m_isZenith, m_isNadir;
};

// The multiband process loads its uniforms through the held locations.
class PyrDownShader : public QGLShaderProgram
{
public:
    // withVertexStage: a vertex stage taking the attribute "vertex" through the uniform
    // "matrix", for drawing from a vertex array.
    PyrDownShader(const QString& path = QStringLiteral(":/shaders/gpu/pyr_down.fsh"),
                  bool withVertexStage = false);
    ~PyrDownShader() override;

    int texSrc, kernel, texWidth, texHeight, is360, isZenith, isNadir, dir;
};

// The multiband process loads its uniforms through the held locations.
class UpsampledDiff : public QGLShaderProgram
{
public:
    explicit UpsampledDiff(const QString& path = QStringLiteral(":/shaders/gpu/upsampled_diff.fsh"));
    ~UpsampledDiff() override;

    int tex1, tex2, texWeight, texDst, texWidth, texHeight, is360, isZenith, isNadir, reset;
};

// The vertex stage of programs drawn from a vertex array: position = matrix x vertex.
extern const char* const kQuadVertexShader;
