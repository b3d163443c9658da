#pragma once
// The detection settings of a picture group: how panoramas are detected among its pictures and
// how pairs are validated. Every new group starts from the process-wide record, which the
// kernel start-up creates (StitchingKernel.h).

#include "camera/Camera.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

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
    QString detection_linkReference = QString(QLatin1String(""));  // "group/detection_linkReference"
    // Explicit picture links (template mode 3): {mode, stack indices} each.
    QList<QPair<int, QList<int>>> links;
    int stack_linkMode = 1;                  // "group/stack_linkMode"
    int level_linkMode = 0;                  // "group/level_linkMode"
    int validation_keys = 50;                // "group/validation_keys"
    int ransac_model = -1;                   // "group/ransac_model"; -1 lets the validation choose
    int isolate_allinone = 0;                // "group/isolate_allinone"
    bool pairGeometryFlag = false;
    bool keepInitialMatches = true;
    // Set by whoever creates the group (no settings keys): detect on re-projected detection
    // views, how they are oriented (0, 1 or 2), and the known camera of each picture by index
    // (a picture beyond the list has none).
    bool warpForDetection = false;
    int detectionWarpMode = 0;
    QVector<Camera> knownCameras;

    bool operator==(const GroupDatas& other) const;
    bool operator!=(const GroupDatas& other) const { return !(*this == other); }
};

// The process-wide record: made with the defaults by the kernel start-up, or on first use when
// the kernel was not started.
GroupDatas& globalGroupDatas();
