// Shared math of the warp shaders: constants, quarter-turn rotations, direction vectors and
// quaternions. Included by warp_projection.fsh; no main function.
//
// Directions: (theta, phi) = (longitude, latitude) in radians, vector
// (-sin phi, sin theta cos phi, cos theta cos phi). Quaternions are vec4 (w, x, y, z).

#define M_PI 3.14159265358979323846
#define M_PI_2 1.57079632679489661923
#define M_PI_4 0.785398163397448309616
#define M_SQRT2 1.41421356237309504880
#define M_SQRT1_2 0.707106781186547524401
#define LIMIT 1.41371669411540695731
#define TAN_L 6.31375151467504309898
#define H_TAN 0.07919222016226814692
#define DENOM 0.19668851780696019161
#define F_MAX 2.54209043606055667510
#define EPSLN 1.0e-9
#define OUT_ZONE 1e5

// -1 below zero, +1 otherwise (sign() gives 0 at 0).
float sgn(float v)
{
    return v < 0.0 ? -1.0 : 1.0;
}

// Quarter turn that brings the forward direction to the north pole and the south pole to the
// forward direction: (d1, d2, d3) -> (-d3, d2, d1).
void PitchRotation90(in float theta, in float phi, out float theta_out, out float phi_out)
{
    float cosPhi = cos(phi);
    float sinTheta = sin(theta);
    float c = cos(theta) * cosPhi;
    float s = sinTheta * cosPhi;
    float t = sin(phi);
    float tanPhi = tan(phi);
    float tan2 = tanPhi * tanPhi;
    float phi1 = sgn(c) * acos(min(1.0, sqrt(s * s + t * t)));
    float theta1;
    if (tan2 > 0.0)
        theta1 = sgn(s) * acos(clamp(-sgn(t) / sqrt(sinTheta * sinTheta / tan2 + 1.0), -1.0, 1.0));
    else
        theta1 = sgn(s) * M_PI_2;
    theta_out = theta1;
    phi_out = phi1;
}

// Undoes PitchRotation90.
void PitchRotation90Inverse(in float theta, in float phi, out float theta_out, out float phi_out)
{
    float cosPhi = cos(phi);
    float sinTheta = sin(theta);
    float c = cos(theta) * cosPhi;
    float s = sinTheta * cosPhi;
    float t = sin(phi);
    float tanPhi = tan(phi);
    float tan2 = tanPhi * tanPhi;
    float phi1 = -sgn(c) * acos(min(1.0, sqrt(s * s + t * t)));
    float theta1;
    if (tan2 > 0.0)
        theta1 = sgn(s) * acos(clamp(sgn(t) / sqrt(sinTheta * sinTheta / tan2 + 1.0), -1.0, 1.0));
    else
        theta1 = sgn(s) * M_PI_2;
    theta_out = theta1;
    phi_out = phi1;
}

void sphericalToCartesian(in float theta, in float phi, out vec3 v)
{
    float cosPhi = cos(phi);
    v = vec3(-sin(phi), sin(theta) * cosPhi, cos(theta) * cosPhi);
}

void cartesianToSpherical(in vec3 v_in, out float theta, out float phi)
{
    vec3 v = normalize(v_in);
    if (v.y == 0.0 && v.z == 0.0)
        theta = 0.0;
    else
        theta = atan(v.y, v.z);
    phi = -asin(clamp(v.x, -1.0, 1.0));
}

// Rotation matrix of a quaternion; as a mathematical matrix (M * v rotates v) it equals the
// row-major matrix of the host's quaternion type, so the columns are filled here.
mat3 quaternion_to_matrix(vec4 q)
{
    float w = q.x;
    float x = q.y;
    float y = q.z;
    float z = q.w;
    float twoX = 2.0 * x;
    float twoY = 2.0 * y;
    float twoZ = 2.0 * z;
    float twoWX = twoX * w;
    float twoWY = twoY * w;
    float twoWZ = twoZ * w;
    float twoXX = twoX * x;
    float twoXY = twoY * x;
    float twoXZ = twoZ * x;
    float twoYY = twoY * y;
    float twoYZ = twoZ * y;
    float twoZZ = twoZ * z;
    float r00 = 1.0 - (twoYY + twoZZ);
    float r01 = twoXY - twoWZ;
    float r02 = twoXZ + twoWY;
    float r10 = twoXY + twoWZ;
    float r11 = 1.0 - (twoXX + twoZZ);
    float r12 = twoYZ - twoWX;
    float r20 = twoXZ - twoWY;
    float r21 = twoYZ + twoWX;
    float r22 = 1.0 - (twoXX + twoYY);
    return mat3(r00, r10, r20,
                r01, r11, r21,
                r02, r12, r22);
}

// The quaternion of a rotation matrix: the trace branch when the trace is positive, else the
// branch of the largest diagonal element i with j, k its cyclic successors (1, 2, 0).
// m[c][r] is the element of row r and column c.
vec4 quaternion_from_matrix(mat3 m)
{
    float trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0.0) {
        float root = sqrt(trace + 1.0);
        float w = 0.5 * root;
        root = 0.5 / root;
        return vec4(w,
                    (m[1][2] - m[2][1]) * root,
                    (m[2][0] - m[0][2]) * root,
                    (m[0][1] - m[1][0]) * root);
    }
    int i = 0;
    if (m[1][1] > m[0][0])
        i = 1;
    if (i == 0) {
        if (m[2][2] > m[0][0])
            i = 2;
    } else {
        if (m[2][2] > m[1][1])
            i = 2;
    }
    if (i == 0) {
        // j = 1, k = 2
        float root = sqrt(m[0][0] - m[1][1] - m[2][2] + 1.0);
        float qi = 0.5 * root;
        root = 0.5 / root;
        float w = (m[1][2] - m[2][1]) * root;
        float qj = (m[0][1] + m[1][0]) * root;
        float qk = (m[0][2] + m[2][0]) * root;
        return vec4(w, qi, qj, qk);
    } else if (i == 1) {
        // j = 2, k = 0
        float root = sqrt(m[1][1] - m[2][2] - m[0][0] + 1.0);
        float qi = 0.5 * root;
        root = 0.5 / root;
        float w = (m[2][0] - m[0][2]) * root;
        float qj = (m[1][2] + m[2][1]) * root;
        float qk = (m[1][0] + m[0][1]) * root;
        return vec4(w, qk, qi, qj);
    }
    // i = 2: j = 0, k = 1
    float root = sqrt(m[2][2] - m[0][0] - m[1][1] + 1.0);
    float qi = 0.5 * root;
    root = 0.5 / root;
    float w = (m[0][1] - m[1][0]) * root;
    float qj = (m[2][0] + m[0][2]) * root;
    float qk = (m[2][1] + m[1][2]) * root;
    return vec4(w, qj, qk, qi);
}

// Spherical interpolation along the arc of angle acos(p . q); q is not flipped to the shorter
// arc.
vec4 slerp(float t, vec4 p, vec4 q)
{
    float angle = acos(clamp(dot(p, q), -1.0, 1.0));
    if (abs(angle) < 0.000001)
        return p;
    float invSin = 1.0 / sin(angle);
    float tAngle = t * angle;
    float coeff0 = sin(angle - tAngle) * invSin;
    float coeff1 = sin(tAngle) * invSin;
    return coeff0 * p + coeff1 * q;
}

// Product p q, normalised.
vec4 Mult(vec4 p, vec4 q)
{
    vec4 r = vec4(p.x * q.x - p.y * q.y - p.z * q.z - p.w * q.w,
                  p.x * q.y + p.y * q.x + p.z * q.w - p.w * q.z,
                  p.x * q.z + p.z * q.x + p.w * q.y - p.y * q.w,
                  p.x * q.w + p.w * q.x + p.y * q.z - p.z * q.y);
    return normalize(r);
}

// Conjugate over the squared norm; the zero quaternion gives zero.
vec4 Inverse(vec4 q)
{
    float norm = dot(q, q);
    if (norm > 0.0)
        return vec4(q.x, -q.y, -q.z, -q.w) / norm;
    return vec4(0.0);
}
