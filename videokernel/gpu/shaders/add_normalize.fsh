#version 120
#extension GL_ARB_texture_rectangle : enable
// Collapse of one pyramid level: the finer level (normalised by its alpha) plus the coarser.
uniform sampler2DRect tex1;
uniform sampler2DRect tex2;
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
    vec4 fine = texture2DRect(tex1, gl_FragCoord.xy);
    if (fine.a > 0.0)
        gl_FragColor = vec4(fine.rgb / fine.a + coarseAt(gl_FragCoord.xy).rgb, 1.0);
    else
        gl_FragColor = fine;
}
