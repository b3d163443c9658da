#pragma once
// The video project document: its rules (PanoVideoDatas) and the keyframed transitions of
// everything that may change along the timeline.
//
// A transition list over time: the first transition carries the initial state of its
// parameter; every later transition moves the parameter from the state of the one before it to
// its own state over its span [start, end] along its easing curve, and the parameter then stays
// there until the next one starts.
//
// Transitions are plain values. Their vectors (cameras, colour models, mask points) and the
// colour sub-transition lists are implicitly shared Qt containers: copies are cheap and a
// change to one copy detaches it first, so it never shows in another copy.

#include "camera/Camera.h"
#include "colour/ColorHistogram.h"
#include "document/PanoDef.h"
#include "project/RmsMatchesCache.h"
#include "camera/ZProjectionParams.h"
#include "ZQuaternion.h"
#include "decode/RigFileInfo.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "colour/ColorTrf.h"
#include "document/MaskPoint.h"
#include "project/PanoVideoDatas.h"
#include "ZMatrix.h"
#include "camera/ZProjection.h"
class CameraPreset;

#include <QDir>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class PanoVideoDef : public PanoVideoDatas
{
public:
    // Type codes of the six transition lists.
    enum TransitionType {
        PARAMETER_CAMERAS = 0,
        PARAMETER_HORIZON = 1,
        PARAMETER_COLORS = 2,
        PARAMETER_MASK = 3,
        PARAMETER_CROP = 4,
        PARAMETER_ORIENTATION = 5,
    };

    // Timing of a transition; a plain value of it also serves as a timing alone.
    class Transition
    {
    public:
        virtual ~Transition() = default;

        qint64 start = 0;      // ms on the timeline
        qint64 end = 0;        // ms; may equal start
        qint32 type = 0;       // QEasingCurve type of the change into this state
        bool editable = true;  // the timeline may move and resize it
    };

    // Lens and orientation of every rig camera, each rotation relative to camera 0.
    class CameraTransition : public Transition
    {
    public:
        // The cameras of the panorama, camera i's rotation replaced by R_i R_0^T.
        template <class Pano> void setFromPano(const Pano& pano) { setFromCameras(pano.cameras); }
        void setFromCameras(const QVector<Camera>& cameras);
        // The cameras at the position between the previous state and this one; unchanged when
        // the previous state holds fewer cameras.
        void interpolateAt(qint64 position, const CameraTransition& previous);

        QVector<Camera> cameras;
    };

    // Rotation of the rig.
    class HorizonTransition : public Transition
    {
    public:
        HorizonTransition();
        // The rotation of the panorama's first camera; the identity without cameras.
        template <class Pano> void setFromPano(const Pano& pano) { setFromCameras(pano.cameras); }
        void setFromCameras(const QVector<Camera>& cameras);
        void interpolateAt(qint64 position, const HorizonTransition& previous);

        ZMatrix R;
    };

    // The director's-cut orientation; set and interpolated like the horizon.
    class OrientationTransition : public HorizonTransition
    {
    };

    // One colour model per picture.
    class ColorSubTransition : public Transition
    {
    public:
        // Unchanged when the previous state holds fewer models.
        void interpolateAt(qint64 position, const ColorSubTransition& previous);

        QVector<ColorTrf> colors;
    };

    template <class T> class TransitionList : public Transition
    {
    public:
        QList<T> transitions;
    };

    // Consecutive colour keyframes with the panorama's levels, exposure scaler and
    // equalisation mode. Its span is that of its sub-transitions, first to last.
    class ColorTransition : public TransitionList<ColorSubTransition>
    {
    public:
        // One default sub-transition.
        ColorTransition();

        // A whole list of sub-transitions (not empty): not editable.
        void setTransitions(const QList<ColorSubTransition>& list);
        // A single sub-transition: editable.
        void setTransition(const ColorSubTransition& sub);

        // The sub-list cut at the position, the levels and the exposure scaler at the position,
        // and equalisation on when either side has it.
        void interpolateAt(qint64 position, const ColorTransition& previous);
        // The sub-transition in force at the position takes its state there; the later ones go.
        void cutSubTransitionsAt(qint64 position, const ColorTransition& previous);
        // Takes the timing's start, end and easing and becomes editable; the first
        // sub-transition starts and the last one ends with it.
        void setTiming(const Transition& timing);

        qint32 eqmode = 0;
        float colorDtScaler = 1.0f;
        ColorHistogram histo;
    };

    class MaskTransition : public Transition
    {
    public:
        template <class Pano> void setFromPano(const Pano& pano) { setMaskPoints(pano.maskPoints); }
        // A shared copy of the points.
        void setMaskPoints(const QVector<MaskPoint>& points);
        void interpolateAt(qint64 position, const MaskTransition& previous);

        QVector<MaskPoint> maskPoints;
    };

    // Crop window (normalised projection plane), projection type and parameters.
    class CropTransition : public Transition
    {
    public:
        template <class Pano> void setFromPano(const Pano& pano)
        {
            setFromCrop(pano.xnMin, pano.xnMax, pano.ynMin, pano.ynMax, projectionOf(pano.projectionObject));
        }
        // The window, the projection's type and its first parameters (at most four; the others
        // keep their values). Without a projection only the window changes.
        void setFromCrop(double xMin, double xMax, double yMin, double yMax, const ZProjection* projection);
        // Across a change of projection the previous projection holds until the fitted switch
        // point and this one takes over through a window showing the same directions.
        void interpolateAt(qint64 position, const CropTransition& previous);

        double xnMin = 0.0;
        double xnMax = 1.0;
        double ynMin = 0.0;
        double ynMax = 1.0;
        double params[4] = {0.0, 0.0, 0.0, 0.0};
        qint32 projectionType = 0;

    private:
        static const ZProjection* projectionOf(const ZProjection* p) { return p; }
        static const ZProjection* projectionOf(const std::unique_ptr<ZProjection>& p) { return p.get(); }
    };
    // ---------------------------------------------------------------------------------------
    // The project document: input videos, timeline, reference panorama, transition lists and
    // the analysis results.

    // One input video as probed, with what the project adds to it.
    struct VideoEntry
    {
        float fps = 0.0f;
        quint64 duration = 0;   // ms
        qint32 width = 0;
        qint32 height = 0;
        qint32 fourCC = 0;
        bool isVexanFile = false;
        bool hasAudio = false;  // as probed; not kept in project files
        qint32 dt = 0;          // ms: the time of this video at time 0 of the timeline
        double rollingShutterPercentage = 0.0;   // sensor read-out time / frame time
        qint32 stereoAssignment = 0;
        VideoStartTimeCode startTimeCode;
        QMap<qint64, ZQuaternion> motion;
        QMap<qint64, double> exposure;
    };

    // The input videos, keyed and ordered by path (case-sensitive), all of one frame rate.
    struct VideoSet
    {
        QMap<QString, VideoEntry> videos;
        // Video whose sound is kept, as its position in the path order; out of range: no sound.
        // The choice is of a clip: a change of the videos keeps that clip wherever it sorts
        // (setVideos, the project reader); new videos without it make it the first one that has
        // sound.
        qint32 audio = 0;
        double fps = 0.0;
        double frameDuration = 0.0;  // ms; 0 when fps is 0
        bool rollingShutterAvailable = false;
        bool rollingShutterCorrection = false;
    };

    struct RmsCurvePoint
    {
        float rms = 0.0f;
        float reference = 0.0f;   // calibration signature of the rms; -1 once invalidated
    };

    // (type code, index) pairs of the transitions an operation changed.
    using ChangeList = QList<QPair<int, int>>;
    // Probe of one input file.
    using VideoProbe = std::function<VideoFileInfo(const QString&)>;

    PanoVideoDef();
    PanoVideoDef(const PanoVideoDef& other);
    PanoVideoDef& operator=(const PanoVideoDef& other);
    ~PanoVideoDef();

    // The probe setVideos uses; an empty function restores the file probe.
    static void setVideoProbe(VideoProbe probe);
    // The reader of the cameras' rig facts that setVideos hands the rig check; while none is
    // set the files' own facts are read (readRigFileInfo).
    static void setRigInfoReader(RigFileInfoReader reader);

    // Replaces the input videos by the files of the list (sorted and cleaned in place).
    // Outcome of setVideos; on SetVideoUnreadable and SetVideoFpsMismatch the document is left
    // as it was.
    enum SetVideoStatus {
        SetVideoDone = 0,         // done, or the same videos
        SetVideoUnreadable = 1,   // a file cannot be read
        SetVideoFpsMismatch = 2,  // the frame rates differ
    };
    // refused, when given, names the file that made the call fail; why, when given, says why it
    // cannot be read (SetVideoUnreadable), or holds frameRatesRefusal's text of the videos
    // (SetVideoFpsMismatch: refused is then the first video whose rate differs from the rate
    // most of them share, else from the first video's).
    SetVideoStatus setVideos(QStringList& paths, QString* refused = nullptr, QString* why = nullptr);
    // Why setVideos refused the videos (a status other than SetVideoDone), in words that name
    // the refused file and the reason, as a project whose videos are refused reports it.
    static QString videosRefusal(SetVideoStatus status, const QString& refused, const QString& why);
    // Why videos of these frame rates (names[i] has rates[i] frames a second) cannot be taken
    // together. When most of them share a rate: the video (or videos) of another rate, with its
    // rate and theirs, "The video '<name>' has 25 fps, not the 30 fps of the other videos".
    // Otherwise "All video files must have the exact same framerates!", a line break and a line
    // for each video, " - <rate> fps for '<name>'" and a line break. A rate that is not whole is
    // written in its three decimals where they hold it (29.97), else as its fraction where one
    // with a denominator up to 1001 is exact (30000/1001), else in the shortest digits that tell
    // it apart (30.000001), so that different rates never read alike. A video of rate 0 (one
    // that cannot be read) is named as such: "The video '<name>' cannot be read", "'<name>'
    // (cannot be read)", " - '<name>' cannot be read". Each name as it is given.
    static QString frameRatesRefusal(const QStringList& names, const QList<double>& rates);
    QStringList getVideoFiles() const;
    QMap<QString, int> getVideoDelays() const;
    void setVideoDelays(const QMap<QString, int>& delays);
    quint64 getVideoDuration(const QString& path) const;
    VideoEntry getSourceVideoFormat() const;
    QList<int> getStereoAssignments() const;
    void setStereoAssignments(const QList<int>& assignments);
    double getStereoInterocularNormalized() const { return stereoInterocularNormalized; }
    void setStereoInterocularNormalized(double v) { stereoInterocularNormalized = v; }
    double getStereoConvergenceDegree() const { return stereoConvergenceDegree; }
    void setStereoConvergenceDegree(double v) { stereoConvergenceDegree = v; }
    int getAudio() const { return videoSet.audio; }
    void setAudio(int audio) { videoSet.audio = audio; }
    double getFps() const { return videoSet.fps; }
    double getFrameDuration() const { return videoSet.frameDuration; }
    bool isHalvoRig() const { return halvoRig; }
    qint64 getPosition() const { return position; }
    void setPosition(qint64 p) { position = p; }
    qint64 getRenderBegin() const { return renderBegin; }
    void setRenderBegin(qint64 v) { renderBegin = v; }
    qint64 getRenderEnd() const { return renderEnd; }
    void setRenderEnd(qint64 v) { renderEnd = v; }
    qint64 getSelectionBegin() const { return selectionBegin; }
    void setSelectionBegin(qint64 v) { selectionBegin = v; }
    qint64 getSelectionEnd() const { return selectionEnd; }
    void setSelectionEnd(qint64 v) { selectionEnd = v; }
    void setStabilizationEnabled(bool enabled) { sigma = enabled ? 30.0 : 0.0; }
    bool isMotionComputed() const;
    bool isStabilizationActive() const { return isMotionComputed() && sigma > 0.0; }
    bool hasRollingShutterPercentage() const;
    bool isOneVideoMode() const;
    bool hasPanorama() const { return !panoDef.pictures.isEmpty(); }
    void setProjectionParameters(const ProjectionParameters& parameters);
    // A new object owned by the caller.
    ProjectionParameters* getProjectionParameters() const;

    // Gives every empty transition list its default transition.
    void ensureDefaultTransitions();

    // Transition editing by type code. Any code outside 1..5 addresses the camera list.
    // The timeline reads these integers.
    enum ConsideredState {
        Considered = 0,
        SmartcutUncompatibility = 1,
        IsocutOnly = 2,
        OneVideoUncompatibility = 3,
    };
    // Whether transitions of the type take effect with the current blending and video mode.
    ConsideredState getConsideredState(unsigned type) const;
    int getTransitionCount(int type) const;
    // The index must be valid.
    const Transition& getTransition(int type, int index) const;
    // The transition in force at the position, or null when the position lies inside it.
    Transition* getTransitionForEdit(int type, qint64 position);
    // A heap copy of the list's element class, owned by the caller.
    Transition* cloneTransition(int type, int index) const;
    // A copy of the state in force at the timing's start, inserted after it; its index.
    int addTransition(int type, const Transition& timing);
    // A copy of the transition (of the list's element class; anything else is ignored) at
    // index 0..count.
    void insertTransition(int type, int index, const Transition* transition);
    // Start, end, easing and the editable flag; colour transitions move their sub-list with it.
    void replaceTransition(int type, int index, const Transition& timing);
    // Nothing for an index out of range.
    void removeTransition(int type, int index);
    // The transition after the index takes its start and the one at the index goes
    // (0 <= index < count - 1).
    void removeState(int type, int index);
    // The transition at the index (1 <= index < count) becomes two, meeting at the position.
    void splitTransition(int type, int index, int position);
    // Projection type id of the crop transition; -1 for an index out of range.
    int getCropTransitionProjection(int index) const;
    QList<ColorTransition>& getColorTransitions() { return colorTransitions; }
    void setColorTransitions(const QList<ColorTransition>& list);
    // Applies the crop and projection (0x10), the horizon (0x20) and the orientation (0x40) of
    // the parameters to the transitions in force at the position; 0 stands for 0x30. Returns
    // the flags of the lists that changed (other bits pass through) and marks the document
    // modified.
    int setProjection(const ProjectionParameters& parameters, qint64 position, int flags,
                      ChangeList* changes = nullptr);

    // Reference panorama exchange. Flags: 0x01 panorama, 0x02 cameras, 0x04 colours, 0x08
    // masks, 0x10 crop, 0x20 horizon, 0x40 orientation, 0x80 links only; 0 stands for 0x7f.
    // Takes the panorama over (it is deleted) and returns the flags of what was taken or
    // changed.
    int setPanoDef(PanoDef* pano, qint64 position, int flags, ChangeList* changes = nullptr);
    // The panorama at the time, owned by the caller; null without pictures. The stabilisation
    // and horizon rotations of the time go to the outputs when given (the horizon not at 0).
    PanoDef* getPanoDefAtFrame(qint64 time, ZQuaternion* stabilization = nullptr,
                               ZQuaternion* horizon = nullptr);
    // The reference panorama with its output size brought up to date.
    PanoDef& getPanoDef();
    void applyCameraPreset(const CameraPreset& preset);

    // Undo snapshots: called on the changed document with the copy taken before the change,
    // trims the copy to the parts the flags name (0: all) plus every list whose length changed,
    // and marks it "inputsReload" or "panoReload".
    void saveSnapshot(PanoVideoDef& snapshot, int flags) const;
    // Brings back the parts the snapshot kept.
    void restoreSnapshot(const PanoVideoDef& snapshot);

    // Analysis results.
    VideoSet& getVideoSet() { return videoSet; }
    void setVideoMotions(const QMap<QString, VideoEntry>& videos);
    void setMotions(double sigma, const QMap<qint64, ZQuaternion>& deltaRotation,
                    const QVector<ZQuaternion>& notStabilizedPart,
                    const QVector<ZQuaternion>& stabilisationRotation);
    void getMotions(double& sigma, QMap<qint64, ZQuaternion>& deltaRotation,
                    QVector<ZQuaternion>& notStabilizedPart,
                    QVector<ZQuaternion>& stabilisationRotation) const;
    void setRmsCurve(const QMap<int, RmsCurvePoint>& curve, const RmsMatchesCache& cache);
    void copyRmsCurve(QMap<int, RmsCurvePoint>& curve, RmsMatchesCache& cache) const;
    // The target's frames inside the source's selection are replaced by the source's points;
    // source points at frames the target lacks are added.
    static void mergeRmsCurveSelection(QMap<int, RmsCurvePoint>& target, const PanoVideoDef& source);

    void setBlendingDatas(const RenderPresetDatas& datas);
    RenderPresetDatas& blendingDatas() { return panoDef; }
    // Scaler of the colour transition in force at the position (not while inside it).
    void setExposureScaler(qint64 position, ChangeList* changes, float scaler);
    float getExposureScaler(qint64 position) const;
    void setRenderSettings(const PanoDatas& datas, const VideoOutputRules& rules, int audio,
                           const QString& outputFile, int outputType, bool frameNumbering);
    void getRenderSettings(PanoDatas& datas, VideoOutputRules& rules, int& audio,
                           QString& outputFile, int& outputType, bool& frameNumbering) const;
    double getDirectorsCutSizeRatio() const;
    // Equirectangular over the whole sphere, the height from the width and the director's cut.
    void updatePanoOutputSize(PanoDef& pano) const;
    // Doubles the height (mode 2) or the width (mode 3) of a stereo output; the project's
    // stereo rules unless useGiven.
    void adjustSizeForStereo(int& width, int& height, bool useGiven, bool stereoEnabled,
                             int stereoMode) const;
    // Rig cameras and rolling shutter.
    // The rig's camera records in video order, rotations relative to the first camera, with
    // the rolling-shutter mode (5 with correction on, else 0) and the picture height as the
    // row count. A video none of whose pictures comes from it contributes nothing.
    QVector<Camera> getRigCameras() const;

    bool isRollingShutterAvailable() const { return videoSet.rollingShutterAvailable; }
    void setRollingShutterCorrection(bool enabled) { videoSet.rollingShutterCorrection = enabled; }
    bool getRollingShutterCorrection() const { return videoSet.rollingShutterCorrection; }
    // The same read-out ratio on every video.
    void setRollingShutterPercentage(double ratio);
    // 0.0 for a file that is not an input video.
    double getRollingShutterPercentage(const QString& videoFile) const;
    // One ratio per video in video order; all 0.0 unless correction is available and on.
    QVector<double> getRollingShutterPercentages() const;
    // Video i takes value i; videos beyond the last value keep theirs.
    void setRollingShutterPercentages(const QVector<double>& ratios);
    // One ratio per picture of the reference panorama, that of the video it comes from (0.0
    // without one); all 0.0 unless correction is available and on.
    QVector<double> getImageRollingShutterPercentages() const;

    // Timeline curves (flat lists) and the queries derived from the analyses.
    QList<double> getMotionCurve() const;
    QList<double> getRmsCurve();
    void invalidateRmsCurve(bool clearMatches);
    QList<double> getDeltaExposureCurves() const;
    QList<int> selectRangeStitchingFrames(int count) const;
    bool isInHorizonTransition() const;
    // Takes the horizon of the reference panorama into the horizon transition in force at the
    // position; false when the document has no horizon transition.
    bool updateHorizonAtPosition();

    // The project file. Saving writes a temporary file next to the target and replaces the
    // target only once everything was written: false, the old file and the modified flag kept,
    // on any error, said by lastSaveError. A project that would not read back as written (a text
    // holding a character XML cannot carry) is not written.
    bool saveProject(const QString& path);
    QString lastSaveError;
    // The project in its file form into an open device; paths relative to the folder. False
    // when a write failed or a name or text holds a character XML cannot carry (lastSaveError).
    bool writeProject(QIODevice& device, const QDir& folder);
    // Reads a project into this (empty) document, the paths of the map replaced by their
    // values: 0 unreadable file, refused videos or a file that is not well-formed XML (see
    // lastLoadError), 1 loaded, 2 loaded with motions of a version before 1.6 cleared, 3
    // pictures of the panorama without record or video, 4 camera or colour records that do not
    // match the panorama's pictures.
    int loadProject(const QString& path, const QMap<QString, QString>& relink = {});
    // Why a load returned 0: the file that cannot be opened, the parser's message with its line
    // and column on bad XML, why a document was refused before parsing (nested too deeply, a
    // character XML cannot carry), or the video that was refused.
    QString lastLoadError;
    // Why the file cannot be loaded as a project whatever it holds: it cannot be opened, it is
    // no XML text (a video given in its place), or it is not well-formed XML; the text
    // lastLoadError would get. Empty for a file that reads as an XML document.
    static QString projectFileProblem(const QString& path);
    // What keeps a load that returned result (not 1) from being used, for its user: the reason
    // lastLoadError gives, or what the result means.
    QString loadRefusal(int result) const;
    // The user's project that a batch queue copy was made of ("sourceProject" of the file's root);
    // an empty text for any other file or one that does not read as XML.
    static QString storedSourceProject(const QString& path);
    // Test hook: every save writes through the device the filter makes of the file.
    using SaveDeviceFilter = std::function<std::unique_ptr<QIODevice>(QIODevice& file)>;
    static void setSaveDeviceFilter(SaveDeviceFilter filter);

    // Output and project file names.
    void setOutputFile(const QString& path);
    QString getOutputFile() const;
    QString getDefaultProjectFile() const;
    QString getProjectBaseName() const;

    // Operations on one transition list (instantiated for the six transition types; the
    // lookup also for colour sub-transitions). Every one makes the list private first.
    // The last transition starting strictly before the position, else the first one.
    template <class T> static typename QList<T>::iterator findTransitionInForce(QList<T>& list, qint64 position);
    template <class T> static int indexInForce(const QList<T>& list, qint64 position);
    // Sets the state in force at the position from the panorama; false and nothing changed when
    // the position lies inside that transition.
    template <class T>
    static bool updateTransitionFromPano(QList<T>& list, qint64 position, const PanoDef& pano,
                                         ChangeList* changes = nullptr);
    static bool applyProjectionToCrop(QList<CropTransition>& list, qint64 position,
                                      const ProjectionParametersHelper& parameters,
                                      ChangeList* changes = nullptr);
    static bool applyOrientation(QList<OrientationTransition>& list, qint64 position,
                                 const ProjectionParametersHelper& parameters,
                                 ChangeList* changes = nullptr);
    static bool applyExposureScaler(QList<ColorTransition>& list, qint64 position,
                                    ChangeList* changes, float scaler);
    // True, and the transition reported, when its state differs from the old one.
    template <class T>
    static bool noteTransitionChange(QList<T>& list, const T& old, typename QList<T>::iterator changed,
                                     ChangeList* changes);
    // The two camera states map sampled picture points to the same directions.
    static bool camerasEquivalent(const CameraTransition& a, const CameraTransition& b);
    // A copy of the state in force at the timing's start, with the timing, inserted after it.
    template <class T> static int addTransitionToList(QList<T>& list, const Transition& timing);
    // Transition index (1 <= index < count) becomes two: up to the position, reaching the
    // state interpolated there, and from the position on.
    template <class T> static void splitTransitionInList(QList<T>& list, int index, int position);

    QMap<qint64, ZQuaternion> deltaRotation_robust;
    QVector<ZQuaternion> rigNotStabilizedPart;
    QVector<ZQuaternion> rigStabilisationRotation;
    QMap<int, RmsCurvePoint> rmsCurve;
    RmsMatchesCache rmsMatchesCache;
    QString outputFile;
    // In a copy of a project made for the batch queue: the absolute path of the user's project
    // it was made of, so that the queue's messages name that one; empty otherwise.
    QString sourceProject;
    VideoSet videoSet;
    qint64 renderBegin = 0;
    qint64 renderEnd = 0;
    qint64 selectionBegin = 0;
    qint64 selectionEnd = 0;
    qint64 position = 0;
    PanoDef panoDef;
    ProjectionParameters projectionParameters;
    QList<CameraTransition> cameraTransitions;
    QList<HorizonTransition> horizonTransitions;
    QList<ColorTransition> colorTransitions;
    QList<MaskTransition> maskTransitions;
    QList<CropTransition> cropTransitions;
    QList<OrientationTransition> orientationTransitions;
    bool halvoRig = false;
    bool modified = false;

private:
    static QString outputSuffix(int type, int line);
    // Probes the files in order into videos and fps: 0, or 1 at the first unreadable file, or 2
    // when the frame rates differ (every file is then probed for its rate, and why holds
    // frameRatesRefusal's text of them; 1 when one after the rate that differs cannot be read).
    static int probeVideos(const QStringList& paths, QMap<QString, VideoEntry>& videos, double& fps,
                           QString* refused = nullptr, QString* why = nullptr);
    // The index of the first rate that differs from the rate most of them share (more than half
    // of them), else from the first rate; -1 when all are the same.
    static int oddFrameRate(const QList<double>& rates);
    // ---------------------------------------------------------------------------------------
};
