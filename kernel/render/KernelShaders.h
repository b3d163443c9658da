#pragma once
// The panorama kernel's GLSL library files (":/Shader/Shaders/warp_camera.fsh" and
// ":/Shader/Shaders/warp_isoweight.fsh"), together with the projection library they build on.

// Registers the kernel's shader bundle and the projection shaders; any number of calls.
void initKernelShaders();
