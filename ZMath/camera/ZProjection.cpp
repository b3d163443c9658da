/*
 * Holds what the projection types share: parameter storage, angular bounds, creation by type id
 * and copying between objects. assign first makes the target the source's type through create and
 * make, then copies the state through the virtual copyStateFrom, so derived members can follow.
 * The end of the file registers the shader resources at start-up and removes them at exit.
 */
#include "camera/ZProjection.h"

#include "camera/ZProjectionAzimuthal.h"
#include "camera/ZProjectionCylindrical.h"
#include "camera/ZProjectionTwist.h"

#include <QtGlobal>

#include <algorithm>

// Bounds arrive longitude first but are initialised latitude first, in the order the members are
// declared. paramCount must not exceed MAX_PARAMS, or parameters() would read past the array.
ZProjection::ZProjection(int paramCount, bool diskDomain, double lonMin, double lonMax,
                         double latMin, double latMax)
    : m_paramCount(paramCount)
    , m_latMin(latMin)
    , m_latMax(latMax)
    , m_lonMin(lonMin)
    , m_lonMax(lonMax)
    , m_diskDomain(diskDomain)
{
    m_params.fill(0.0);
}

ZProjection::~ZProjection() = default;

void ZProjection::setParameters(int index, double value)
{
    storeParameter(index, value);
}

// The result tells an override of setParameters whether anything was stored, and so whether
// derived members need refreshing.
bool ZProjection::storeParameter(int index, double value)
{
    if (index < 0 || index >= m_paramCount)
        return false;
    m_params[index] = value;
    return true;
}

std::vector<double> ZProjection::parameters() const
{
    return std::vector<double>(m_params.begin(), m_params.begin() + m_paramCount);
}

void ZProjection::bounds(double &lonMin, double &lonMax, double &latMin, double &latMax) const
{
    lonMin = m_lonMin;
    lonMax = m_lonMax;
    latMin = m_latMin;
    latMax = m_latMax;
}

void ZProjection::clampBounds(double &lonMin, double &lonMax, double &latMin,
                              double &latMax) const
{
    // Disjoint ranges come out reversed: latitudes 1.5 to 1.6 against a limit of 1.41 become 1.5
    // to 1.41.
    lonMin = std::max(lonMin, m_lonMin);
    lonMax = std::min(lonMax, m_lonMax);
    latMin = std::max(latMin, m_latMin);
    latMax = std::min(latMax, m_latMax);
}

void ZProjection::copyStateFrom(const ZProjection &other)
{
    *this = other;
}

std::unique_ptr<ZProjection> ZProjection::make(int typeId)
{
    switch (typeId) {
    case CYLINDRICAL: return std::make_unique<Cylindrical>();
    case PLANAR: return std::make_unique<Planar>();
    case MERCATOR: return std::make_unique<Mercator>();
    case PANINI: return std::make_unique<Panini>();
    case HAMMER: return std::make_unique<Hammer>();
    case MIRRORBALL: return std::make_unique<MirrorBall>();
    case ORTHOGRAPHIC: return std::make_unique<Orthographic>();
    case STEREOGRAPHIC: return std::make_unique<Stereographic>();
    case FISHEYE: return std::make_unique<Fisheye>();
    case AZIMUTAL: return std::make_unique<Azimutal>();
    case TWIST: return std::make_unique<Twist>();
    default: return std::make_unique<Equirect>();
    }
}

// These counts are kept by hand beside the constructors, so a new type needs its entry both here
// and in make.
int ZProjection::paramCountOf(int typeId)
{
    switch (typeId) {
    case PLANAR:
    case FISHEYE:
    case AZIMUTAL: return 1;
    case STEREOGRAPHIC: return 2;
    case PANINI: return 4;
    case TWIST: return 11;
    default: return 0;
    }
}

void ZProjection::create(std::unique_ptr<ZProjection> &slot, int typeId)
{
    // A matching slot keeps its current parameters too; they are not reset to defaults.
    if (slot && slot->typeId() == typeId)
        return;
    slot.reset();
    slot = make(typeId);
}

void ZProjection::assign(std::unique_ptr<ZProjection> &target, const ZProjection &source)
{
    if (target.get() == &source)
        return;
    // The types must agree before copyStateFrom, whose overrides may rely on a source of their own
    // type.
    create(target, source.typeId());
    target->copyStateFrom(source);
}

// The shader bundle lives in this static library; its registration has to be pulled in by an
// object file that every user of the projections links.
void initProjectionShaders()
{
    Q_INIT_RESOURCE(ZMathShaders);
}

// Qt's resource macros declare an external function and so must stand in a function outside any
// namespace; hence this helper instead of a direct call in the destructor below.
static void cleanupProjectionShaders()
{
    Q_CLEANUP_RESOURCE(ZMathShaders);
}

namespace {
// The constructor of this static object runs during start-up of any program that links this object
// file.
struct ProjectionShaderRegistration {
    ProjectionShaderRegistration() { initProjectionShaders(); }
    ~ProjectionShaderRegistration() { cleanupProjectionShaders(); }
} projectionShaderRegistration;
} // namespace
