#pragma once
// Keyframe records of the timeline animation and the arithmetic on them.
//
// Every keyframe carries the span of the transition that leads to its values (start and end,
// frames when the animation builds it, milliseconds when the project document splits a
// transition) and the transition's easing curve. A keyframe K is interpolated against the
// keyframe P before it: the progress float(frame - start) / float(end - start) goes through the
// easing curve (which clamps it to [0, 1]) and the result t, rounded to float, blends P's
// values (t = 0) into K's (t = 1). Overshooting curves extrapolate.
//
// Rotations are quaternions (w, x, y, z) interpolated by spherical linear interpolation; the
// camera, horizon and orientation keyframes are aligned to their predecessor first so that it
// takes the shorter arc. A crop transition that changes the projection type is played in two
// parts around a switch point fitted by a small least-squares problem (fitTransition).

#include "camera/Camera.h"
#include "colour/ColorHistogram.h"
#include "colour/ColorTrf.h"
#include "document/MaskPoint.h"
#include "document/PanoDef.h"
#include "ZMatrix.h"
#include "camera/ZProjection.h"
#include "camera/ZProjectionParams.h"
#include "ZQuaternion.h"

#include <QEasingCurve>
#include <QMap>
#include <QObject>
#include <QVector>

#include <memory>

class PanoVideoDef;

class PanoAnimation : public QObject
{
    Q_OBJECT

public:
    // Common head of every keyframe type.
    struct Keyframe
    {
        qint64 start = 0;
        qint64 end = 0;
        QEasingCurve curve;   // linear by default

        // Eased progress at the frame, rounded to single precision.
        float progress(qint64 frame) const;
    };

    // Rotation quaternion w, x, y, z; f, k1, k2, k3, offset_x, offset_y, fisheye_radius; the
    // homography row by row (the identity for a camera without one).
    struct CameraValues
    {
        double v[20] = {};
    };

    class CameraKeyframe : public Keyframe
    {
    public:
        void setCameras(const QVector<Camera>& cameras);
        void applyTo(QVector<Camera>& cameras) const;
        void alignTo(const CameraKeyframe& previous);
        void interpolate(qint64 frame, const CameraKeyframe& previous, QVector<Camera>& cameras) const;

        QVector<CameraValues> values;

    private:
        static void write(const CameraValues& values, Camera& camera);
    };

    class HorizonKeyframe : public Keyframe
    {
    public:
        // Normalised quaternion of the matrix.
        void setRotation(const ZMatrix& rotation);
        void alignTo(const HorizonKeyframe& previous);
        void interpolateQuaternion(qint64 frame, const HorizonKeyframe& previous, ZQuaternion& out) const;
        void interpolate(qint64 frame, const HorizonKeyframe& previous, ZMatrix& out) const;
        void quaternion(ZQuaternion& out) const { out = q; }
        void toRotation(ZMatrix& out) const;

        ZQuaternion q = ZQuaternion(1.0, 0.0, 0.0, 0.0);
    };

    class CropKeyframe : public Keyframe
    {
    public:
        // values: the crop window (left, right, top, bottom), then four projection parameters.
        void setCrop(const double values[8], int projectionType);
        // Writes the window and makes the slot hold this keyframe's projection.
        void applyTo(double window[4], std::unique_ptr<ZProjection>& projection) const;
        void interpolate(qint64 frame, const CropKeyframe& previous, double window[4],
                         std::unique_ptr<ZProjection>& projection) const;
        // When the two projection types differ: fits previous.endCrop, next.startCrop and
        // previous.switchPoint so that the change of projection is continuous.
        static void fitTransition(CropKeyframe& previous, CropKeyframe& next);

        double crop[4] = {0.0, 1.0, 0.0, 1.0};
        double parameters[4] = {0.0, 0.0, 0.0, 0.0};
        qint32 projectionType = 0;
        double startCrop[4] = {0.0, 1.0, 0.0, 1.0};   // this projection's window at the switch in
        double endCrop[4] = {0.0, 1.0, 0.0, 1.0};     // this projection's window at the switch out
        double switchPoint = 0.5;                      // eased progress of the switch out

    private:
        void makeProjection(std::unique_ptr<ZProjection>& projection) const;
    };

    // Residuals of the crop-transition fit: the two windows at the switch stay close to their
    // own keyframes' windows and show the same directions on a 5 x 5 grid.
    class CropTransitionResidual
    {
    public:
        static constexpr int ResidualCount = 60;

        CropTransitionResidual(const CropKeyframe& previous, const CropKeyframe& next);
        // parameters[0]: the window in the previous projection, parameters[1]: the window in
        // the next one.
        bool operator()(double const* const* parameters, double* residuals) const;

    private:
        const CropKeyframe& previous;
        const CropKeyframe& next;
        std::unique_ptr<ZProjection> previousProjection;
        std::unique_ptr<ZProjection> nextProjection;
    };

    // Model bits, option bits, then gamma in, gamma out, ln dT, wbR, wbB, oeG, oeR, oeB, v2,
    // v4, v6 and the six gradient values (redX, gradX, blueX, redY, gradY, blueY).
    struct ColorModelValues
    {
        qint32 model = 0;
        qint32 options = 0;
        float f[17] = {};
    };

    class ColorSubKeyframe : public Keyframe
    {
    public:
        // A model whose table is not in use (lutMode 0) contributes neutral values.
        void setValues(const QVector<ColorTrf>& models);
        void applyTo(QVector<ColorTrf>& models) const;
        void interpolate(qint64 frame, const ColorSubKeyframe& previous, QVector<ColorTrf>& models) const;

        QVector<ColorModelValues> values;

    private:
        static void write(const ColorModelValues& values, ColorTrf& model);
    };

    // Range minimum and maximum, the master, red, green and blue level triples, and the
    // exposure scaler.
    class ColorKeyframe : public Keyframe
    {
    public:
        void setHistogram(const ColorHistogram& histogram, float exposureScaler);
        void applyTo(ColorHistogram& histogram, float& exposureScaler) const;
        void interpolate(qint64 frame, const ColorKeyframe& previous, ColorHistogram& histogram,
                         float& exposureScaler) const;

        double values[15] = {};
    };

    class MaskKeyframe : public Keyframe
    {
    public:
        void setPoints(const QVector<MaskPoint>& points) { maskPoints = points; }
        void points(QVector<MaskPoint>& out) const { out = maskPoints; }
        // Lists of the same pictures and kinds move point by point; others switch at t = 0.5.
        void interpolate(qint64 frame, const MaskKeyframe& previous, QVector<MaskPoint>& out) const;

        QVector<MaskPoint> maskPoints;
    };

    // The keyframes of one animated property keyed by start frame (the base state under -1),
    // and the positions of the evaluation: the keyframe left from, the one last written at
    // rest and the one moved to.
    template <class K> struct KeyframeTrack
    {
        QMap<qint64, K> keyframes;
        typename QMap<qint64, K>::iterator from;
        typename QMap<qint64, K>::iterator applied;
        typename QMap<qint64, K>::iterator to;
    };

    // Reads the document once (giving its empty transition lists their defaults) and builds
    // every track and per-frame table; nothing is attached.
    explicit PanoAnimation(PanoVideoDef& document, QObject* parent = nullptr);
    ~PanoAnimation() override;

    // Signature of the rig's relative geometry at the frame, for the first cameraCount cameras:
    // the sum over cameras i >= 1 of i x trace(R_i R_0^T), plus 100 x every rolling-shutter
    // ratio, accumulated in single precision.
    float weightedValueAt(qint64 frame, int cameraCount) const;

    // Attaching ends with a seek, so the targets hold the state of the frame at once. The
    // targets stay the caller's; attaching one form again replaces only the named target.
    void attachPanorama(PanoDef* panorama, qint64 frame);
    void attachProjection(ProjectionParameters* projection, qint64 frame);
    void attachPanoramaAndProjection(PanoDef* panorama, ProjectionParameters* projection, qint64 frame);
    // Positions every track on the frame and writes the whole state.
    void seek(qint64 frame);
    // One frame forward, writing only what changed.
    void nextFrame();

    // The frame of a time of the project: trunc((ms + 1) x fps / 1000).
    static qint64 frameOf(qint64 ms, double fps);

    PanoDef* panorama = nullptr;
    ProjectionParameters* projection = nullptr;
    qint64 frame = 0;
    KeyframeTrack<CameraKeyframe> cameraTrack;
    QVector<double> delayFractions;
    bool resync = false;
    bool directorsCut = false;
    QVector<double> rollingShutterPercentages;
    KeyframeTrack<HorizonKeyframe> horizonTrack;
    KeyframeTrack<HorizonKeyframe> orientationTrack;
    KeyframeTrack<ColorSubKeyframe> colorSubTrack;
    KeyframeTrack<ColorKeyframe> colorTrack;
    KeyframeTrack<MaskKeyframe> maskTrack;
    KeyframeTrack<CropKeyframe> cropTrack;
    QVector<ZQuaternion> stabilizationRotations;
    QMap<qint64, ZQuaternion> rollingShutterRotations;
    QVector<ZQuaternion> cameraRotations;
    ZQuaternion stabilizationRotation = ZQuaternion(1.0, 0.0, 0.0, 0.0);
    ZQuaternion horizonRotation = ZQuaternion(1.0, 0.0, 0.0, 0.0);
    ZQuaternion orientationRotation = ZQuaternion(1.0, 0.0, 0.0, 0.0);

private:
    void apply();

public:
    // Quaternion helpers of the keyframes.
    static ZQuaternion quaternionOf(const ZMatrix& rotation);        // not normalised
    static void rotationOf(const ZQuaternion& q, ZMatrix& rotation);
    static ZQuaternion slerp(const ZQuaternion& p, const ZQuaternion& k, double t);
    static ZQuaternion normalised(const ZQuaternion& q);
    static void align(ZQuaternion& k, const ZQuaternion& p);
};
