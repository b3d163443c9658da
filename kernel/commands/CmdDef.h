#pragma once
// What a command run (Cmd) is to do: the folder to search, the picture lists to stack, the
// project files and PanoTools scripts to load, the plug-ins to call, and the settings every
// group made receives. The grouping values come from the global kernel record when the
// definition is built; the group and panorama settings from the global group and panorama
// records.
//
// The folder, project, picture-list and group setters give the panorama settings back the
// kernel defaults: change the panorama settings (the optimiser options, for example) after them.

#include "commands/GroupDatas.h"
#include "commands/PluginCall.h"
#include "document/PanoDatas.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

struct CmdDatas
{
    // Imposed on the pictures of manual stacking when above 0 (35 mm equivalent focal length).
    float focal35 = -1.0f;
    // Imposed on the pictures of manual stacking unless -1.
    int lensType = -1;
    // Not 0: every group made gets bit 0x100 of its autoTools.
    int autoStart = 0;
    // Grouping rules of the folder search: time gap (seconds) that splits a group, smallest
    // group kept, group size the time split aims at, sub-folders included, landscape and
    // portrait pictures apart, split by focal length, split by camera and lens.
    int minSeparatingDelay = 120;
    int sizeMin = 1;
    int sizeGoal = 20;
    bool recursive = true;
    bool dontMixHV = false;
    bool groupByFocal = false;
    bool groupByCameraLens = false;
    // Handed to every group made from a PanoTools project.
    int panoToolsOption = 0;
    // Picture links handed to the group of manual stacking.
    QList<PictureLink> links;
    // Copied into every group made.
    GroupDatas groupDatas;
    PanoDatas panoDatas;
    QString inputFolder;
    // Picture lists for manual stacking, in order.
    QList<QStringList> inputGroups;
    QStringList panoProjects;
    QStringList panoToolsProjects;
    QList<PluginCall> pluginCalls;
};

// How a set of pictures was shot: directions, lens and the optimiser and render choices that
// follow from them.
struct CaptureLayout
{
    QList<PictureLink> links;
    // One direction per picture, in the unit of the optimiser's positions; rolls may be empty.
    QList<float> yaws, pitches, rolls;
    bool positionsKnown = false;
    float focal35 = 0.0f;
    bool focalKnown = false;
    int lensType = -1;
    float k1 = 0.0f, k2 = 0.0f;
    bool distortionKnown = false;
    bool autoStart = false;
    int stackLinkMode = 1;
    int levelLinkMode = 0;
    bool usePositions = false;
    bool stopAfterLayout = false;
    bool cleanLinks = false;
    int matLGMode = 1, matLGRow = 1, matLGStack = 1;
    bool matLG360 = false;
    double matLGOverlapping = 25.0;
    int rigId = -1;
    // Render settings choice (2, 3, 4 or another value); negative keeps them.
    int outputKind = -1;
    QString outputFolder;
    QString projectName;
    bool keepGroupOrder = false;
};

class CmdDef : public QObject, public CmdDatas
{
    Q_OBJECT
public:
    CmdDef();
    ~CmdDef() override;

    void SetInputFolder(const QString& folder);
    // Appends a panorama project to load.
    void AddInput(const QString& project);
    // One input group per picture path, appended in order; no automatic start.
    void SetInputPictures(const QStringList& pictures);
    // The lists appended to the input groups as they are; no automatic start.
    void SetInputGroups(const QList<QStringList>& groups);
    // Appends a PanoTools script; automatic start and the first optimiser preset, the panorama
    // settings otherwise kept.
    void AddPanoToolsProject(const QString& script, int option);
    void SetPluginCalls(const QList<PluginCall>& calls);

    // Reads a command file: "focal", "k1" and "k2" lines and one "yaw pitch name" line per
    // picture (degrees; the name relative to the file's folder), "#" starting a comment. True;
    // throws ZException when the file cannot be opened or read.
    bool ReadCommandFile(const QString& path);
    void ApplyCaptureLayout(const CaptureLayout& layout);
};
