#pragma once
// Many directions of one latitude taken to a camera's working resolution at once, for the
// pixel loops that map a row of a panorama whose latitude depends on the row alone.

class Camera;

// Camera::sphereToLevel(lon_k, lat) for k < n, given sin lat, cos lat and the sines and cosines
// of the longitudes: the same results bit for bit ((-1, -1) where the camera does not see the
// direction). The standard lens is evaluated four directions at a time where the processor
// has the instructions for it; the other lenses one at a time through Camera::directionToLevel.
void sphereRowToLevel(const Camera& camera, double sinLat, double cosLat, const double* sinLon,
                      const double* cosLon, int n, double* x, double* y);
