// Panorama projections of the warp shaders: plane point (x_n, y_n) in [0, 1]^2, x to the
// right and y downwards, to a direction (theta, phi) and back, for the projection in
// _projection with the parameters _p0 to _p3. No main function.
//
// _projection and _p0 to _p3 are plain globals: the including shader copies its own uniforms
// into them at the start of main, and again whenever it switches projection, before it calls
// any function of this file. Derived values (Stereographic extent, Panini limits, Azimutal
// scale and distance) are computed here from the parameters.
//
// Unlike the host code, directions are neither wrapped nor clamped into the bounds.

#include ":/Shader/Shaders/warp_math.fsh"

#define PROJECTION_SPHERICAL 0
#define PROJECTION_CYLINDRICAL 1
#define PROJECTION_PLANAR 2
#define PROJECTION_MERCATOR 3
#define PROJECTION_PANINI 4
#define PROJECTION_HAMMER 5
#define PROJECTION_MIRRORBALL 6
#define PROJECTION_ORTHO 7
#define PROJECTION_STEREO 8
#define PROJECTION_FISHEYE 9
#define PROJECTION_AZIMUTAL 10

int _projection = PROJECTION_SPHERICAL;
float _p0 = 0.0;
float _p1 = 0.0;
float _p2 = 0.0;
float _p3 = 0.0;

// ---- Panini -------------------------------------------------------------------------------

// Edges of the Panini plane for distance d and corner latitude p3: (maxTheta, maxX, maxY).
vec3 paniniExtent(float d, float p3)
{
    float s0 = d > 1.0 ? -1.0 / d : -d;
    float maxTheta = min(acos(clamp(s0, -1.0, 1.0)), asin(clamp(d * sin(p3), -1.0, 1.0)) + p3);
    float s = (d + 1.0) / (d + cos(maxTheta));
    return vec3(maxTheta, s * sin(maxTheta), s * tan(p3));
}

float paniniSqueeze(float d, float q, float theta)
{
    float cc = cos(0.92 * theta) - 1.0;
    return 1.0 - (2.0 * d / (d + 1.0)) * q * cc;
}

void paniniToXYn(float theta, float phi, out float x_n, out float y_n)
{
    float d = _p0;
    vec3 e = paniniExtent(d, _p3);
    float s = (d + 1.0) / (d + cos(theta));
    float X = s * sin(theta);
    float Y = s * tan(phi);
    float q = phi < 0.0 ? _p2 : _p1;
    Y *= paniniSqueeze(d, q, theta);
    x_n = (X / e.y + 1.0) * 0.5;
    y_n = (1.0 - Y / e.z) * 0.5;
}

float paniniToThetaPhi(float x_n, float y_n, out float theta, out float phi)
{
    float d = _p0;
    vec3 e = paniniExtent(d, _p3);
    float X = (2.0 * x_n - 1.0) * e.y;
    float Y = (1.0 - 2.0 * y_n) * e.z;
    float s;
    if (X == 0.0) {
        theta = 0.0;
        s = 1.0;
    } else {
        float k = abs(X) / (d + 1.0);
        float kk = k * k;
        float delta = kk * kk * d * d - (kk + 1.0) * (kk * d * d - 1.0);
        if (delta <= 0.0) {
            theta = OUT_ZONE;
            phi = OUT_ZONE;
            return 0.0;
        }
        float cl = (-kk * d + sqrt(delta)) / (kk + 1.0);
        s = (d + cl) / (d + 1.0);
        theta = atan(s * X, cl);
    }
    // The forward squeeze, undone.
    float q = Y < 0.0 ? _p2 : _p1;
    float t = Y / paniniSqueeze(d, q, theta);
    phi = atan(s * t);
    return 1.0;
}

// ---- Stereographic and Azimutal -----------------------------------------------------------

float stereoExtent()
{
    float a = M_PI * _p1;
    return 2.0 * sin(a) / (1.0 - cos(a));
}

float azimutalDistance()
{
    return (clamp(_p0, 0.25, 0.5) - 0.25) * 4.0;
}

float azimutalScale(float dist)
{
    float f = _p0 * M_PI;
    return (1.0 + dist) * sin(f) / (dist - cos(M_PI - f));
}

// ---- Plane to sphere ----------------------------------------------------------------------

// The direction shown at a plane point; 1.0 when there is one, 0.0 otherwise (theta and phi
// are then not meaningful).
float XYnToThetaPhi(in float x_n, in float y_n, out float theta, out float phi)
{
    theta = OUT_ZONE;
    phi = OUT_ZONE;
    if (_projection == PROJECTION_CYLINDRICAL) {
        theta = 2.0 * M_PI * x_n - M_PI;
        phi = atan((1.0 - 2.0 * y_n) * TAN_L);
        return 1.0;
    }
    if (_projection == PROJECTION_PLANAR) {
        float xs = 0.5 + (x_n - 0.5) / (1.0 - _p0);
        theta = atan((2.0 * xs - 1.0) * TAN_L);
        phi = atan(cos(theta) * (1.0 - 2.0 * y_n) * TAN_L);
        return 1.0;
    }
    if (_projection == PROJECTION_MERCATOR) {
        theta = 2.0 * M_PI * x_n - M_PI;
        phi = 2.0 * atan(exp(F_MAX - y_n / DENOM)) - M_PI_2;
        return 1.0;
    }
    if (_projection == PROJECTION_PANINI)
        return paniniToThetaPhi(x_n, y_n, theta, phi);
    if (_projection == PROJECTION_HAMMER) {
        if (x_n == 0.5 && (y_n == 0.0 || y_n == 1.0)) {
            theta = 0.0;
            phi = y_n == 0.0 ? M_PI_2 : -M_PI_2;
            return 1.0;
        }
        float X = 4.0 * M_SQRT2 * (x_n - 0.5);
        float Y = 2.0 * M_SQRT2 * (y_n - 0.5);
        float e = X * X / 8.0 + Y * Y / 2.0;
        if (e < 1.0) {
            float z = sqrt(1.0 - e / 2.0);
            float yz = Y * z;
            if (z != 0.5 && yz > -1.0 && yz < 1.0) {
                theta = 2.0 * atan(X * z, 4.0 * z * z - 2.0);
                phi = -asin(yz);
                return 1.0;
            }
        }
        return 0.0;
    }
    if (_projection == PROJECTION_MIRRORBALL) {
        float u = 2.0 * (x_n - 0.5);
        float v = 2.0 * (y_n - 0.5);
        float r = sqrt(u * u + v * v);
        if (r > 1.0)
            return 0.0;
        PitchRotation90Inverse(atan(u, v), 2.0 * acos(r) - M_PI_2, theta, phi);
        return 1.0;
    }
    if (_projection == PROJECTION_ORTHO) {
        if (x_n == 0.5 && (y_n == 0.0 || y_n == 1.0)) {
            theta = 0.0;
            phi = y_n == 0.0 ? M_PI_2 : -M_PI_2;
            return 1.0;
        }
        float X = 2.0 * (x_n - 0.5);
        float Y = 2.0 * (0.5 - y_n);
        float r = sqrt(X * X + Y * Y);
        if (r > 1.0)
            return 0.0;
        theta = atan(X, cos(asin(r)));
        phi = asin(clamp(Y, -1.0, 1.0));
        return 1.0;
    }
    if (_projection == PROJECTION_STEREO) {
        float extent = stereoExtent();
        float X = (2.0 * x_n - 1.0) * extent;
        float Y = (2.0 * y_n - 1.0) * extent;
        float r = sqrt(X * X + Y * Y);
        if (abs(r) > EPSLN) {
            float c = 2.0 * atan(r * 0.5);
            float sinC = sin(c);
            float cosC = cos(c);
            float a = Y * sinC / r;
            if (a > -1.0001 && a < 1.0001 && (abs(cosC) > EPSLN || abs(X) > EPSLN)) {
                phi = -asin(clamp(a, -1.0, 1.0));
                theta = atan(sinC * X, cosC * r);
                if (_p0 > 0.5)
                    PitchRotation90Inverse(theta, phi, theta, phi);
                return 1.0;
            }
            return 0.0;
        }
        theta = 0.0;
        phi = _p0 > 0.5 ? -M_PI_2 : 0.0;
        return 1.0;
    }
    if (_projection == PROJECTION_FISHEYE) {
        float u = x_n - 0.5;
        float v = y_n - 0.5;
        float rho = sqrt(u * u + v * v);
        if (rho > 0.5)
            return 0.0;
        float t = M_PI * rho * _p0;
        float psi = atan(v, u);
        float sinT = sin(t);
        float a = sinT * sin(psi);
        float b = sinT * cos(psi);
        float c = cos(t);
        float m = min(1.0, sqrt(b * b + c * c));
        float tanT = tan(t);
        float cosPsi = cos(psi);
        phi = -sgn(a) * acos(m);
        theta = sgn(b) * acos(clamp(sgn(c) / sqrt(tanT * tanT * cosPsi * cosPsi + 1.0), -1.0, 1.0));
        return 1.0;
    }
    if (_projection == PROJECTION_AZIMUTAL) {
        float dist = azimutalDistance();
        float scale = azimutalScale(dist);
        float X = (2.0 * x_n - 1.0) * scale;
        float Y = (2.0 * y_n - 1.0) * scale;
        float rho2 = X * X + Y * Y;
        float D = 1.0 + dist;
        float dist2 = dist * dist;
        float D2 = D * D;
        float delta = 4.0 * (dist2 * rho2 * rho2 - (rho2 * dist2 - D2) * (rho2 + D2));
        if (delta < 0.0)
            return 0.0;
        float z = -(2.0 * dist * rho2 - sqrt(delta)) / (2.0 * (rho2 + D2));
        float k = (dist + z) / D;
        vec3 e = normalize(vec3(Y * k, X * k, z));
        theta = (e.y == 0.0 && e.z == 0.0) ? 0.0 : atan(e.y, e.z);
        phi = -asin(clamp(e.x, -1.0, 1.0));
        return 1.0;
    }
    // PROJECTION_SPHERICAL and every unknown id.
    theta = 2.0 * M_PI * x_n - M_PI;
    phi = M_PI_2 - M_PI * y_n;
    return 1.0;
}

// ---- Sphere to plane ----------------------------------------------------------------------

void ThetaPhiToXYn(in float theta, in float phi, out float x_n, out float y_n)
{
    if (_projection == PROJECTION_CYLINDRICAL) {
        x_n = (theta / M_PI + 1.0) * 0.5;
        y_n = 0.5 - tan(phi) * H_TAN;
    } else if (_projection == PROJECTION_PLANAR) {
        if (abs(theta) >= M_PI_2) {
            x_n = -1.0;
            y_n = -1.0;
        } else {
            float x0 = tan(theta) * H_TAN + 0.5;
            y_n = 0.5 - H_TAN * tan(phi) / cos(theta);
            x_n = 0.5 + (x0 - 0.5) * (1.0 - _p0);
        }
    } else if (_projection == PROJECTION_MERCATOR) {
        x_n = (theta / M_PI + 1.0) * 0.5;
        y_n = (F_MAX - log(tan(M_PI_4 + phi * 0.5))) * DENOM;
    } else if (_projection == PROJECTION_PANINI) {
        paniniToXYn(theta, phi, x_n, y_n);
    } else if (_projection == PROJECTION_HAMMER) {
        float cosPhi = cos(phi);
        float m = M_SQRT2 / sqrt(1.0 + cosPhi * cos(theta * 0.5));
        float X = 2.0 * cosPhi * sin(theta * 0.5) * m;
        float Y = -sin(phi) * m;
        x_n = 0.25 * X / M_SQRT2 + 0.5;
        y_n = 0.5 * Y / M_SQRT2 + 0.5;
    } else if (_projection == PROJECTION_MIRRORBALL) {
        float theta1;
        float phi1;
        PitchRotation90(theta, phi, theta1, phi1);
        float r = cos(phi1 * 0.5 + M_PI_4);
        x_n = 0.5 + 0.5 * r * sin(theta1);
        y_n = 0.5 + 0.5 * r * cos(theta1);
    } else if (_projection == PROJECTION_ORTHO) {
        x_n = 0.5 + 0.5 * cos(phi) * sin(theta);
        y_n = 0.5 - 0.5 * sin(phi);
    } else if (_projection == PROJECTION_STEREO) {
        float theta1 = theta;
        float phi1 = phi;
        if (_p0 > 0.5)
            PitchRotation90(theta, phi, theta1, phi1);
        float extent = stereoExtent();
        float cosPhi = cos(phi1);
        float g = 1.0 + cosPhi * cos(theta1);
        if (abs(g) > EPSLN) {
            float k = 2.0 / g;
            float X = k * cosPhi * sin(theta1);
            float Y = k * sin(phi1);
            x_n = (X / extent + 1.0) * 0.5;
            y_n = (1.0 - Y / extent) * 0.5;
        } else {
            x_n = 0.0;
            y_n = 0.0;
        }
    } else if (_projection == PROJECTION_FISHEYE) {
        float cosPhi = cos(phi);
        float a = -sin(phi);
        float b = sin(theta) * cosPhi;
        float c = cos(theta) * cosPhi;
        float r = atan(sqrt(a * a + b * b), c) / (M_PI * _p0);
        float psi = atan(a, b);
        x_n = r * cos(psi) + 0.5;
        y_n = r * sin(psi) + 0.5;
    } else if (_projection == PROJECTION_AZIMUTAL) {
        float dist = azimutalDistance();
        float scale = azimutalScale(dist);
        float cosPhi = cos(phi);
        float g = cos(theta) * cosPhi + dist;
        float X = sin(theta) * cosPhi * (1.0 + dist) / g;
        float Y = -sin(phi) * (1.0 + dist) / g;
        x_n = (X / scale + 1.0) * 0.5;
        y_n = (1.0 + Y / scale) * 0.5;
    } else {
        // PROJECTION_SPHERICAL and every unknown id.
        x_n = (theta / M_PI + 1.0) * 0.5;
        y_n = (M_PI_2 - phi) / M_PI;
    }
}

// Plane point -> direction -> rot * direction -> plane point. Whether the first point shows a
// direction is not looked at.
vec2 rotateXnYn(in vec2 xy_n, mat3 rot)
{
    float theta;
    float phi;
    XYnToThetaPhi(xy_n.x, xy_n.y, theta, phi);
    vec3 v;
    sphericalToCartesian(theta, phi, v);
    cartesianToSpherical(rot * v, theta, phi);
    vec2 result;
    ThetaPhiToXYn(theta, phi, result.x, result.y);
    return result;
}
