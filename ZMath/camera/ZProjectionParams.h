#ifndef ZPROJECTIONPARAMS_H
#define ZPROJECTIONPARAMS_H

#include "camera/ZProjection.h"

#include <Wm5Quaternion.h>

#include <QObject>
#include <QVariant>

#include <memory>

// One complete projection setting of the video side: the projection with its parameters, the
// crop rectangle of the normalised plane and the view orientation.
//
// List form exchanged with the views (a QVariantList of three items):
//   [ [typeId, p0, p1, ...], QRectF(x, y, width, height), [w, x, y, z] ]
// A null QVariant stands for the defaults.
class ProjectionParametersHelper : public QObject
{
    Q_OBJECT
public:
    ProjectionParametersHelper();
    // A new object without parent holding copies of the other's values.
    ProjectionParametersHelper(const ProjectionParametersHelper &other);
    ProjectionParametersHelper &operator=(const ProjectionParametersHelper &other);
    ~ProjectionParametersHelper() override;

    // Never null.
    std::unique_ptr<ZProjection> projection;
    // Crop rectangle in QRectF order: x = xnMin, y = ynMin, width = xnMax - xnMin,
    // height = ynMax - ynMin.
    double cropX = 0.0;
    double cropY = 0.0;
    double cropWidth = 1.0;
    double cropHeight = 1.0;
    // View orientation (w, x, y, z).
    Wm5::Quaternion<double> rotation;
};

class ProjectionParameters : public ProjectionParametersHelper
{
    Q_OBJECT
public:
    ProjectionParameters();
    ProjectionParameters(const ProjectionParameters &other);
    ProjectionParameters &operator=(const ProjectionParameters &other);
    ~ProjectionParameters() override;
};

// Fills an existing object from the list form and returns it. A null value resets the target
// to the defaults (Equirect, crop (0, 0, 1, 1), identity rotation). A value that is not of the
// list form (not a list of at least three items, a projection list without the type id and
// all its parameters, a crop that is no rectangle, a rotation list of fewer than four items)
// leaves the target unchanged. Items that are not numbers read as 0.
ProjectionParametersHelper &setFromVariant(ProjectionParametersHelper &target,
                                           const QVariant &value);

// The list form of a setting: [[typeId, p0, p1, ...], QRectF crop, [w, x, y, z]].
// setFromVariant reads it back to the same values.
QVariant projectionToVariant(const ProjectionParametersHelper &value);

#endif // ZPROJECTIONPARAMS_H
