#pragma once
// The geometric check of a picture pair's matches. With both cameras known (and a model other
// than 2) a match is consistent when its reprojection error through the two cameras is within
// the threshold; otherwise every candidate is kept until the pair estimators take over.

#include <vector>

class Camera;
class ImageDef;
class PanoLink;
class ZMatrix;
class ZMessageConnector;

// Returns the indices (a subset of `indices`, in order) of the consistent points of link.
std::vector<int> ransacPairModel(ZMessageConnector* connector, int model, const std::vector<int>& indices,
                                 int minPoints, const PanoLink& link, double threshold, int count,
                                 ZMatrix& modelMatrix, int quality, int lensType, const ImageDef* picture0,
                                 const ImageDef* picture1, bool flag, const Camera* camera0,
                                 const Camera* camera1);
