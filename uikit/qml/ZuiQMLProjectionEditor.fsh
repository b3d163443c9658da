#version 120
// Re-projection of the preview picture: every fragment of the output frame (or, in mode 1, of
// the source frame) is turned into a direction, rotated into the source and sampled there.

#include ":/Shader/Shaders/warp_projection.fsh"

uniform sampler2D src;
uniform mat3 rotation;

uniform int projection;
uniform float p0;
uniform float p1;
uniform float p2;
uniform float p3;
uniform float xn_min;
uniform float xn_max;
uniform float yn_min;
uniform float yn_max;

uniform int toProjection;
uniform float toP0;
uniform float toP1;
uniform float toP2;
uniform float toP3;
uniform float toXn_min;
uniform float toXn_max;
uniform float toYn_min;
uniform float toYn_max;

uniform int splitMode;
uniform int reprojectionMode;

void selectSource()
{
    _projection = projection;
    _p0 = p0;
    _p1 = p1;
    _p2 = p2;
    _p3 = p3;
}

void selectOutput()
{
    _projection = toProjection;
    _p0 = toP0;
    _p1 = toP1;
    _p2 = toP2;
    _p3 = toP3;
}

void main()
{
    vec2 t = gl_TexCoord[0].st;

    // The view a fragment belongs to, in the split layouts.
    vec2 tv = t;
    if (splitMode == 1)
        tv.x = t.x < 0.5 ? 2.0 * t.x : 2.0 * (t.x - 0.5);
    else if (splitMode == 2)
        tv.y = t.y < 0.5 ? 2.0 * t.y : 2.0 * (t.y - 0.5);

    float x_n;
    float y_n;
    if (reprojectionMode == 1) {
        selectSource();
        x_n = xn_min + tv.x * (xn_max - xn_min);
        y_n = yn_min + tv.y * (yn_max - yn_min);
    } else {
        selectOutput();
        x_n = toXn_min + tv.x * (toXn_max - toXn_min);
        y_n = toYn_min + tv.y * (toYn_max - toYn_min);
    }

    float theta;
    float phi;
    if (XYnToThetaPhi(x_n, y_n, theta, phi) == 0.0)
        discard;
    float theta0 = theta;
    float phi0 = phi;

    selectSource();
    vec3 v;
    sphericalToCartesian(theta, phi, v);
    v = rotation * v;
    cartesianToSpherical(v, theta, phi);
    ThetaPhiToXYn(theta, phi, x_n, y_n);
    float x = (x_n - xn_min) / (xn_max - xn_min);
    float y = (y_n - yn_min) / (yn_max - yn_min);

    // The lower edge keeps a small tolerance for rounding; the others none.
    if (x < 0.0 || x > 1.0 || y < 0.0 || y > 1.0001)
        discard;

    // Back into the fragment's own half of a split picture.
    if (splitMode == 1)
        x = t.x < 0.5 ? x / 2.0 : x / 2.0 + 0.5;
    else if (splitMode == 2)
        y = t.y < 0.5 ? y / 2.0 : y / 2.0 + 0.5;

    vec4 c = texture2D(src, vec2(x, y));
    if (c.a == 0.0)
        discard;

    if (reprojectionMode == 1) {
        // Lighten what lies outside the output frame.
        selectOutput();
        float x_o;
        float y_o;
        ThetaPhiToXYn(theta0, phi0, x_o, y_o);
        x_o = (x_o - toXn_min) / (toXn_max - toXn_min);
        y_o = (y_o - toYn_min) / (toYn_max - toYn_min);
        if (x_o < 0.0 || x_o > 1.0 || y_o < 0.0 || y_o > 1.0001)
            c = vec4(c.r / 2.0 + 0.5, c.g / 2.0 + 0.5, c.b / 2.0 + 0.5, 1.0);
    }

    gl_FragColor = c;
}
