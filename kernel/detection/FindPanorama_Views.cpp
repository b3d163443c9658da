// Detection views: the reduced grey picture re-projected onto an equirectangular view 700 rows
// high, with the lens distortion removed, optionally levelled from a known camera, and for
// fisheye and equirectangular runs the poles shown a second time, turned a quarter turn.

#include "detection/FindPanorama.h"

#include "document/ImageCamera.h"
#include "ZImage.h"
#include "ZRotation.h"
#include "records/ImageDef.h"

#include <cmath>

namespace {

constexpr int kViewRows = 700;

ZMatrix identity3()
{
    ZMatrix m(3, 3);
    m.setIdentity();
    return m;
}

ZMatrix diagonal(double f)
{
    ZMatrix m = identity3();
    m.at(0, 0) = f;
    m.at(1, 1) = f;
    return m;
}

// Sets the matrices the mappings use without rebuilding them from the camera's other fields.
void setMatrices(Camera& camera, const ZMatrix& K)
{
    camera.cP = K;
    camera.cPInverse = ZMatrix::transposed(K);
}

Camera viewCamera(double cx)
{
    Camera v;
    v.model = LensModel_equirectangular;
    v.doKX = false;
    v.f = 1.0;
    v.cx = cx;
    v.cy = 350.0;
    setMatrices(v, identity3());
    return v;
}

// x' of a view column for view v (circular fisheye views are squeezed to half a sphere).
double squeezed(double k, double c, int v, bool anyCircularFisheye)
{
    if (!anyCircularFisheye)
        return k;
    return v == 0 ? c + (k - c) * 0.5 : 3 * c + (k - 3 * c) * 0.5;
}

// Picture position of a view position (x, y).
void viewToPicture(bool anyCircularFisheye, bool anyFisheye, const Camera& C, const Camera& V0,
                   const Camera& V1, int mode, double x, double y, bool fromColumn, double& u, double& t)
{
    double d0, d1, d2;
    if (anyFisheye) {
        int v;
        if (fromColumn)
            v = mode == 2 ? 0 : int(x) / int(V0.cx * 2);
        else
            v = (x < 2 * V0.cx || mode == 2) ? 0 : 1;
        const Camera& V = v == 0 ? V0 : V1;
        const double xp = squeezed(x, V.cx, v, anyCircularFisheye);
        V.equirectImageToRay(xp, y, d0, d1, d2);
        if (anyCircularFisheye)
            C.fisheyeRayToImage(d0, d1, d2, u, t);
        else
            C.equirectRayToImage(d0, d1, d2, u, t);
    } else {
        const double c = V0.cx;
        const double xp = (x - c) / 6 + c;
        const double yp = (y - 350) / 3 + 350;
        V0.equirectImageToRay(xp, yp, d0, d1, d2);
        C.standardRayToImage(d0, d1, d2, u, t);
    }
}

} // namespace

void FindPanorama::warpForDetection(const ZImage& grey, const ImageDef& picture, const Camera* known,
                                    bool anyCircularFisheye, bool anyEquirectangular, int s, int mode,
                                    Camera& C, Camera& V0, Camera& V1, ZImage& view)
{
    const bool anyFisheye = anyCircularFisheye || anyEquirectangular;
    const int w = grey.width(), h = grey.height();
    ImageCamera::InitFromPicture(C, picture);
    C.doKX = false;
    const double sd = double(s);
    const ZMatrix I = identity3();
    switch (mode) {
    case 0:
        if (anyCircularFisheye) {
            C.f = M_PI;
            setMatrices(C, I);
        } else if (anyEquirectangular) {
            C.f = 35 * C.pixelsPer35mm / sd;
            setMatrices(C, I);
        } else {
            C.f = 35 * C.pixelsPer35mm / sd;
            setMatrices(C, diagonal(C.f));
        }
        break;
    case 1:
        if (anyFisheye) {
            setMatrices(C, I);
        } else {
            C.f = C.f / sd;
            setMatrices(C, diagonal(C.f));
        }
        break;
    default:
        if (known) {
            double yaw, pitch, roll;
            yawPitchRollFromRotation(known->rotation, yaw, pitch, roll);
            const ZMatrix R = rotationFromYawPitchRoll(0.0, pitch, roll);
            if (anyFisheye) {
                C.f = known->f;
                setMatrices(C, R);
            } else {
                C.f = known->f / sd;
                setMatrices(C, diagonal(C.f) * R);
            }
        }
        break;
    }
    if (anyCircularFisheye) {
        C.fisheye_radius = picture.fisheyeRadius / sd;
        // The circle's centre on the reduced copy, whose pixel k stands for the picture's
        // pixels [k s, (k + 1) s).
        C.cx = (picture.width / 2 + picture.fisheyeCoffX + 0.5) * double(w) / double(picture.width) - 0.5;
        C.cy = (picture.height / 2 + picture.fisheyeCoffY + 0.5) * double(h) / double(picture.height) - 0.5;
    } else {
        C.cx = w / 2;
        C.cy = h / 2;
    }
    // The camera's own offsets stay 0: the centre carries them.
    C.offset_x = 0;
    C.offset_y = 0;

    const int W = (!anyFisheye || mode == 2) ? kViewRows : (anyCircularFisheye ? 1400 : 2800);
    if (anyFisheye) {
        const double cx = mode == 2 ? W / 2 : W / 4;
        V0 = viewCamera(cx);
        V1 = viewCamera(cx);
        setMatrices(V1, rotationFromYawPitchRoll(0.0, 0.0, M_PI / 2));
    } else {
        V0 = viewCamera(W / 2);
        V1 = viewCamera(W / 2);
    }

    view.allocate(W, kViewRows, ZImage::Grey, 8, true);
    const ZImage* source = &grey;
    ZImage converted;
    if (grey.bitmapType() != ZImage::Grey || grey.bitsPerComponent() != 8) {
        grey.convertTo(converted, ZImage::Grey, 8);
        source = &converted;
    }
#pragma omp parallel for schedule(static)
    for (int j = 0; j < kViewRows; ++j) {
        uint8_t* out = view.line(j);
        for (int k = 0; k < W; ++k) {
            double u, t;
            viewToPicture(anyCircularFisheye, anyFisheye, C, V0, V1, mode, k, j, true, u, t);
            // The nearest pixel: the view's key points are mapped back to (u, t) itself.
            if (u >= -0.5 && u < w - 0.5 && t >= -0.5 && t < h - 0.5)
                out[k] = source->line(int(t + 0.5))[int(u + 0.5)];
        }
    }
}

void FindPanorama::unwarpKeypoints(bool anyCircularFisheye, bool anyEquirectangular, const Camera& C,
                                   const Camera& V0, const Camera& V1, FeaturePoint* first, int mode)
{
    const bool anyFisheye = anyCircularFisheye || anyEquirectangular;
    for (FeaturePoint* p = first; p; p = p->next) {
        double u, t;
        viewToPicture(anyCircularFisheye, anyFisheye, C, V0, V1, mode, p->x, p->y, false, u, t);
        p->x = u;
        p->y = t;
    }
}
