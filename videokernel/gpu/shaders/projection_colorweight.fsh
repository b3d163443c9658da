#version 120
#extension GL_ARB_texture_rectangle : enable
// A camera's frame reprojected and its flat weight, in one pass: the source texel where the
// camera sees the position into the first target, 1 into the red channel of the second.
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
    vec2 camera;
    float alpha = XYnToLocal(gl_TexCoord[0].xy, scale, camera);
    if (alpha == 0.0)
        discard;
    gl_FragData[0] = texture2DRect(texSrc, camera);
    gl_FragData[1] = vec4(1.0, 0.0, 0.0, 0.0);
}
