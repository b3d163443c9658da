#pragma once
// The no-blend, linear-blend and overlapping processes. Each camera is reprojected over its
// pieces into an accumulation buffer (drawSource):
// - no-blend: every pixel keeps the camera with the largest weighted alpha, the first drawn on
//   ties; a threshold pass makes covered pixels opaque;
// - linear: 32-bit float buffers; with weight modes none and diamond the weighted colours are
//   summed and divided by the summed weight at the end, with the seam weights (iso-line,
//   weight texture) the selection of the no-blend process;
// - overlapping: one buffer per picture entry, then every pair of entries shows its overlap as
//   the positive colour difference, outlined in the colours of the two entries.
// Accumulation ping-pongs between two buffers; before each source the previous sum is copied
// into the buffer drawn into, so pixels outside the source's pieces carry the whole sum. No
// pass samples the buffer it draws into: it reads a copy taken just before the draw.

#include "gpu/GpuRenderProcess.h"

#include <QString>

class AnaglyphShader;
class NormalizationShader;
class OverlappingShader;
class ProjectionBlendWeightedShader;

// One camera's reprojection over the entry's pieces into the bound frame buffer, reading the
// accumulation so far from destination.
void drawSourcePass(ProjectionBlendWeightedShader& program, GLuint source, GLuint weight, GLuint isopoints,
                    GLuint destination, const PanoDef& pano, const Camera& camera,
                    const PictureRenderEntry& entry, int frameWidth, int frameHeight, bool doBlend,
                    int weightMode);

class GpuNoBlendProcess : public GpuRenderProcess
{
public:
    GpuNoBlendProcess() = default;
    ~GpuNoBlendProcess() override;

    bool setup(const PanoDef& pano, int width, int height, RenderPieceSet& pieces) override;
    bool render(const PanoDef& pano, RenderPieceSet& pieces, const GpuRenderInputs& inputs,
                QGLFramebufferObject* target, bool full360, int x, int y, int w, int h, bool first,
                bool anaglyph) override;
    bool release() override;

    void drawSource(GLuint source, GLuint weight, GLuint isopoints, const PanoDef& pano, const Camera& camera,
                    const PictureRenderEntry& entry, int frameWidth, int frameHeight, bool doBlend,
                    int weightMode);

    QGLFramebufferObject* frontBuffer = nullptr;
    QGLFramebufferObject* backBuffer = nullptr;
    ProjectionBlendWeightedShader* projectionProgram = nullptr;
    NormalizationShader* finishShader = nullptr;
    AnaglyphShader* anaglyphProgram = nullptr;

protected:
    virtual GLenum bufferFormat() const;
    virtual bool accumulates(int weightMode) const;
    virtual QString finishPath(const PanoDef& pano) const;
    // The texture whose green and blue the second anaglyph eye takes (frontBuffer's here).
    virtual GLuint secondEyeTexture(int weightMode);
};

class GpuLinearRenderProcess : public GpuNoBlendProcess
{
public:
    GpuLinearRenderProcess() = default;
    ~GpuLinearRenderProcess() override;
    bool release() override;

protected:
    GLenum bufferFormat() const override;
    bool accumulates(int weightMode) const override;
    QString finishPath(const PanoDef& pano) const override;
    // The accumulation divided by its weight when it holds sums.
    GLuint secondEyeTexture(int weightMode) override;

private:
    QGLFramebufferObject* m_normalised = nullptr;
    NormalizationShader* m_normalize = nullptr;
};

class GpuOverlappingProcess : public GpuRenderProcess
{
public:
    GpuOverlappingProcess() = default;
    ~GpuOverlappingProcess() override;

    bool setup(const PanoDef& pano, int width, int height, RenderPieceSet& pieces) override;
    bool render(const PanoDef& pano, RenderPieceSet& pieces, const GpuRenderInputs& inputs,
                QGLFramebufferObject* target, bool full360, int x, int y, int w, int h, bool first,
                bool anaglyph) override;
    bool release() override;

    void drawSource(GLuint source, GLuint weight, GLuint isopoints, const PanoDef& pano, const Camera& camera,
                    const PictureRenderEntry& entry, int frameWidth, int frameHeight, bool doBlend,
                    int weightMode, GLuint destination);

    // The outline colour of the entry at position (k = position + 1).
    static std::array<float, 3> entryColour(int position);

    QVector<QGLFramebufferObject*> sourceBuffers;
    ProjectionBlendWeightedShader* projectionProgram = nullptr;
    OverlappingShader* overlappingProgram = nullptr;
};
