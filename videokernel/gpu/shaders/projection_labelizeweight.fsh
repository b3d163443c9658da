#version 120
#extension GL_ARB_texture_rectangle : enable
// Label map: keeps per pixel the largest iso-line weight (red) and the label of the camera
// that has it (green). texSrc is the label map being built, read at the output pixel.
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
uniform float label;

// w rounded to the nearest value a 16-bit float holds (11 significant bits), so a weight
// compares with the stored one as the map keeps it: equal weights stay equal and the picture
// drawn first keeps the pixel.
float toHalfPrecision(float w)
{
    if (w <= 0.0)
        return w;
    float e = floor(log2(w));
    if (w >= exp2(e + 1.0))
        e += 1.0;
    else if (w < exp2(e))
        e -= 1.0;
    float ulp = exp2(max(e, -14.0) - 10.0);
    return floor(w / ulp + 0.5) * ulp;
}

void main()
{
    useProjection();
    vec4 dst = texture2DRect(texSrc, gl_FragCoord.xy);
    vec2 camera;
    float alpha = XYnToLocal(gl_TexCoord[0].xy, scale, camera);
    if (alpha != 0.0) {
        float w = toHalfPrecision(isoweight(camera / scale) + 0.00001);
        if (w > dst.r) {
            dst.r = w;
            dst.g = label;
        }
    }
    gl_FragColor = dst;
}
