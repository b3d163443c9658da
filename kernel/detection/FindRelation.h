#pragma once
// Control points between two pictures whose overlap is roughly known: both zones are read at a
// reduced size, keypoints are detected in each (dropping those outside a fisheye circle or on
// transparent pixels), matched in both directions, checked with the pair geometry and thinned
// to about `goal` points. The optimiser runs it per overlapping pair.

#include "detection/FindAlgorithms.h"
#include "FeaturePoint.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

class Camera;
class ImageDef;
class PanoLink;
class ZFeatureMatcher;
class ZImage;

class FindRelation : public QObject, public FindAlgorithms
{
    Q_OBJECT
public:
    FindRelation();

    // Zones in full-size pixels; on success outCount receives the number of control points and
    // outLink the link with picture0 first. Invalid zones, zones under 16 pixels after the
    // reduction and zones without keypoints return without writing either. Virtual so that the
    // optimiser's analysis can run on another matcher.
    virtual void Analyse(ImageDef* picture0, int x0, int y0, int w0, int h0, float threshold, ImageDef* picture1,
                         int x1, int y1, int w1, int h1, int goal, int quality, int model, int* outCount,
                         PanoLink* outLink, const Camera* camera0, const Camera* camera1, bool useCameras);

    // Keeps the keypoints inside the fisheye circle and on pixels that are not transparent.
    FeaturePoint* zoneStats(FeaturePoint* list, const ImageDef* picture, int x, int y, int d, const ZImage& zone);
    // Joins the lists (imageIndex 0 and 1), builds the matcher on them.
    FeaturePoint* prepareMatcher(ZFeatureMatcher& matcher, FeaturePoint* list0, FeaturePoint* list1,
                                 int threadCount, int& count);

    // Size divisor of a quality: 1 -> 2, 2 -> 1, otherwise 4.
    static int divisorFor(int quality);

signals:
    void ProgressOpen(QString pr, QString str);
    void ProgressOpen(QString pr);
    void ProgressNextStage(int mini, int maxi, QString str);
    void ProgressNextStage(int mini, int maxi);
    void ProgressStep();
    void ProgressClose();

public slots:
    void Abort(bool) {}
    void Abort() {}

private:
    void log(const QString& text);
    // The zone of a picture at 1/d size, 8 bits per component.
    void readZone(ImageDef* picture, int x, int y, int w, int h, int d, ZImage& zone);
};
