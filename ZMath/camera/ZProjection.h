#ifndef ZPROJECTION_H
#define ZPROJECTION_H

#include <array>
#include <memory>
#include <vector>

// Panorama projections: a direction on the sphere (longitude theta, latitude phi, radians;
// theta positive to the right, phi positive upwards) to a point of the normalised output plane
// [0, 1] x [0, 1] (x to the right, y downwards), and back.
//
// The type ids and the meaning of every parameter index are shared with the GPU shaders
// (":/Shader/Shaders/warp_projection.fsh") and with the project files, so they never change.
//
// sphereToPlane, planeToSphere, planeSize, the capability queries, parameter and bounds only
// read the object: the renderers call them on one shared object from many threads at once.
// They allocate nothing and take no lock.

namespace ZProjectionConstants {
// 81 degrees (0.45 pi): the latitude (and Planar longitude) limit of the bounded types.
constexpr double LIMIT = 1.41371669411540695731;
constexpr double TAN_L = 6.31375151467504309898;   // tan(LIMIT)
constexpr double H_TAN = 0.07919222016226814692;   // 1 / (2 TAN_L)
constexpr double F_MAX = 2.54209043606055667510;   // ln tan(45 deg + LIMIT / 2)
constexpr double DENOM = 0.19668851780696019161;   // 1 / (2 F_MAX)
constexpr double EPSLN = 1.0e-9;
constexpr double OUT_ZONE = 100000.0;
} // namespace ZProjectionConstants

class ZProjection
{
public:
    enum TypeId {
        EQUIRECT = 0,
        CYLINDRICAL = 1,
        PLANAR = 2,
        MERCATOR = 3,
        PANINI = 4,
        HAMMER = 5,
        MIRRORBALL = 6,
        ORTHOGRAPHIC = 7,
        STEREOGRAPHIC = 8,
        FISHEYE = 9,
        AZIMUTAL = 10,
        TWIST = 65535
    };

    // Written to both outputs of planeToSphere for a plane point that shows no direction.
    static constexpr double OUT_ZONE = ZProjectionConstants::OUT_ZONE;
    static constexpr int MAX_PARAMS = 11;

    virtual ~ZProjection();

    // The plane point of a direction. Types with bounds first wrap or clamp the direction into
    // them; every direction yields a plane point (possibly outside [0, 1]), never OUT_ZONE.
    virtual void sphereToPlane(double &x, double &y, double theta, double phi) const = 0;
    // The direction shown at a plane point, or OUT_ZONE in both outputs. Points outside
    // [0, 1]^2 are extrapolated where the formula allows it.
    virtual void planeToSphere(double &theta, double &phi, double x, double y) const = 0;
    virtual int typeId() const = 0;
    // Stores the value when 0 <= index < paramCount; other indices are ignored. Types with
    // derived members refresh them here.
    virtual void setParameters(int index, double value);
    // Proportions of the whole plane, in units equal in both directions at the plane centre.
    virtual void planeSize(double &width, double &height) const = 0;
    // x = 0 and x = 1 show the same meridian.
    virtual bool wrapsHorizontally() const = 0;
    // The plane's full height reaches both poles.
    virtual bool coversFullSphere() const = 0;
    // x depends on the longitude alone.
    virtual bool keepsVerticals() const = 0;

    // A new projection of the same type with the same parameters, bounds and derived members.
    virtual std::unique_ptr<ZProjection> clone() const = 0;

    // The valid region of the plane is the disk of radius 0.5 around (0.5, 0.5).
    bool diskDomain() const { return m_diskDomain; }

    int paramCount() const { return m_paramCount; }
    // params[index] when 0 <= index < paramCount, else 0.
    double parameter(int index) const
    {
        return (index >= 0 && index < m_paramCount) ? m_params[index] : 0.0;
    }
    std::vector<double> parameters() const;

    void bounds(double &lonMin, double &lonMax, double &latMin, double &latMax) const;
    // Intersects the caller's ranges with the projection's (no check that they stay non-empty).
    void clampBounds(double &lonMin, double &lonMax, double &latMin, double &latMax) const;

    // Keeps the slot's projection when it already has the type id; otherwise replaces it by a
    // new projection of that type with its defaults. Unknown ids give an Equirect.
    static void create(std::unique_ptr<ZProjection> &slot, int typeId);
    // create(target, source.typeId()), then the target takes the source's parameters, bounds
    // and derived members: it answers every operation exactly as the source does.
    static void assign(std::unique_ptr<ZProjection> &target, const ZProjection &source);

    // A new projection of the id with its defaults (Equirect for unknown ids).
    static std::unique_ptr<ZProjection> make(int typeId);
    // The parameter count of the type that make(typeId) builds.
    static int paramCountOf(int typeId);

protected:
    ZProjection(int paramCount, bool diskDomain, double lonMin, double lonMax, double latMin,
                double latMax);
    ZProjection(const ZProjection &) = default;
    ZProjection &operator=(const ZProjection &) = default;

    // Copies the state of a projection of the same type; overrides copy their derived members.
    virtual void copyStateFrom(const ZProjection &other);

    // Stores a parameter as the base setParameters does; true when the index was valid.
    bool storeParameter(int index, double value);

    int m_paramCount;
    std::array<double, MAX_PARAMS> m_params;
    double m_latMin;
    double m_latMax;
    double m_lonMin;
    double m_lonMax;
    bool m_diskDomain;
};

// Quarter turns about the right-pointing axis, in place on a longitude and latitude.
// PitchRotation90 brings the forward direction to the north pole and the south pole to the
// forward direction; PitchRotation90Inverse undoes it.
void PitchRotation90(double &theta, double &phi);
void PitchRotation90Inverse(double &theta, double &phi);

// Registers the resource bundle of the projection shaders (":/Shader/Shaders/..."). It is
// registered at start-up already; calling it again does no harm.
void initProjectionShaders();

#endif // ZPROJECTION_H
