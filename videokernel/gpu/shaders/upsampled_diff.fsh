#version 120
#extension GL_ARB_texture_rectangle : enable
// One Laplacian level with its weight: (level - coarser level) times the weight, added to the
// destination.
uniform sampler2DRect tex1;
uniform sampler2DRect tex2;
uniform sampler2DRect texWeight;
uniform sampler2DRect texDst;
uniform float reset;
uniform float texWidth;     // width of the finer level
uniform float texHeight;
uniform float is360;
uniform float isZenith;
uniform float isNadir;

// The coarser level under the fragment. On the first row at the zenith and the last row at
// the nadir it is averaged with its half-turn partner across the pole, read in tex2 at its own
// width (half of texWidth); on the last column of a 360 panorama with the first column.
vec4 coarseAt(vec2 frag)
{
    vec2 coords = (frag - 0.5) / 2.0 + 0.5;
    vec4 coarse = texture2DRect(tex2, coords);
    float coarseWidth = texWidth / 2.0;
    if ((frag.y < 1.0 && isZenith == 1.0) || (frag.y > texHeight - 1.0 && isNadir == 1.0)) {
        float x = coords.x + coarseWidth / 2.0;
        if (x > coarseWidth)
            x -= coarseWidth;
        coarse = (coarse + texture2DRect(tex2, vec2(x, coords.y))) / 2.0;
    } else if (frag.x > texWidth - 1.0 && is360 == 1.0) {
        coarse = (coarse + texture2DRect(tex2, vec2(0.5, coords.y))) / 2.0;
    }
    return coarse;
}

void main()
{
    vec4 src = texture2DRect(tex1, gl_FragCoord.xy);
    vec4 dst = reset != 0.0 ? vec4(0.0) : texture2DRect(texDst, gl_FragCoord.xy);
    if (src.a > 0.0) {
        float weight = texture2DRect(texWeight, gl_FragCoord.xy).r + 0.00001;
        vec4 coarse = coarseAt(gl_FragCoord.xy);
        gl_FragColor = dst + vec4((src.rgb - coarse.rgb) * weight, weight);
    } else {
        gl_FragColor = dst;
    }
}
