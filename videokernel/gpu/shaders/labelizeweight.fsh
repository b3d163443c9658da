#version 120
#extension GL_ARB_texture_rectangle : enable
// The 0/1 mask of one camera from a label map (its label in green, compared exactly).
uniform sampler2DRect texSrc;
uniform float label;

void main()
{
    vec4 src = texture2DRect(texSrc, gl_FragCoord.xy);
    gl_FragColor = src.g == label ? vec4(1.0, 0.0, 0.0, 0.0) : vec4(0.0);
}
