#pragma once
// One picture group: the ordered picture stacks from which panoramas are detected, the group's
// detection settings (its GroupDatas base), the panorama settings every detected panorama
// receives, its number and its detection state. The command thread makes the definitions; the
// detection controller (Group) and the panorama finder work on them.

#include "commands/GroupDatas.h"
#include "document/PanoDatas.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class StackDef;

class GroupDef : public QObject, public GroupDatas
{
    Q_OBJECT
public:
    // The settings from the process-wide group and panorama records, no stacks, not detected.
    explicit GroupDef(int groupNumber = 0);
    // Destroys the stacks; the pictures they refer to stay.
    ~GroupDef() override;

    GroupDef(const GroupDef&) = delete;
    GroupDef& operator=(const GroupDef&) = delete;

    // HTML help of the placeholders of project names and of destination folders.
    static QString ProjectNameHelpHtml();
    static QString FolderHelpHtml();

    // The settings record of the group (the GroupDatas base) under its own name.
    GroupDatas& datas;

    // Settings given to every panorama detected from this group.
    PanoDatas panoDatas;
    // The group's stacks, owned.
    QList<StackDef*> stacks;
    // Tags the group's log lines.
    int groupNumber = 0;
    // -2 not detected, -1 detection running, n >= 0 panoramas found by the last detection.
    // Atomic: an abort from the owner's thread sets it while the detection thread runs.
    std::atomic<int> detectionState{-2};
    // For a group imported from a PanoTools project: the command's PanoTools value (used modulo
    // 4) and the project path.
    int panoToolsOption = 0;
    QString panoToolsProject = QString(QLatin1String(""));
    // When not empty, the folder settings of every detected panorama.
    QString destinationFolder = QString(QLatin1String(""));
    // Offered to callers that share the definition between threads; the controller and the
    // finder do not take it.
    QMutex lock;
};
