#version 120
#extension GL_ARB_texture_rectangle : enable
// Overlap of a pair of cameras: the colour difference inside, the outline around it in the
// colour of the camera whose border it is.
uniform sampler2DRect texSrcLeft;
uniform sampler2DRect texSrcRight;
uniform sampler2DRect texDst;
uniform float colorLeftR;
uniform float colorLeftG;
uniform float colorLeftB;
uniform float colorRightR;
uniform float colorRightG;
uniform float colorRightB;

bool inOverlap(vec2 p)
{
    return texture2DRect(texSrcLeft, p).a > 0.0 && texture2DRect(texSrcRight, p).a > 0.0;
}

void main()
{
    vec2 p = gl_FragCoord.xy;
    vec4 left = texture2DRect(texSrcLeft, p);
    vec4 right = texture2DRect(texSrcRight, p);
    vec4 dst = texture2DRect(texDst, p);
    if (left.a > 0.0 && right.a > 0.0) {
        gl_FragColor = vec4(max(dst.rgb, right.rgb - left.rgb), 1.0);
    } else if (inOverlap(p + vec2(1.0, 0.0)) || inOverlap(p - vec2(1.0, 0.0))
               || inOverlap(p + vec2(0.0, 1.0)) || inOverlap(p - vec2(0.0, 1.0))) {
        if (left.a == 0.0)
            gl_FragColor = vec4(colorLeftR, colorLeftG, colorLeftB, 1.0);
        else
            gl_FragColor = vec4(colorRightR, colorRightG, colorRightB, 1.0);
    } else {
        gl_FragColor = dst;
    }
}
