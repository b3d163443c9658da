// Placement of pictures by hand: reading and writing one picture's location (orientation and
// lens values) and moving a group of pictures rigidly with its first one.

#include "document/PanoDef.h"

#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <cmath>

namespace {

// Reads and writes one camera's orientation and lens values, and turns a group of cameras as a
// rigid body led by its first index. Camera::f has two meanings: for a fisheye it is the field of
// view in radians, otherwise a focal length in pixels, so both the reading and the writing side
// branch on the lens model. The longer getters and setters build on the shorter ones. The three
// mouse entry points end in MoveCameras, which sets the leader's rotation first and then carries
// the same turn over to the rest.
bool isFisheye(const Camera& camera)
{
    return camera.model == LensModel_fisheye;
}

// Only a matrix of another shape is replaced by the identity; one that is already 3x3 keeps its
// values.
void ensureMatrix3(ZMatrix& m)
{
    if (m.rows != 3 || m.cols != 3) {
        m.resize(3, 3);
        m.setIdentity();
    }
}

} // namespace

// An index out of range leaves the outputs as they were, so callers should initialise them.
void PanoDef::GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal, double& fov,
                               double& k1, double& k2, double& k3, double& offx, double& offy) const
{
    if (index < 0 || index >= cameras.size())
        return;
    const Camera& camera = cameras[index];
    yawPitchRollFromRotation(camera.rotation, yaw, pitch, roll);
    if (isFisheye(camera)) {
        fov = camera.f;
        // The inverse of how ImageCamera::InitFromPicture derives f: radius 1500, scale 100 and a
        // field of 2 radians give 1500 / 100 * 2 / 2 = 15 mm.
        focal = camera.fisheye_radius / camera.pixelsPer35mm * 2.0 / fov;
    } else {
        // cx is half the width, so this is the horizontal field: f equal to cx gives 2 * atan(1),
        // or 90 degrees.
        fov = 2.0 * std::atan(camera.cx / camera.f);
        focal = camera.f / camera.pixelsPer35mm;
    }
    k1 = camera.k1;
    k2 = camera.k2;
    k3 = camera.k3;
    offx = camera.offset_x;
    offy = camera.offset_y;
}

void PanoDef::GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal, double& fov,
                               double& k1, double& k2, double& k3, double& offx, double& offy, bool& doH,
                               double H[9]) const
{
    if (index < 0 || index >= cameras.size())
        return;
    GetImageLocation(index, yaw, pitch, roll, focal, fov, k1, k2, k3, offx, offy);
    const Camera& camera = cameras[index];
    doH = camera.hasH;
    // H may be null when only the flag is wanted; doH is already set by then.
    if (!H)
        return;
    for (int k = 0; k < 9; ++k)
        H[k] = (camera.H.rows == 3 && camera.H.cols == 3) ? camera.H.item(k) : (k % 4 == 0 ? 1.0 : 0.0);
}

void PanoDef::SetImageLocation(int index, double yaw, double pitch, double roll, double fov)
{
    if (index < 0 || index >= cameras.size())
        return;
    Camera& camera = cameras[index];
    camera.rotation = rotationFromYawPitchRoll(yaw, pitch, roll);
    // Undoes the conversion in GetImageLocation: cx 2000 with a field of 90 degrees gives f = 2000
    // / tan(45 degrees) = 2000.
    camera.f = isFisheye(camera) ? fov : camera.cx / std::tan(fov / 2.0);
    modified = true;
    colorConstraintsDirty = true;
}

void PanoDef::SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1,
                               double k2, double k3, double offx, double offy)
{
    if (index < 0 || index >= cameras.size())
        return;
    SetImageLocation(index, yaw, pitch, roll, fov);
    Camera& camera = cameras[index];
    camera.k1 = k1;
    camera.k2 = k2;
    camera.k3 = k3;
    camera.offset_x = offx;
    camera.offset_y = offy;
}

void PanoDef::SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1,
                               double k2, double k3, double offx, double offy, bool doH, const double H[9])
{
    if (index < 0 || index >= cameras.size())
        return;
    SetImageLocation(index, yaw, pitch, roll, fov, k1, k2, k3, offx, offy);
    Camera& camera = cameras[index];
    camera.hasH = doH;
    // The element writes below need nine cells. With a null H, a matrix that was already 3x3 keeps
    // its old values.
    ensureMatrix3(camera.H);
    if (H)
        for (int k = 0; k < 9; ++k)
            camera.H.item(k) = H[k];
}

void PanoDef::SetMouseTranslation(const QVector<int>& indexes, double xc, double yc)
{
    MoveCameras(indexes, 0, {}, xc, yc, 0.0);
}

void PanoDef::SetMouseRotation(const QVector<int>& indexes, double dRoll)
{
    MoveCameras(indexes, 1, {}, 0.0, 0.0, dRoll);
}

void PanoDef::SetMouseZoom(const QVector<int>& indexes, const QVector<double>& fov)
{
    MoveCameras(indexes, 2, fov, 0.0, 0.0, 0.0);
}

void PanoDef::MoveCameras(const QVector<int>& indexes, int kind, const QVector<double>& fov, double xc,
                          double yc, double dRoll)
{
    const int n = cameras.size();
    if (indexes.isEmpty() || indexes.front() < 0 || indexes.front() >= n)
        return;
    const int ref = indexes.front();
    double theta = 0.0, phi = 0.0;
    PanoXYtoThetaPhi(xc, yc, theta, phi);
    // Taken before the leader is overwritten, since the relative turn below needs the old
    // orientation.
    const ZMatrix oldRotation = cameras[ref].rotation;
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
    yawPitchRollFromRotation(oldRotation, yaw, pitch, roll);
    switch (kind) {
    case 0:
        // A target where the projection shows nothing has no direction to turn to.
        if (theta >= 10.0)
            return;
        yaw = theta;
        pitch = phi;
        break;
    case 1:
        roll += dRoll;
        break;
    case 2:
        // One field of view per index is required, and this is checked before any camera changes.
        if (fov.size() != indexes.size())
            return;
        break;
    default:
        return;
    }
    const ZMatrix newRotation = rotationFromYawPitchRoll(yaw, pitch, roll);
    cameras[ref].rotation = newRotation;
    // Multiplying a rotation R on the right by transposed(old) * new takes the leader from old to
    // new. Applied to two cameras A and B it cancels out of A * transposed(B), so their mutual
    // orientation stays the same.
    const ZMatrix relative = ZMatrix::transposed(oldRotation) * newRotation;
    for (int i = 0; i < indexes.size(); ++i) {
        const int o = indexes[i];
        if (o < 0 || o >= n)
            continue;
        if (o != ref)
            cameras[o].rotation = cameras[o].rotation * relative;
        // Zero means leave this lens alone. The location is read after the turn above, so writing
        // it back keeps the new angles and changes only the field of view.
        if (kind == 2 && fov[i] != 0.0) {
            double y, p, r, focal, f, k1, k2, k3, dx, dy;
            GetImageLocation(o, y, p, r, focal, f, k1, k2, k3, dx, dy);
            SetImageLocation(o, y, p, r, fov[i], k1, k2, k3, dx, dy);
        }
    }
    modified = true;
    colorConstraintsDirty = true;
}
