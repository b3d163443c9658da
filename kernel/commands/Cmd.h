#pragma once
// The command runner of the panorama kernel: turns a command definition into groups of
// pictures to detect panoramas in (GroupDef) and loaded panorama definitions (PanoDef). Its
// steps, in order, each only when the definition asks for it: the picture search of a folder
// (split into panorama candidates), manual stacking of picture lists, loading of panorama
// projects, loading of PanoTools scripts and image plug-in calls. Every group and definition
// made is announced by its signal and returned to the caller of Execute, who owns it (or, when
// the command runs as a thread, the receivers of the signals).

#include "ZMessageConnector.h"
#include "commands/CmdDef.h"
#include "commands/GroupDef.h"
#include "document/PanoDef.h"

#include <QList>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

class ImageDef;

class Cmd : public QThread, public ZMessageProvider
{
    Q_OBJECT
public:
    // A picture of the folder split with its capture time (seconds, 0 when it has none).
    struct PictureTime
    {
        qint64 time = 0;
        ImageDef* picture = nullptr;
    };
    // Earlier time first; equal times by file name (code-unit order).
    static bool comparePictureTimes(const PictureTime& a, const PictureTime& b);

    // The command of def (not owned; it must outlive every run).
    explicit Cmd(CmdDef* def);
    ~Cmd() override;

    // Runs the steps on the calling thread and appends the groups and definitions made, in the
    // order they were made. Errors are reported through the message connector, never thrown.
    void Execute(QVector<GroupDef*>& groups, QVector<PanoDef*>& panos);

    void FindPictures(QVector<GroupDef*>& groups);
    void ManualStacking(QVector<GroupDef*>& groups);
    void LoadPanoProject(QVector<PanoDef*>& panos);
    void LoadPanoToolsProject(QVector<GroupDef*>& groups);
    void ApplyPlugins(QVector<GroupDef*>& groups);

    // The pictures of one folder split into panorama candidates: pictures with a known focal by
    // time (split at gaps above minSeparatingDelay until no group exceeds sizeGoal), then those
    // without one; then, as asked, apart by orientation, camera and lens, and focal length.
    QList<QList<PictureTime>> SplitIntoGroups(const QList<ImageDef*>& pictures, int sizeGoal, int minSeparatingDelay,
                                              bool dontMixHV, bool groupByFocal, bool groupByCameraLens);
    // A new group numbered by the process-wide counter, with the definition's settings.
    GroupDef* CreateGroupDef();

    // Asks the running steps to stop at their next check.
    void Abort() { abortRequested = true; }

    CmdDef* def = nullptr;
    std::atomic<bool> abortRequested{false};

signals:
    void ProgressOpen(QString pour, QString title);
    void ProgressOpen(QString pour);
    void ProgressClose();
    void ProgressNextStage(int min, int max, QString title);
    void ProgressStep();
    void NewGroupDef(GroupDef* gd);
    void NewPanoDef(PanoDef* pd);

protected:
    // Execute into lists that are dropped; the receivers of the signals own the results.
    void run() override;
};
