#version 120
#extension GL_ARB_texture_rectangle : enable
// One separable pass of a pyramid reduction, halving the size along dir: five taps of the
// texels that are not transparent, wrapping around a 360 panorama and reaching across the
// poles (shifted by half the width). texWidth and texHeight are those of texSrc.
uniform sampler2DRect texSrc;
uniform float kernel[3];
uniform float texWidth;
uniform float texHeight;
uniform float is360;
uniform float isZenith;
uniform float isNadir;
uniform vec2 dir;

vec4 sum = vec4(0.0);
float weightSum = 0.0;

void tap(vec2 p, float k)
{
    vec4 texel = texture2DRect(texSrc, p);
    if (texel.a > 0.0) {
        sum += k * texel;
        weightSum += k;
    }
}

// Column across the pole from x.
float halfTurn(float x)
{
    float shifted = x + texWidth / 2.0;
    return shifted > texWidth ? shifted - texWidth : shifted;
}

void main()
{
    vec2 frag = gl_FragCoord.xy;
    vec2 coords = vec2((frag.x - 0.5) * (dir.x + 1.0) + 0.5, (frag.y - 0.5) * (dir.y + 1.0) + 0.5);
    for (int i = 1; i <= 2; ++i) {
        float fi = float(i);
        float k = kernel[i];
        if (dir.x > 0.0) {
            if (is360 == 0.0 || (coords.x > 2.0 && coords.x < texWidth - 2.0)) {
                tap(coords + vec2(fi, 0.0), k);
                tap(coords - vec2(fi, 0.0), k);
            } else {
                float right = coords.x + fi > texWidth ? fi - texWidth : fi;
                tap(vec2(coords.x + right, coords.y), k);
                float left = coords.x - fi < 0.0 ? coords.x - fi + texWidth : coords.x - fi;
                tap(vec2(left, coords.y), k);
            }
        } else if (isZenith == 1.0 && coords.y < 3.0) {
            tap(coords + vec2(0.0, fi), k);
            float row = coords.y - fi;
            if (row < 0.0)
                tap(vec2(halfTurn(coords.x), fi - coords.y), k);
            else
                tap(vec2(coords.x, row), k);
        } else if (isNadir == 1.0 && coords.y > texHeight - 3.0) {
            tap(coords - vec2(0.0, fi), k);
            float row = coords.y + fi;
            if (row > texHeight)
                tap(vec2(halfTurn(coords.x), 2.0 * texHeight - row - 1.0), k);
            else
                tap(vec2(coords.x, row), k);
        } else {
            tap(coords + dir * fi, k);
            tap(coords - dir * fi, k);
        }
    }
    tap(coords, kernel[0]);
    if (weightSum > 0.0) {
        vec4 result = sum / weightSum;
        if (result.a > 0.0)
            result = result / result.a;
        gl_FragColor = result;
    } else {
        gl_FragColor = vec4(0.0);
    }
}
