/*
 * Copies projection settings and converts them to and from the nested list form. Each setting owns
 * its projection polymorphically, so copies go through ZProjection::assign instead of a pointer
 * copy. setFromVariant validates the whole list before its first write, then rebuilds the
 * projection and feeds it the parameters in index order. projectionToVariant writes the same
 * layout, so the two must change together.
 */
#include "camera/ZProjectionParams.h"

#include "camera/ZProjectionCylindrical.h"

#include <QRectF>
#include <QVariantList>

ProjectionParametersHelper::ProjectionParametersHelper()
    : QObject(nullptr)
    , projection(std::make_unique<Equirect>())
    , rotation(Wm5::Quaternion<double>::IDENTITY)
{
}

ProjectionParametersHelper::ProjectionParametersHelper(const ProjectionParametersHelper &other)
    : QObject(nullptr)
    , cropX(other.cropX)
    , cropY(other.cropY)
    , cropWidth(other.cropWidth)
    , cropHeight(other.cropHeight)
    , rotation(other.rotation)
{
    // The slot is still null here, unlike in operator=, so assign has to fill an empty pointer as
    // well as replace an existing projection.
    ZProjection::assign(projection, *other.projection);
}

ProjectionParametersHelper &ProjectionParametersHelper::operator=(
    const ProjectionParametersHelper &other)
{
    // Without this exit, assign would be handed a slot together with a reference to the object
    // that slot owns.
    if (this == &other)
        return *this;
    ZProjection::assign(projection, *other.projection);
    cropX = other.cropX;
    cropY = other.cropY;
    cropWidth = other.cropWidth;
    cropHeight = other.cropHeight;
    rotation = other.rotation;
    return *this;
}

ProjectionParametersHelper::~ProjectionParametersHelper() = default;

ProjectionParameters::ProjectionParameters() = default;

ProjectionParameters::ProjectionParameters(const ProjectionParameters &other)
    : ProjectionParametersHelper(other)
{
}

ProjectionParameters &ProjectionParameters::operator=(const ProjectionParameters &other)
{
    // Only the setting's values are copied; the QObject side, such as parent and connections,
    // stays with each object.
    ProjectionParametersHelper::operator=(other);
    return *this;
}

ProjectionParameters::~ProjectionParameters() = default;

ProjectionParametersHelper &setFromVariant(ProjectionParametersHelper &target,
                                           const QVariant &value)
{
    if (value.isNull()) {
        const ProjectionParameters defaults;
        target = defaults;
        return target;
    }

    // Everything is checked before anything is changed, so a malformed value leaves the target
    // as it was.
    if (!value.canConvert<QVariantList>())
        return target;
    const QVariantList items = value.toList();
    if (items.size() < 3 || !items[0].canConvert<QVariantList>()
        || !items[1].canConvert<QRectF>() || !items[2].canConvert<QVariantList>())
        return target;
    const QVariantList projectionItems = items[0].toList();
    const QVariantList rotationItems = items[2].toList();
    if (projectionItems.isEmpty() || rotationItems.size() < 4)
        return target;
    const int typeId = projectionItems[0].toInt();
    // The number of items needed depends on the type: a Twist with p0 to p10 needs 12 items, the
    // id plus eleven values.
    const int count = ZProjection::paramCountOf(typeId);
    if (projectionItems.size() < count + 1)
        return target;

    const QRectF crop = items[1].toRectF();
    target.cropX = crop.x();
    target.cropY = crop.y();
    target.cropWidth = crop.width();
    target.cropHeight = crop.height();

    ZProjection::create(target.projection, typeId);
    // Ascending order matters for a Twist: setting p1 or p2 can create a sub-projection and
    // overwrite its parameter entries with defaults, so p3 to p10 must come afterwards.
    for (int i = 0; i < target.projection->paramCount(); ++i)
        target.projection->setParameters(i, projectionItems[i + 1].toDouble());

    target.rotation = Wm5::Quaternion<double>(rotationItems[0].toDouble(),
                                              rotationItems[1].toDouble(),
                                              rotationItems[2].toDouble(),
                                              rotationItems[3].toDouble());
    return target;
}

QVariant projectionToVariant(const ProjectionParametersHelper &value)
{
    QVariantList projectionItems;
    projectionItems.append(value.projection->typeId());
    for (const double p : value.projection->parameters())
        projectionItems.append(p);
    const QVariantList rotationItems{value.rotation.W(), value.rotation.X(), value.rotation.Y(),
                                     value.rotation.Z()};
    // Wrapping the inner lists in QVariant keeps each one as a single nested item, which items[0]
    // and items[2] rely on when read back.
    return QVariantList{QVariant(projectionItems),
                        QRectF(value.cropX, value.cropY, value.cropWidth, value.cropHeight),
                        QVariant(rotationItems)};
}
