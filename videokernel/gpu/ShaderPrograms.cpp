/*
 * Compiles, links and feeds the fragment programs that draw the GPU blend passes. Constructors do
 * the slow work once: they build the program, then turn uniform names into integer locations, so a
 * draw has only values to send. A current OpenGL context is therefore needed at construction,
 * after the shader resources are registered. A program must be bound before its setters run, since
 * they write to whichever program is bound. The reprojection classes form a chain in which each
 * subclass first lets its base load the common uniforms and then adds its own. The programs get no
 * QObject parent, so whoever creates one must also delete it.
 */
#include "gpu/ShaderPrograms.h"

#include "ZShaderLoader.h"
#include "camera/Camera.h"
#include "render/KernelShaders.h"

#include <QGenericMatrix>

#include <cmath>
#include <limits>

void initGpuShaders()
{
    // The macro declares a function at the scope where it is used, so this call has to stay in a
    // function outside any namespace or it will not link.
    Q_INIT_RESOURCE(videokernel);
    initKernelShaders();
}

// Vertices are column vectors, so the matrix stands on the left. An attribute supplied with only x
// and y is completed by OpenGL to z = 0 and w = 1, so two-component corners still pick up the
// matrix's translation. The header's extern declaration is what gives this constant external
// linkage; without that include a const pointer would be private to this file.
const char* const kQuadVertexShader =
    "attribute highp vec4 vertex;\n"
    "uniform highp mat4 matrix;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrix * vertex;\n"
    "}\n";

namespace {

// A fragment program compiled straight from its resource file and linked.
void buildFromFile(QGLShaderProgram& program, const QString& path)
{
    // The path goes to Qt as it is, without loadShaderFile. Linking takes in every stage added so
    // far, so a caller that wants a vertex stage has to add it before calling this.
    program.addShaderFromSourceFile(QGLShader::Fragment, path);
    program.link();
}

} // namespace

// ---------------------------------------------------------------------------------------------

ProjectionShader::ProjectionShader(const QString& path)
    : QGLShaderProgram(static_cast<QObject*>(nullptr))
{
    // The text is read by loadShaderFile first and compiled from memory, unlike the programs that
    // go through buildFromFile.
    addShaderFromSourceCode(QGLShader::Fragment, loadShaderFile(path));
    link();
    // Locations exist only after linking and belong to this one link; linking again would require
    // all of them to be looked up again. A uniform that the GLSL compiler drops because nothing
    // reads it gives -1 too, so one list of names can serve every source in the family.
    m_texSrc = uniformLocation("texSrc");
    m_scale = uniformLocation("scale");
    m_projection = uniformLocation("projection");
    m_lens = uniformLocation("lens");
    m_cP = uniformLocation("cP");
    m_cx = uniformLocation("cx");
    m_cy = uniformLocation("cy");
    m_offsetX = uniformLocation("offset_x");
    m_offsetY = uniformLocation("offset_y");
    m_doKX = uniformLocation("doKX");
    m_k1 = uniformLocation("k1");
    m_k2 = uniformLocation("k2");
    m_k3 = uniformLocation("k3");
    m_f = uniformLocation("f");
    m_radius = uniformLocation("radius");
    m_foldRadius = uniformLocation("foldRadius");
    m_fisheyeRadius = uniformLocation("fisheye_radius");
    m_vx = uniformLocation("vx");
    m_vy = uniformLocation("vy");
    m_vz = uniformLocation("vz");
    m_maxcos = uniformLocation("maxcos");
    m_imageWidth = uniformLocation("imageWidth");
    m_imageHeight = uniformLocation("imageHeight");
    m_rollingShutterLevel = uniformLocation("rollingShutterCorrectionLevel");
    m_rollingShutterQuaternion = uniformLocation("rollingShutterCorrectionQuaternion");
}

ProjectionShader::~ProjectionShader() = default;

// Not virtual: the subclasses hide it with longer parameter lists. A call through a
// ProjectionShader reference to a subclass object loads only the uniforms set here and leaves the
// subclass's own at their previous values.
void ProjectionShader::setUniforms(unsigned int sourceUnit, int projectionId,
                                   const std::vector<double>& parameters, const Camera& camera,
                                   float imageWidth, float imageHeight)
{
    // A sampler takes the index of the texture unit, not a texture name or a GL_TEXTURE constant:
    // for GL_TEXTURE2 the value is 2.
    setUniformValue(m_texSrc, GLint(sourceUnit));
    setUniformValue(m_scale, GLfloat(1.0f));
    setUniformValue(m_projection, GLint(projectionId));
    // With parameters {90, 45}, p0 becomes 90 and p1 becomes 45, while p2 keeps what an earlier
    // call loaded. When one program serves several projections, a shorter list therefore leaves
    // old values behind in the higher numbers.
    for (size_t i = 0; i < parameters.size(); ++i) {
        const int location = uniformLocation(QStringLiteral("p%1").arg(i));
        if (location != -1)
            setUniformValue(location, GLfloat(parameters[i]));
    }

    setUniformValue(m_lens, GLint(camera.model));
    setUniformValue(m_cx, GLfloat(camera.cx));
    setUniformValue(m_cy, GLfloat(camera.cy));
    setUniformValue(m_offsetX, GLfloat(camera.offset_x));
    setUniformValue(m_offsetY, GLfloat(camera.offset_y));
    setUniformValue(m_doKX, GLint(camera.doKX ? 1 : 0));
    setUniformValue(m_k1, GLfloat(camera.k1));
    setUniformValue(m_k2, GLfloat(camera.k2));
    setUniformValue(m_k3, GLfloat(camera.k3));
    setUniformValue(m_f, GLfloat(camera.f));
    setUniformValue(m_radius, GLfloat(camera.radius));
    // GLSL has no portable infinity: a lens without a fold gets the largest float.
    const double fold = camera.validRadius();
    // The test is for any non-finite value, so NaN ends up as the largest float as well as
    // infinity. A finite fold of 812.5 is loaded as 812.5.
    setUniformValue(m_foldRadius, std::isfinite(fold) ? GLfloat(fold) : std::numeric_limits<GLfloat>::max());
    setUniformValue(m_fisheyeRadius, GLfloat(camera.fisheye_radius));
    setUniformValue(m_vx, GLfloat(camera.vx));
    setUniformValue(m_vy, GLfloat(camera.vy));
    setUniformValue(m_vz, GLfloat(camera.vz));
    setUniformValue(m_maxcos, GLfloat(camera.maxcos));

    // Storage order (column by column) as stored: no transposition.
    QMatrix3x3 cP;
    // data() exposes the matrix column by column, so m[1] is row 1 of column 0. Filling it through
    // QMatrix3x3's constructor from an array would read the same nine values row by row and
    // transpose them.
    float* m = cP.data();
    // A matrix without data or with fewer than nine elements is replaced as a whole, never partly
    // read. From a larger one only the first nine stored elements are taken.
    const bool full = camera.cP.data && camera.cP.rows * camera.cP.cols >= 9;
    // The fallback is the identity: i % 4 is 0 for i = 0, 4 and 8, which are the diagonal
    // positions of a 3 x 3 matrix.
    for (int i = 0; i < 9; ++i)
        m[i] = full ? float(camera.cP.data[i]) : (i % 4 == 0 ? 1.0f : 0.0f);
    setUniformValue(m_cP, cP);

    const ZQuaternion& q = camera.rollingShutterCorrectionQuaternion;
    // The four components travel as one vec4 in index order, so q[0] arrives as x and q[3] as w.
    setUniformValue(m_rollingShutterQuaternion, GLfloat(q[0]), GLfloat(q[1]), GLfloat(q[2]), GLfloat(q[3]));
    setUniformValue(m_rollingShutterLevel, GLint(camera.rollingShutterCorrectionLevel));
    setUniformValue(m_imageWidth, GLfloat(imageWidth));
    setUniformValue(m_imageHeight, GLfloat(imageHeight));
}

// ---------------------------------------------------------------------------------------------

ProjectionWeightShader::ProjectionWeightShader(const QString& path)
    : ProjectionShader(path)
{
    m_weightMode = uniformLocation("weightMode");
}

ProjectionWeightShader::~ProjectionWeightShader() = default;

// weightMode stands before the two image sizes. Int and float convert to each other silently, so
// arguments in the wrong order still compile.
void ProjectionWeightShader::setUniforms(unsigned int sourceUnit, int projectionId,
                                         const std::vector<double>& parameters, const Camera& camera,
                                         int weightMode, float imageWidth, float imageHeight)
{
    // The qualified name is needed because this class's own setUniforms hides the base one.
    ProjectionShader::setUniforms(sourceUnit, projectionId, parameters, camera, imageWidth, imageHeight);
    setUniformValue(m_weightMode, GLint(weightMode));
}

ProjectionLabelizeShader::ProjectionLabelizeShader(const QString& path)
    : ProjectionShader(path)
{
    m_isopoints = uniformLocation("isopoints");
    m_label = uniformLocation("label");
}

ProjectionLabelizeShader::~ProjectionLabelizeShader() = default;

// The label and the iso-point unit come before the source unit here, whereas the weight variant
// starts with the source. These are all integers, so the compiler does not notice a swap.
void ProjectionLabelizeShader::setUniforms(int label, unsigned int isopointsUnit, unsigned int sourceUnit,
                                           int projectionId, const std::vector<double>& parameters,
                                           const Camera& camera, float imageWidth, float imageHeight)
{
    ProjectionShader::setUniforms(sourceUnit, projectionId, parameters, camera, imageWidth, imageHeight);
    // Sent as a float, so label 3 arrives as 3.0. The shader has to declare the uniform as float,
    // because OpenGL rejects a float value for an int uniform.
    setUniformValue(m_label, GLfloat(label));
    setUniformValue(m_isopoints, GLint(isopointsUnit));
}

ProjectionBlendShader::ProjectionBlendShader(const QString& path)
    : ProjectionShader(path)
{
    m_texDst = uniformLocation("texDst");
}

ProjectionBlendShader::~ProjectionBlendShader() = default;

void ProjectionBlendShader::setUniforms(unsigned int destinationUnit, unsigned int sourceUnit,
                                        int projectionId, const std::vector<double>& parameters,
                                        const Camera& camera, float imageWidth, float imageHeight)
{
    ProjectionShader::setUniforms(sourceUnit, projectionId, parameters, camera, imageWidth, imageHeight);
    setUniformValue(m_texDst, GLint(destinationUnit));
}

ProjectionBlendWeightedShader::ProjectionBlendWeightedShader(const QString& path)
    : ProjectionBlendShader(path)
{
    m_weightTex = uniformLocation("weightTex");
    m_isopoints = uniformLocation("isopoints");
    m_doBlend = uniformLocation("doBlend");
    m_weightMode = uniformLocation("weightMode");
}

ProjectionBlendWeightedShader::~ProjectionBlendWeightedShader() = default;

void ProjectionBlendWeightedShader::setUniforms(unsigned int sourceUnit, unsigned int weightUnit,
                                                unsigned int isopointsUnit, unsigned int destinationUnit,
                                                int projectionId, const std::vector<double>& parameters,
                                                const Camera& camera, float imageWidth, float imageHeight,
                                                bool doBlend, int weightMode)
{
    // The destination unit is this method's fourth argument but the base's first, so the units are
    // reordered in this call.
    ProjectionBlendShader::setUniforms(destinationUnit, sourceUnit, projectionId, parameters, camera,
                                       imageWidth, imageHeight);
    setUniformValue(m_weightTex, GLint(weightUnit));
    setUniformValue(m_isopoints, GLint(isopointsUnit));
    // This switch is an int uniform, unlike the flags of AddShader, which are floats.
    setUniformValue(m_doBlend, GLint(doBlend ? 1 : 0));
    setUniformValue(m_weightMode, GLint(weightMode));
}

// ---------------------------------------------------------------------------------------------

NormalizationShader::NormalizationShader(const QString& path)
    : QGLShaderProgram(static_cast<QObject*>(nullptr))
{
    buildFromFile(*this, path);
    m_texSrc = uniformLocation("texSrc");
}

NormalizationShader::~NormalizationShader() = default;

void NormalizationShader::setTexture(unsigned int unit)
{
    setUniformValue(m_texSrc, GLint(unit));
}

LabelizeShader::LabelizeShader(const QString& path)
    : NormalizationShader(path)
{
    // The base constructor has already built the program from the path passed up to it, so only
    // the additional name remains to be looked up.
    m_label = uniformLocation("label");
}

LabelizeShader::~LabelizeShader() = default;

void LabelizeShader::setLabel(int label)
{
    // Uniform values stay with the program between draws, so the label holds until the next call
    // and need not be set again for each texture.
    setUniformValue(m_label, GLfloat(label));
}

AnaglyphShader::AnaglyphShader(const QString& path)
    : QGLShaderProgram(static_cast<QObject*>(nullptr))
{
    buildFromFile(*this, path);
    m_texSrcLeft = uniformLocation("texSrcLeft");
    m_texSrcRight = uniformLocation("texSrcRight");
    m_scaleX = uniformLocation("scaleX");
    m_scaleY = uniformLocation("scaleY");
}

AnaglyphShader::~AnaglyphShader() = default;

void AnaglyphShader::setTextures(unsigned int leftUnit, unsigned int rightUnit)
{
    setUniformValue(m_texSrcLeft, GLint(leftUnit));
    setUniformValue(m_texSrcRight, GLint(rightUnit));
}

void AnaglyphShader::setScale(float scaleX, float scaleY)
{
    setUniformValue(m_scaleX, GLfloat(scaleX));
    setUniformValue(m_scaleY, GLfloat(scaleY));
}

OverlappingShader::OverlappingShader(const QString& path)
    : QGLShaderProgram(static_cast<QObject*>(nullptr))
{
    buildFromFile(*this, path);
    m_texSrcLeft = uniformLocation("texSrcLeft");
    m_texSrcRight = uniformLocation("texSrcRight");
    m_texDst = uniformLocation("texDst");
    m_colorLeftR = uniformLocation("colorLeftR");
    m_colorLeftG = uniformLocation("colorLeftG");
    m_colorLeftB = uniformLocation("colorLeftB");
    m_colorRightR = uniformLocation("colorRightR");
    m_colorRightG = uniformLocation("colorRightG");
    m_colorRightB = uniformLocation("colorRightB");
}

OverlappingShader::~OverlappingShader() = default;

void OverlappingShader::setTextures(unsigned int leftUnit, unsigned int rightUnit, unsigned int destinationUnit)
{
    setUniformValue(m_texSrcLeft, GLint(leftUnit));
    setUniformValue(m_texSrcRight, GLint(rightUnit));
    setUniformValue(m_texDst, GLint(destinationUnit));
}

void OverlappingShader::setColors(float leftR, float leftG, float leftB, float rightR, float rightG,
                                  float rightB)
{
    // Each colour component is a separate float uniform and is passed on unscaled: 0.5 arrives as
    // 0.5 and 255 as 255.0.
    setUniformValue(m_colorLeftR, GLfloat(leftR));
    setUniformValue(m_colorLeftG, GLfloat(leftG));
    setUniformValue(m_colorLeftB, GLfloat(leftB));
    setUniformValue(m_colorRightR, GLfloat(rightR));
    setUniformValue(m_colorRightG, GLfloat(rightG));
    setUniformValue(m_colorRightB, GLfloat(rightB));
}

AddShader::AddShader(const QString& path)
    : QGLShaderProgram(static_cast<QObject*>(nullptr))
{
    buildFromFile(*this, path);
    m_tex1 = uniformLocation("tex1");
    m_tex2 = uniformLocation("tex2");
    m_texWidth = uniformLocation("texWidth");
    m_texHeight = uniformLocation("texHeight");
    m_is360 = uniformLocation("is360");
    m_isZenith = uniformLocation("isZenith");
    m_isNadir = uniformLocation("isNadir");
}

AddShader::~AddShader() = default;

void AddShader::setUniforms(unsigned int tex1Unit, unsigned int tex2Unit, bool is360, bool isZenith,
                            bool isNadir, float texWidth, float texHeight)
{
    setUniformValue(m_tex1, GLint(tex1Unit));
    setUniformValue(m_tex2, GLint(tex2Unit));
    setUniformValue(m_texWidth, GLfloat(texWidth));
    setUniformValue(m_texHeight, GLfloat(texHeight));
    // The flags are sent as 1.0 or 0.0 to match float uniforms. Changing them to ints here alone
    // would make OpenGL reject the calls and leave the old values in place.
    setUniformValue(m_is360, GLfloat(is360 ? 1.0f : 0.0f));
    setUniformValue(m_isZenith, GLfloat(isZenith ? 1.0f : 0.0f));
    setUniformValue(m_isNadir, GLfloat(isNadir ? 1.0f : 0.0f));
}

PyrDownShader::PyrDownShader(const QString& path, bool withVertexStage)
    : QGLShaderProgram(static_cast<QObject*>(nullptr))
{
    // The vertex stage must be attached before buildFromFile links. Without it the program has
    // only a fragment stage, and vertices go through the fixed-function path.
    if (withVertexStage)
        addShaderFromSourceCode(QGLShader::Vertex, kQuadVertexShader);
    buildFromFile(*this, path);
    texSrc = uniformLocation("texSrc");
    kernel = uniformLocation("kernel");
    texWidth = uniformLocation("texWidth");
    texHeight = uniformLocation("texHeight");
    // Despite their names, is360, isZenith and isNadir hold locations, not flags: 0 can be a valid
    // location, and -1, which means absent, would count as true in a condition.
    is360 = uniformLocation("is360");
    isZenith = uniformLocation("isZenith");
    isNadir = uniformLocation("isNadir");
    dir = uniformLocation("dir");
}

PyrDownShader::~PyrDownShader() = default;

UpsampledDiff::UpsampledDiff(const QString& path)
    : QGLShaderProgram(static_cast<QObject*>(nullptr))
{
    // Only a fragment stage is added, so this program relies on fixed-function vertex processing,
    // as PyrDownShader does by default.
    buildFromFile(*this, path);
    tex1 = uniformLocation("tex1");
    tex2 = uniformLocation("tex2");
    texWeight = uniformLocation("texWeight");
    texDst = uniformLocation("texDst");
    texWidth = uniformLocation("texWidth");
    texHeight = uniformLocation("texHeight");
    is360 = uniformLocation("is360");
    isZenith = uniformLocation("isZenith");
    isNadir = uniformLocation("isNadir");
    // Like the other members, this is a location to write through; nothing is loaded here, and
    // after linking the uniform itself starts at zero.
    reset = uniformLocation("reset");
}

UpsampledDiff::~UpsampledDiff() = default;
