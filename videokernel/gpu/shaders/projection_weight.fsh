#version 120
#extension GL_ARB_texture_rectangle : enable
// A camera's weight map in the red channel: 1, or the border-distance weight in mode 1.
#include ":/Shader/Shaders/warp_projection.fsh"
#include ":/Shader/Shaders/warp_camera.fsh"

uniform sampler2DRect texSrc;
uniform float scale;
uniform int projection;
uniform float p0;
uniform float p1;
uniform float p2;
uniform float p3;

// The projection globals of the library take this pass's projection.
void useProjection()
{
    _projection = projection;
    _p0 = p0;
    _p1 = p1;
    _p2 = p2;
    _p3 = p3;
}
uniform int weightMode;

void main()
{
    useProjection();
    doDiamond = weightMode == 1;
    vec2 camera;
    float alpha = XYnToLocal(gl_TexCoord[0].xy, scale, camera);
    if (alpha != 0.0)
        gl_FragColor = vec4(weightMode == 1 ? alpha : 1.0, 0.0, 0.0, 0.0);
    else
        discard;
}
