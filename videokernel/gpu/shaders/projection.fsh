#version 120
#extension GL_ARB_texture_rectangle : enable
// A camera's frame added to the output (doBlend: weighted accumulation) or laid over it where
// its weight is larger (selection). Every fragment carries the output forward.
#include ":/Shader/Shaders/warp_projection.fsh"
#include ":/Shader/Shaders/warp_camera.fsh"
#include ":/Shader/Shaders/warp_isoweight.fsh"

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
uniform sampler2DRect weightTex;
uniform int doBlend;
uniform int weightMode;     // 0 none, 1 diamond, 2 iso-line, 3 weight texture

void main()
{
    useProjection();
    vec4 dst = texture2DRect(texDst, gl_FragCoord.xy);
    doDiamond = weightMode == 1;
    vec2 camera;
    float alpha = XYnToLocal(gl_TexCoord[0].xy, scale, camera);
    if (alpha == 0.0) {
        gl_FragColor = dst;
        return;
    }
    vec4 c = texture2DRect(texSrc, camera);
    float weight = 1.0;
    if (weightMode == 3)
        weight = texture2DRect(weightTex, gl_TexCoord[0].zw).r + 0.004;
    else if (weightMode == 2)
        weight = isoweight(camera / scale) + 0.004;
    else if (weightMode == 1)
        weight = alpha;
    if (doBlend != 0) {
        if (c.a > 0.0)
            c = c / c.a;
        c.a = c.a * weight;
        c.rgb = c.rgb * c.a;
        gl_FragColor = c + dst;
    } else {
        c.a = c.a * weight;
        gl_FragColor = c.a > dst.a ? c : dst;
    }
}
