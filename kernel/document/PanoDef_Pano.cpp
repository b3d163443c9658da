// Output-pixel queries of the panorama: normalised plane coordinates and mask marks.

#include "document/PanoDef.h"

#include "camera/ZProjection.h"

QVector<MaskPoint> PanoDef::MaskPointsInPano() const
{
    QVector<MaskPoint> result;
    for (const MaskPoint& mark : maskPoints) {
        if (mark.image < 0 || mark.image >= cameras.size())
            continue;
        double lon = 0.0, lat = 0.0;
        cameras[mark.image].imageToSphere(mark.x, mark.y, lon, lat);
        double xn = 0.0, yn = 0.0;
        if (projectionObject)
            projectionObject->sphereToPlane(xn, yn, lon, lat);
        const double dx = xnMax - xnMin;
        const double dy = ynMax - ynMin;
        MaskPoint out = mark;
        // The crop edges land on pixels 0 and panoWidth - 1: with width 1001, crop 0.25 to 0.75
        // and xn 0.5, x is 500. A crop without extent gives 0 instead of a division by zero.
        out.x = dx != 0.0 ? (xn - xnMin) * (panoWidth - 1) / dx : 0.0;
        out.y = dy != 0.0 ? (yn - ynMin) * (panoHeight - 1) / dy : 0.0;
        if (mark.type == 0 || mark.type == 1) {
            result.append(out);
            continue;
        }
        if (mark.type != 2 && mark.type != 3)
            continue;
        // Types 2 and 3 become 0 and 1, repeated for each member of the first stack holding the
        // picture. Type 3 on picture 4 in stack {3, 4, 5} gives three marks of type 1, all at the
        // same output position.
        out.type = mark.type - 2;
        for (const QVector<int>& stack : stacks) {
            if (!stack.contains(mark.image))
                continue;
            for (int member : stack) {
                out.image = member;
                result.append(out);
            }
            break;
        }
    }
    return result;
}
