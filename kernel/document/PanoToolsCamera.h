#pragma once
// The camera of a rectilinear image line of a PanoTools script, converted so that it renders
// each picture as the script's own renderer does.
//
// The script's lens maps the radius rho of the ideal picture (focal length from "v" across the
// width), normalised by half the shorter picture side s, to the picture's radius
// rho (a rho^3 + b rho^2 + c rho + dd), dd = 1 - a - b - c. The camera's lens maps its own
// radius u, normalised by half the picture diagonal R (as cameras made from pictures are), to
// u (1 + k1 u^2 + k2 u^4 + k3 u^6). With the camera's focal length the ideal one times dd, the
// two agree when k1 = b / dd^3 (R / s)^2, k2 = k3 = 0 and a = c = 0; the even-power terms a and
// c have no counterpart and are fitted into k1, k2, k3 by least squares over the picture's
// radius (u up to 1, the corners), the largest remaining error being reported in pixels.
//
// The script puts the lens centre at ((w - 1) / 2 + d, (h - 1) / 2 + e) in pixels whose centres
// lie on whole numbers, as the script's renderer reads them; the camera's centre (w / 2, h / 2)
// is moved there by its optical-centre offsets. Yaw, pitch and roll are the camera's own angles.

#include "camera/Camera.h"
#include "document/PanoToolsReader.h"

#include <QString>

// unsupported names the terms the camera cannot express (another projection, the shear g, t),
// empty when there is none; fitError (when given) receives the largest radial error of the lens
// fit in pixels (0 without a and c).
Camera cameraOfScriptLine(const PanoToolsImageParams& p, int w, int h, QString& unsupported,
                          double* fitError = nullptr);
