#pragma once
// One source picture that is already a panorama, reprojected from its own projection into the
// output projection with a free rotation (the target's orientation). The program is built
// from texts held here, on the first render.

#include "gpu/GpuRenderProcess.h"

#include <array>

class QOpenGLShaderProgram;

class GpuOneSourceProcess : public GpuRenderProcess
{
public:
    GpuOneSourceProcess() = default;
    ~GpuOneSourceProcess() override;

    bool init(const ProjectionParameters& source, const ProjectionParameters& target, int width,
              int height) override;
    // Uses only the first picture, target and first; the whole frame is drawn in every pass.
    bool render(const PanoDef& pano, RenderPieceSet& pieces, const GpuRenderInputs& inputs,
                QGLFramebufferObject* target, bool full360, int x, int y, int w, int h, bool first,
                bool anaglyph) override;
    bool release() override;

    // The rotation matrix of a quaternion (w, x, y, z) used as given, row-major.
    static std::array<double, 9> rotationMatrix(double w, double x, double y, double z);

    const ProjectionParameters* sourceProjection = nullptr; // not owned
    const ProjectionParameters* targetProjection = nullptr; // not owned
    QOpenGLShaderProgram* program = nullptr;                // owned

private:
    int m_vertex = -1, m_texture = -1, m_matrix = -1, m_src = -1, m_srcWidth = -1, m_srcHeight = -1,
        m_rotation = -1, m_projection = -1, m_p[4] = {-1, -1, -1, -1}, m_xnMin = -1, m_xnMax = -1,
        m_ynMin = -1, m_ynMax = -1, m_toProjection = -1, m_toP[4] = {-1, -1, -1, -1}, m_toXnMin = -1,
        m_toXnMax = -1, m_toYnMin = -1, m_toYnMax = -1;
    float m_vertices[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    float m_textureCoordinates[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    unsigned short m_indices[4] = {0, 1, 2, 3};
    double m_viewX = 0.0, m_viewY = 0.0, m_viewWidth = 1.0, m_viewHeight = 1.0;
};
