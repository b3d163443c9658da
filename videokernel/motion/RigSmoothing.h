#pragma once
// Rotation smoothing of a rig video for stabilisation. The rig's robust per-frame rotation
// (frame k -> rotation between frames k - 1 and k) becomes the accumulated rotation that
// stabilisation removes from every frame and, for partial stabilisation, the smoothed part of
// the motion that stays in the picture.
//
// Quaternions are Wild Magic's (w, x, y, z) with its Hamilton product; q and -q are not aligned
// anywhere here.

#include "ZQuaternion.h"

#include <QMap>
#include <QVector>

#include <vector>

class PanoVideo;

// |w| + |x| + |y| + |z| < 1e-7.
bool isNullQuaternion(const ZQuaternion& q);
// (w, -x, -y, -z) / |q|^2; the zero quaternion when |q|^2 is not positive.
ZQuaternion inverseQuaternion(const ZQuaternion& q);

// The normalised component mean of the samples after dropping the null ones (and the non-finite
// ones) and then the outliers: none of up to two samples, at most one of three or four, at most
// two of five or more. The candidate is the sample with the strictly greatest sum of angles to
// all the others (the first on ties); it is dropped only when its angle to the mean of the rest
// is above both three times the rest's median angle to that mean and half a degree, so that the
// small disagreement of sound samples is averaged, not cut. The zero quaternion when no sample
// remains.
ZQuaternion robustQuaternionMean(std::vector<ZQuaternion> samples);

// Full mode: stabilisation[k] is the product of the deltas up to key k (positions between keys
// repeat the last value, position 0 is the identity) and keptPart ends empty. Partial mode: the
// deltas are first smoothed over a Gaussian window of 2 halfWidth + 1 entries (sigma 0.2
// halfWidth) by weight-share spherical interpolation; stabilisation accumulates d M^-1 and
// keptPart holds the smoothed values. Nothing changes for an empty delta map. job, when given,
// receives progress(1) every tenth of the entries of the partial smoothing.
void smoothRigRotations(PanoVideo* job, const QMap<qint64, ZQuaternion>& delta, QVector<ZQuaternion>& stabilisation,
                        QVector<ZQuaternion>& keptPart, bool partial, int halfWidth);
