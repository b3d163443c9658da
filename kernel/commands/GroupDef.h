#pragma once
// One picture group of a detection run: its settings record, the panorama settings given to
// every panorama detected from it, its stacks of pictures and what the detection reads and
// writes besides. The panorama finder works for one group definition.

#include "commands/GroupDatas.h"
#include "document/PanoDatas.h"
#include "records/StackDef.h"
#include "StitchingKernel.h"

#include <QList>
#include <QString>

class GroupDef
{
public:
    GroupDef() : datas(globalGroupDatas()), panoDatas(defaultPanoDatas()) {}
    explicit GroupDef(const GroupDatas& settings) : datas(settings), panoDatas(defaultPanoDatas()) {}
    ~GroupDef() { qDeleteAll(stacks); }
    GroupDef(const GroupDef&) = delete;
    GroupDef& operator=(const GroupDef&) = delete;

    GroupDatas datas;
    // Settings of the panoramas detected from the group (the kernel default record at first).
    PanoDatas panoDatas;
    // The group's picture stacks (owned).
    QList<StackDef*> stacks;
    int groupNumber = 0;
    // -2 not detected, -1 detection running, n >= 0 panoramas found by the last detection.
    int detectionState = -2;
    // An imported PanoTools project: the import option (used modulo 4) and the script path.
    int panoToolsOption = 0;
    QString panoToolsProject;
    // When not empty: the folder of the detection report, and of every detected panorama's
    // project and render.
    QString destinationFolder;
};
