#pragma once
// Fitting of the image circle of a circular-fisheye picture (ZImage::detectFisheyeCircle).
//
// The detector finds one edge radius per whole degree around the image centre; CircleRansac
// fits a circle in polar form, radius(theta) = R + cx cos(theta) + cy sin(theta), to them by
// random three-point samples. The circle centre (cx, cy) is relative to the image centre.

#include <QVector>

#include <random>

struct CircleEdgePoint
{
    double cosA = 0.0;
    double sinA = 0.0;
    double radius = 0.0;
    // On or near the frame border: says only that the circle reaches at least this far.
    bool atBorder = false;
};

struct CircleCandidate
{
    double centreX = 0.0;
    double centreY = 0.0;
    double radius = 0.0;
};

class CircleRansac
{
public:
    // maxCentreOffset2: the largest squared centre offset a sampled candidate may have;
    // halfWidth, halfHeight: the image centre. The generator is seeded with 0.
    CircleRansac(double maxCentreOffset2, double halfWidth, double halfHeight);

    // Resets bestScore and runs up to `iterations` samples; true when an evaluation asked to
    // stop (score above 0.6). The stored circle is left as it is when nothing beats 0.
    bool fit();
    // A candidate from three different inside points; (0, 0, 0) for a singular system (or
    // fewer than three inside points), the circle around the image centre through the first
    // drawn point when the fitted centre is too far out.
    CircleCandidate sample();
    // Scores the candidate against every point and keeps it when it beats bestScore; true
    // when its score exceeds 0.6.
    bool evaluate(const CircleCandidate& candidate);

    QVector<CircleEdgePoint> points;
    double bestScore = 0.0;
    double centreX = 0.0;
    double centreY = 0.0;
    double radius = 0.0;
    int iterations = 500;
    double maxCentreOffset2 = 0.0;
    double halfWidth = 0.0;
    double halfHeight = 0.0;

private:
    std::mt19937 m_random;
};
