#pragma once
// The detection settings of a picture group: how panoramas are detected among its pictures and
// how pairs are validated. Every new group starts from the process-wide record, which the
// kernel start-up creates (StitchingKernel.h). Ten members are stored under "group/" keys; the
// others are filled by whoever makes the group.

#include "camera/Camera.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

class KernelSettingsReader;
class KernelSettingsWriter;
class ZSettingsManager;

// A manual link between pictures: a kind and picture indexes (positions in the order of the
// command's input groups).
struct PictureLink
{
    int kind = 0;
    QList<int> pictures;

    bool operator==(const PictureLink& o) const { return kind == o.kind && pictures == o.pictures; }
    bool operator!=(const PictureLink& o) const { return !(*this == o); }
};

struct GroupDatas
{
    // 2: the group is imported from a PanoTools project; otherwise its panoramas are detected.
    int inputKind = 0;
    // Automatic follow-up tools, a bit set ("group/autoTools").
    int autoTools = 0;
    // The detector derives detection_quality and validation_keys from the pictures
    // ("group/detection_auto").
    bool detection_auto = true;
    int detection_quality = 1;               // "group/detection_quality"
    int extractionMode = 0;
    int detection_templateMode = 0;          // "group/detection_templateMode"
    // Reference project of template mode 2 ("group/detection_linkReference"); empty, not null.
    QString detection_linkReference = QString(QLatin1String(""));
    // Manual picture links handed over by the command thread's manual stacking.
    QList<PictureLink> links;
    int stack_linkMode = 1;                  // "group/stack_linkMode"
    int level_linkMode = 0;                  // "group/level_linkMode"
    int validation_keys = 50;                // "group/validation_keys"
    int ransac_model = -1;                   // "group/ransac_model"; -1 lets the validation choose
    int isolate_allinone = 0;                // "group/isolate_allinone"
    bool pairGeometryFlag = false;
    // Set by whoever creates the group (no settings keys): detect on re-projected detection
    // views, the known camera of each picture by index (a picture beyond the list has none),
    // and how the views are oriented (0, 1 or 2).
    bool warpForDetection = false;
    QVector<Camera> knownCameras;
    int detectionWarpMode = 0;
    // Pair validation keeps the initial matches (when there are not too many pairs).
    bool keepInitialMatches = true;

    // Assigns the whole global record (members without a key too), then reads the ten keys,
    // the member's current value being the default of a key the source lacks.
    void Read(KernelSettingsReader& reader);
    void ReadSettings(ZSettingsManager& settings);
    void ReadHash(const QHash<QString, QVariant>& hash);
    void ReadXmlFile(const QString& path);
    // Stores the ten keys in the order Read reads them.
    void Write(KernelSettingsWriter& writer) const;

    bool operator==(const GroupDatas& other) const;
    bool operator!=(const GroupDatas& other) const { return !(*this == other); }
};

// The process-wide record: made with the defaults by the kernel start-up, or on first use when
// the kernel was not started.
GroupDatas& globalGroupDatas();
