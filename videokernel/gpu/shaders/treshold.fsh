#version 120
#extension GL_ARB_texture_rectangle : enable
// Covered pixels become opaque, uncovered ones transparent black.
uniform sampler2DRect texSrc;

void main()
{
    vec4 src = texture2DRect(texSrc, gl_FragCoord.xy);
    gl_FragColor = src.a > 0.0 ? vec4(src.rgb, 1.0) : vec4(0.0);
}
