#pragma once
// Options of the panorama optimiser, held by every panorama settings record: which stages run,
// how unknowns are shared, what is already known of the rig, and the clean-up thresholds. The
// record is stored as children of a project's "optim" element, read from the options text of old
// projects, and kept in the settings store under a caller's prefix.

#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <vector>

class ImageDef;
class KernelSettingsReader;
class KernelSettingsWriter;
class StackDef;
class QDomElement;
class QXmlStreamWriter;

class OptimOptions
{
public:
    OptimOptions();
    OptimOptions(const OptimOptions&) = default;
    OptimOptions& operator=(const OptimOptions&) = default;

    // Restores the defaults; the known positions, the matrix links and the hard-link groups are
    // kept.
    void Reset();
    // Selects one of the optimiser's presets 1 to 7 (any other number but 10 gives preset 3; 10
    // changes nothing). The record is reset first, keeping the distortion and offset handling
    // unless the preset sets them; doubleThreshold then doubles the bad-point threshold.
    void ApplyPreset(int preset, bool doubleThreshold);

    // The number of stages and clean-ups a run performs (the error-only run counts as one).
    int EnabledCount() const;
    // True when a run changes the cameras: any of the positioning and optimisation stages.
    bool AnyEnabled() const;
    // One line naming the run's settings and stages, each piece with a leading blank.
    QString Summary() const;
    // Chooses the grouping of the pictures and the sharing of focal, distortion and offset
    // unknowns from what the pictures' EXIF data tells apart. A first stack of several pictures
    // groups by stack; hardlinkRig then shares the rotations within a stack as well.
    void ChooseAutomaticSettings(const QList<ImageDef*>& pictures, const QList<StackDef*>& stacks,
                                 bool hardlinkRig);

    // Keys are the prefix followed by "/oo_" and the option name; reading takes the current
    // values as defaults, so absent keys leave their fields unchanged.
    void ReadSettings(KernelSettingsReader& reader, const QString& prefix);
    void WriteSettings(KernelSettingsWriter& writer, const QString& prefix) const;
    // ReadSettings over the application settings store.
    void ReadSettingsFromStore(const QString& prefix);

    // "positions", "hardlink", "matLGLink" and "options" inside the element open in the stream.
    void WriteXml(QXmlStreamWriter& xml) const;
    // Reads those children of element; absent attributes keep the current values.
    void ReadXml(const QDomElement& element);
    // The "Options" element of an old project as text: one tag per option, or a base64 block
    // of stream data. Throws ZException when the block cannot be decoded.
    void FromOptionsText(const QString& text);
    void FromLegacyStream(const QByteArray& bytes);
    static QString WrapInXmlDocument(const QString& name, const QString& text);

    // Follows a change of the picture numbering: newIndex[old] is the new index of picture old,
    // -1 for a picture taken out. Hard-link groups and the members of the matrix links keep
    // the pictures that stay, renumbered, and lose the others (and any member that names no
    // picture); a group left empty, or a matrix link left with fewer than two members, goes.
    // Given positions, three values per picture, follow their pictures; a list of another
    // length is not per picture and is left alone.
    void RenumberPictures(const std::vector<int>& newIndex);

    bool operator==(const OptimOptions& other) const;
    bool operator!=(const OptimOptions& other) const { return !(*this == other); }

    QVector<int> selectedPictures;
    QVector<int> otherPictures;
    int neighbourRounds = 2;
    bool cam_focalProvided = false;
    QVector<float> cam_focal;
    bool cam_distortionProvided = false;
    float cam_k1 = 0.0f, cam_k2 = 0.0f, cam_k3 = 0.0f;
    bool cam_positionProvided = false;
    QVector<float> cam_positions;   // yaw, pitch, roll per picture
    bool focalFlag = false;
    bool positionFlag = false;
    bool rmsOnly = false;
    bool stopAfterLG = false;
    bool keepOrientation = false;
    double levenbergDampingParameter = 0.01;
    double levenbergDampingFactor = 10.0;
    double huberThreshold = 1.0;
    int temporaryLinksForce = 1;
    bool cleanTemporaryLinks = true;
    bool automaticSettings = true;
    bool automaticSteps = true;
    int groupingCriteria = -1;
    int FocalHandling = -1;
    int DistoHandling = -1;
    int OffsetsHandling = -1;
    int MultipleVPHandling = 0;
    int Rscope = 0;
    int Fscope = 2;
    int Dscope = 2;
    int Oscope = 2;
    int Hscope = 0;
    bool useGO = false;
    bool optLG = false;
    bool gridLG = false;
    bool matrixLG = false;
    bool cleanPoints = false;
    int cbpMode = 0;
    float cbpThreshold = 5.0f;
    int cbpLimit = 50;
    float cbpLinkThreshold = 40.0f;
    bool cleanLinks = false;
    float cleanLinksThreshold = 40.0f;
    float stepGeomAnalysis_threshold = 0.1f;
    bool optFinal1 = false;
    bool optLens1 = false;
    bool optFinal2 = false;
    bool optLens2 = false;
    bool stepGeomAnalysis = false;
    bool calibratedRig = false;
    bool mergeUnknowns = false;
    bool resetPositions = true;     // shown as " Cam" in the options summary
    int matLGMode = 1;
    int matLGRow = 1;
    int matLGStack = 1;
    bool matLG360 = false;
    QVector<QPair<int, QVector<int>>> matLGLink;
    float matLGOverlapping = 25.0f;
    bool geoAnalyse = false;
    int gaMode = 0;
    bool geoDetectPair = false;
    int detectPairFirst = -1;
    int detectPairSecond = -1;
    double detectPairParameters[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool hardlink = false;
    QVector<QVector<int>> hardlinks;
};
