// Camera of one picture for the reprojection shaders: its uniforms and the mapping from a
// normalised panorama position to a pixel of its frame (lens model, radial distortion,
// visibility tests, optional border-distance weight, rolling-shutter correction). No main
// function. Include after ":/Shader/Shaders/warp_projection.fsh".
//
// Frame pixels: x to the right, y downwards; camera coordinates are ordered (y, x, depth).

uniform int lens;            // 0 standard, 1 fisheye; any other value maps as standard
uniform mat3 cP;             // ray to camera coordinates
uniform float cx;            // half width of the frame
uniform float cy;            // half height of the frame
uniform float offset_x;
uniform float offset_y;
uniform bool doKX;           // radial distortion on
uniform float k1;
uniform float k2;
uniform float k3;
uniform float f;             // fisheye: full angle of view, radians
uniform float radius;        // normaliser of the standard-lens distortion
uniform float foldRadius;    // normalised ideal radius where that distortion stops growing
                             // (a very large value when it grows up to 2)
uniform float fisheye_radius;
uniform float vx;            // unit view axis
uniform float vy;
uniform float vz;
uniform float maxcos;        // cosine of the half-angle of the view cone
uniform float imageWidth;
uniform float imageHeight;
uniform int rollingShutterCorrectionLevel;          // 0: none; n: n row estimates
uniform vec4 rollingShutterCorrectionQuaternion;    // (w, x, y, z), first to last row

// Set by the including shader before mapping when it wants the border-distance weight.
bool doDiamond = false;

// Fisheye position (Vx, Vy) of camera coordinates U relative to the circle centre.
vec2 fisheyeRadialPosition(vec3 U)
{
    float theta = acos(clamp(U.z / length(U), -1.0, 1.0));
    float t = 2.0 * theta / f;
    float r;
    if (doKX)
        r = fisheye_radius * t * (1.0 + t * t * (k1 + t * t * (k2 + t * t * k3)))
            / (1.0 + k1 + k2 + k3);
    else
        r = fisheye_radius * t;
    float d = sqrt(U.x * U.x + U.y * U.y);
    if (d > 0.0)
        return vec2(U.x / d * r, U.y / d * r);
    return vec2(0.0, 0.0);
}

// Frame row of the ray c seen through P, with the fisheye model whatever the lens.
float rollingShutter_Fisheye_yc_of_P(mat3 P, vec3 c)
{
    vec3 U = P * c;
    vec2 V = fisheyeRadialPosition(U);
    return V.x + offset_y + cy;
}

// Orientation of the camera at frame row y: Q0 at the first row, Q1 at the last.
mat3 rollingShutter_Fisheye_P_of_yc(vec4 Q0, vec4 Q1, float y, float height)
{
    float s = y / height;
    vec4 Q;
    if (s <= 0.0)
        Q = Q0;
    else if (s >= 1.0)
        Q = Q1;
    else
        Q = slerp(s, Q0, Q1);
    return quaternion_to_matrix(Q);
}

// Pixel of the frame hit by the unit ray c, times scale, into camera; the alpha: 0 when the
// ray misses the frame, else 1 or, with doDiamond, the border-distance weight.
float toLocal(vec3 c, float scale, out vec2 camera)
{
    float alpha = 1.0;
    mat3 P = cP;
    if (rollingShutterCorrectionLevel > 0) {
        vec4 Q0 = quaternion_from_matrix(cP);
        vec4 Q1 = Mult(rollingShutterCorrectionQuaternion, Q0);
        Q0 = normalize(Q0);
        Q1 = normalize(Q1);
        if (dot(Q0, Q1) < 0.0)
            Q1 = -Q1;
        for (int i = 0; i < rollingShutterCorrectionLevel; ++i) {
            float row = rollingShutter_Fisheye_yc_of_P(P, c);
            P = rollingShutter_Fisheye_P_of_yc(Q0, Q1, row, 2.0 * cy);
        }
    }
    vec3 U = P * c;
    float x;
    float y;
    if (lens == 1) {
        vec2 V = fisheyeRadialPosition(U);
        x = V.y + offset_x;
        y = V.x + offset_y;
        if (x * x + y * y > fisheye_radius * fisheye_radius)
            alpha = 0.0;
        else if (doDiamond)
            alpha = sqrt(x * x + y * y) / fisheye_radius;
        x += cx;
        y += cy;
    } else {
        x = U.y / U.z;
        y = U.x / U.z;
        if (doKX) {
            // Beyond 2, beyond the fold (where directions would land on pixels of directions
            // nearer the axis) and where the factor turns negative no pixel is seen.
            float rho = sqrt(x * x + y * y) / radius;
            float factor = 1.0 + rho * rho * (k1 + rho * rho * (k2 + rho * rho * k3));
            if (rho > 2.0 || rho >= foldRadius || factor < 0.0)
                alpha = 0.0;
            x *= factor;
            y *= factor;
        }
        x += cx + offset_x;
        y += cy + offset_y;
    }
    camera = vec2(x * scale, y * scale);
    if (x < 0.0 || x >= imageWidth || y < 0.0 || y >= imageHeight)
        alpha = 0.0;
    if (doDiamond && alpha > 0.0) {
        float s = x < imageWidth / 2.0 ? x : imageWidth - x;
        float t = y < imageHeight / 2.0 ? y : imageHeight - y;
        float d = s * t / (cx * cy);
        alpha = min(alpha, d);
    }
    return alpha;
}

// Pixel of the frame seen at the normalised panorama position xyn, times scale, into camera;
// 0 when the position is outside the projection, outside the view cone or misses the frame,
// else the alpha of toLocal. camera is written in every case.
float XYnToLocal(vec2 xyn, float scale, out vec2 camera)
{
    float theta;
    float phi;
    float result = XYnToThetaPhi(xyn.x, xyn.y, theta, phi);
    vec3 c;
    sphericalToCartesian(theta, phi, c);
    result = result * step(maxcos, dot(c, vec3(vx, vy, vz)));
    result = result * toLocal(c, scale, camera);
    return result;
}
