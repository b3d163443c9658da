/*
 * Creates, resets and copies a panorama definition, and derives its project file name and its
 * angular crop. Init gives the settings and result fields their starting values and makes the
 * projection object; the constructor and Reset both end in it. CopyFrom starts with Reset and then
 * overwrites the fields one by one, and Clone is a new object filled by CopyFrom. The projection
 * is held by a raw pointer this object owns, so each replacement deletes the old one first.
 */
#include "document/PanoDef.h"

#include "document/PictureNameTemplates.h"
#include "StitchingKernel.h"
#include "camera/ZProjection.h"
#include "camera/ZProjectionCylindrical.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Decides for both Init and CopyFrom whether a projection keeps its own kind. Id 0 is not
// accepted, which leads to the equirectangular projection in either place.
bool isKnownProjection(int id)
{
    return (id >= 1 && id <= 10) || id == ZProjection::TWIST;
}

} // namespace

PanoDef::PanoDef(int group) : QObject(nullptr)
{
    // The tone mapping values are set here and not in Init, so Reset leaves them as they are.
    std::fill(std::begin(toneMapping), std::end(toneMapping), 0.0f);
    toneMapping[2] = 0.18f;
    toneMapping[3] = 1e20f;
    toneMapping[10] = 0.1f;
    std::fill(std::begin(benchmark), std::end(benchmark), qint64(0));
    Init(group);
}

PanoDef::~PanoDef()
{
    delete projectionObject;
}

// Deletes the projection it finds, so projectionObject must be null or owned on entry. Pictures,
// stacks, cameras and layers are not touched.
void PanoDef::Init(int group)
{
    static_cast<PanoDatas&>(*this) = defaultPanoDatas();
    panoId = 0;
    groupNumber = group;
    modified = true;
    rmsValid = true;
    rms = 0.0;
    panoWidth = panoHeight = 0;
    xnMin = 0.0;
    xnMax = 1.0;
    ynMin = 0.0;
    ynMax = 1.0;
    colorConstraintsDirty = true;
    colorEqDirty = true;
    colorEqError = 0.0;
    hdrAvailable = false;
    colorDtScaler = 1.0f;
    filterFlags = 0;
    projectFilename.clear();
    // Must follow the assignment of the defaults, which brings their templates along. With the
    // template empty, ProjectFilename falls back to the numbered name.
    projectFilenameTpl.clear();
    projectFolderTpl.clear();
    renderOverwrite = true;
    optimalWidth = optimalHeight = 0;
    nRows = nCols = 0;
    for (int k = 0; k < BenchmarkCount; ++k)
        benchmark[k] = 0;
    // Has to come after the loop that zeroes the whole array: the totals start at -1, the other
    // entries at 0.
    for (int total : {DetectionTotal, OptimTotal, PreviewTotal, RenderTotal})
        benchmark[total] = -1;

    // Any id outside the known ones (0 and the default -1 included) is equirectangular.
    delete projectionObject;
    // Only the object falls back: the projection field keeps its id, so -1 stays -1 beside an
    // equirectangular object.
    projectionObject = ZProjection::make(isKnownProjection(projection) ? projection : 0).release();
}

// Drops the links, their counts and the initial matches, then restarts from the defaults. The
// pictures and the group number stay; panoId returns to 0.
void PanoDef::Reset()
{
    linkPointCounts.clear();
    links.clear();
    initialMatches.reset();
    delete projectionObject;
    // Init deletes the pointer again, so it must be null here to avoid a double delete.
    projectionObject = nullptr;
    Init(groupNumber);
}

void PanoDef::CopyFrom(const PanoDef* other)
{
    // Copying onto itself has to stop here, because Reset would clear the links before they could
    // be copied.
    if (!other || other == this)
        return;
    Reset();
    static_cast<PanoDatas&>(*this) = static_cast<const PanoDatas&>(*other);
    panoId = other->panoId;
    groupNumber = other->groupNumber;
    detected = other->detected;
    detectionNumber = other->detectionNumber;
    modified = other->modified;
    pictures = other->pictures;
    stacks = other->stacks;
    rmsValid = other->rmsValid;
    rms = other->rms;

    const int n = other->pictures.size();
    // Visits every ordered pair, 9 lookups for 3 pictures. The count decides: a pair with no
    // points gets neither a count nor links, and entries beyond the picture list are not carried
    // over.
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            const int count = other->linkPointCounts.valueCopy(a, b);
            if (count == 0)
                continue;
            linkPointCounts.insert(a, b, count);
            links.insert(a, b, other->links.valueCopy(a, b));
        }
    }

    initialMatches = other->initialMatches;
    maskPoints = other->maskPoints;
    cameras = other->cameras;
    panoWidth = other->panoWidth;
    panoHeight = other->panoHeight;
    xnMin = other->xnMin;
    xnMax = other->xnMax;
    ynMin = other->ynMin;
    ynMax = other->ynMax;

    // Reset has just made a default projection through Init; it is deleted here before the pointer
    // is reused.
    delete projectionObject;
    projectionObject = nullptr;
    const ZProjection& source = *other->projectionObject;
    // The choice rests on the source object's own type, not on the projection field, which may
    // hold another id.
    if (isKnownProjection(source.typeId())) {
        projectionObject = source.clone().release();
    } else {
        // A projection of a kind this kernel does not know keeps its base parameters on an
        // equirectangular projection.
        projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        for (int k = 0; k < source.paramCount(); ++k)
            projectionObject->setParameters(k, source.parameter(k));
    }

    colorConstraintsDirty = other->colorConstraintsDirty;
    colorEqDirty = other->colorEqDirty;
    colorEqError = other->colorEqError;
    colors = other->colors;
    exposureFactors = other->exposureFactors;
    exposureWeightCurve = other->exposureWeightCurve;
    hdrAvailable = other->hdrAvailable;
    colorHistogram.copyFrom(other->colorHistogram);
    colorDtScaler = other->colorDtScaler;
    filterFlags = other->filterFlags;
    std::copy(std::begin(other->toneMapping), std::end(other->toneMapping), std::begin(toneMapping));
    layers = other->layers;
    projectFilename = other->projectFilename;
    explicitRenderName = other->explicitRenderName;
    renderChosenName = other->renderChosenName;
    optimalWidth = other->optimalWidth;
    renderScaleTable = other->renderScaleTable;
    optimalHeight = other->optimalHeight;
    nRows = other->nRows;
    nCols = other->nCols;
    positionValues = other->positionValues;
    thumbnail = other->thumbnail.copy();
    std::copy(std::begin(other->benchmark), std::end(other->benchmark), std::begin(benchmark));
}

// The caller owns the result, which has no QObject parent and carries the same panoId as the
// source.
PanoDef* PanoDef::Clone() const
{
    auto* copy = new PanoDef(groupNumber);
    copy->CopyFrom(this);
    return copy;
}

QString PanoDef::ProjectFilename() const
{
    // An explicit file name wins over the template.
    if (!projectFilename.isEmpty())
        return projectFilename;
    if (projectFilenameTpl.isEmpty() || pictures.isEmpty())
        return tr("Panorama %0.pano").replace("%0", QString::number(panoId));

    const ImageDef* first = pictures.first().data();
    const ImageDef* last = pictures.last().data();
    const QString pathBlanks = QStringLiteral("/:?!*\"<>");
    QString name = projectFilenameTpl;
    // The form with a number, such as "%i;4", must be expanded before the plain "%i", which would
    // otherwise consume its first two characters. The same holds for "%j" below.
    nametpl::expandTails(name, QStringLiteral("(%i;)([\\d]+)"), nametpl::shortName(first));
    name.replace("%i", nametpl::shortName(first));
    name.replace("%I", nametpl::longName(first, pathBlanks));
    nametpl::expandTails(name, QStringLiteral("(%j;)([\\d]+)"), nametpl::shortName(last));
    name.replace("%j", nametpl::shortName(last));
    name.replace("%J", nametpl::longName(last, pathBlanks));
    name.replace("%n", QString::number(pictures.size()));
    name.replace("%g", QString::number(panoId));
    name.replace("%b", QString::number(groupNumber));

    const QString firstPath = first ? first->FilePath() : QString();
    const QStringList parts = firstPath.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    const int m = parts.size();
    // For "/a/b/c.jpg" the parts are "", "a", "b" and "c.jpg", so %R0 becomes "b" and %R1 becomes
    // "a". With "b/c.jpg" only %R0 has a folder, and the later replacements empty %R1.
    if (m >= 3) {
        name.replace("%R0", parts[m - 2]);
        name.replace("%R1", parts[m - 3]);
    } else if (m == 2) {
        name.replace("%R0", parts[0]);
    }
    name.replace("%R0", QString());
    name.replace("%R1", QString());
    // Applied after the expansions so that it covers text taken from pictures and folders, and
    // before the folder is joined, whose separators must stay.
    name = nametpl::blanked(name, QStringLiteral("/:?*\"<>|"));

    QString folder = projectFolderTpl;
    // The last folder comes from the kernel default record, not from this panorama's own copy. In
    // the folder template "%i" stands for the first picture's folder, not its name.
    folder.replace("%l", defaultPanoDatas().projectLastFolder);
    folder.replace("%i", first ? first->FolderPath() : QString());
    return folder + QDir::separator() + name;
}

QString PanoDef::ProjectName() const
{
    return QFileInfo(ProjectFilename()).fileName();
}

QString PanoDef::ProjectFolder() const
{
    // A name without a folder, such as the numbered fallback, resolves against the current working
    // directory.
    return QFileInfo(ProjectFilename()).absolutePath();
}

void PanoDef::XYnCropToThetaPhiCrop(double x0n, double x1n, double y0n, double y1n,
                                    double& lonMin, double& lonMax, double& latMin,
                                    double& latMax) const
{
    double x0 = 0.0, y0 = 0.0;
    // Finds the plane point of longitude 0, latitude 0. The x borders are converted at its y and
    // the y borders at its x, so the limits hold along these two axes and the corners of the crop
    // are not examined.
    projectionObject->sphereToPlane(x0, y0, 0.0, 0.0);
    double unused = 0.0;
    projectionObject->planeToSphere(lonMin, unused, x0n, y0);
    projectionObject->planeToSphere(lonMax, unused, x1n, y0);
    // The larger y gives the smaller latitude, hence y1n for latMin and y0n for latMax.
    projectionObject->planeToSphere(unused, latMin, x0, y1n);
    projectionObject->planeToSphere(unused, latMax, x0, y0n);
}
