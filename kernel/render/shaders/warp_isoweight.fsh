// Iso-line weight of a camera pixel from the camera's isopoints table. No main function.
// The including shader enables the rectangle-texture extension.
//
// The table is one row of float texels whose red channels hold: max (a distance), the count
// of keep points, their (x, y) pairs, the count of remove points, their (x, y) pairs, in
// pixels of the camera frame.

uniform sampler2DRect isopoints;

float isopointsValue(int index)
{
    return texture2DRect(isopoints, vec2(float(index) + 0.5, 0.5)).r;
}

// Near the keep points the weight approaches 1 - penalty / (max + penalty); closer to a
// remove point than to every keep point it drops, and may become negative.
float isoweight(vec2 p)
{
    float maxDistance = isopointsValue(0);
    int keepCount = int(isopointsValue(1));
    float penalty = maxDistance / 20.0;
    int index = 2;
    float keep = maxDistance;
    for (int i = 0; i < keepCount; ++i) {
        vec2 q = vec2(isopointsValue(index), isopointsValue(index + 1));
        index += 2;
        keep = min(keep, penalty + distance(p, q));
    }
    int removeCount = int(isopointsValue(index));
    index += 1;
    float remove = maxDistance;
    for (int i = 0; i < removeCount; ++i) {
        vec2 q = vec2(isopointsValue(index), isopointsValue(index + 1));
        index += 2;
        remove = min(remove, distance(p, q));
    }
    float w = 1.0 - keep / (maxDistance + penalty);
    if (keep > remove)
        w = w - (keep - remove / maxDistance);
    return w;
}
