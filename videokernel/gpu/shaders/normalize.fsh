#version 120
#extension GL_ARB_texture_rectangle : enable
// Accumulated colour divided by its accumulated weight (alpha).
uniform sampler2DRect texSrc;

void main()
{
    vec4 src = texture2DRect(texSrc, gl_FragCoord.xy);
    gl_FragColor = src.a > 0.0 ? src / src.a : src;
}
