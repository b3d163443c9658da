#version 120
#extension GL_ARB_texture_rectangle : enable
// Patch pass: a camera's frame laid over the output by its own alpha.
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
uniform sampler2DRect texDst;

void main()
{
    useProjection();
    vec2 camera;
    float alpha = XYnToLocal(gl_TexCoord[0].xy, scale, camera);
    if (alpha == 0.0)
        discard;
    vec4 src = texture2DRect(texSrc, camera);
    vec4 dst = texture2DRect(texDst, gl_FragCoord.xy);
    if (src.a <= 0.01)
        discard;
    if (dst.a > 0.0)
        gl_FragColor = vec4(dst.rgb * (1.0 - src.a) + src.rgb * src.a, dst.a);
    else
        gl_FragColor = src;
}
