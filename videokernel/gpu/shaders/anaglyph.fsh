#version 120
#extension GL_ARB_texture_rectangle : enable
// Red/cyan anaglyph: red of the right eye, green and blue of the left one; covered pixels
// become opaque. The left eye is read at the fragment scaled by (scaleX, scaleY).
uniform sampler2DRect texSrcLeft;
uniform sampler2DRect texSrcRight;
uniform float scaleX;
uniform float scaleY;

void main()
{
    vec4 left = texture2DRect(texSrcLeft, gl_FragCoord.xy * vec2(scaleX, scaleY));
    vec4 right = texture2DRect(texSrcRight, gl_FragCoord.xy);
    if (left.a > 0.0 && right.a > 0.0)
        gl_FragColor = vec4(right.r, left.g, left.b, 1.0);
    else
        gl_FragColor = vec4(0.0);
}
