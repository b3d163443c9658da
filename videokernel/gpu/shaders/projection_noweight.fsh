#version 120
#extension GL_ARB_texture_rectangle : enable
// A camera's frame reprojected: the source texel where the camera sees the position.
#include ":/Shader/Shaders/warp_projection.fsh"
#include ":/Shader/Shaders/warp_camera.fsh"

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

void main()
{
    useProjection();
    vec2 camera;
    float alpha = XYnToLocal(gl_TexCoord[0].xy, scale, camera);
    if (alpha != 0.0)
        gl_FragColor = texture2DRect(texSrc, camera);
    else
        discard;
}
