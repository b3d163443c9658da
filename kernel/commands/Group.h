#pragma once
// The detection controller of one picture group: turns a group definition into panorama
// definitions with its own panorama finder, either on its own thread (StartCalculation) or on
// the caller's thread (Execute), and edits the group's stack list.
//
// The detection state lives in the definition (detectionState): -2 not detected (also after
// any edit and after an abort), -1 running, n >= 0 the panoramas found by the last detection.
// The controller takes no lock: the group must not be edited while a detection runs on it.

#include "ZMessageConnector.h"
#include "commands/GroupDef.h"
#include "document/PanoDef.h"
#include "records/StackDef.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>

class FindPanorama;
class ImageDef;

class Group : public QThread, public ZMessageProvider
{
    Q_OBJECT
public:
    // The controller of definition (not owned; it must outlive the controller), with its own
    // finder of the definition.
    explicit Group(GroupDef* definition);
    // The same with the given finder (owned), which must work on definition; lets a caller run
    // the controller on a stand-in of the finder.
    Group(GroupDef* definition, FindPanorama* detector);
    // Waits for a running detection to end (it is not aborted), then destroys the finder.
    ~Group() override;

    GroupDef* definition() const { return m_definition; }
    FindPanorama* detector() const { return m_detector; }

    // One detection (or, for a PanoTools group, one import) on the calling thread; the new
    // definitions are appended to panoramas, after its entries, and become the caller's.
    // Errors are reported through the message connector, never thrown.
    void Execute(QList<PanoDef*>& panoramas);

    // Replaces the definition's settings record by a copy of datas.
    void SetDatas(const GroupDatas& datas);
    // Two or more stacks, or one stack of more than one picture.
    bool HasSeveralPictures() const;
    // The first stack holding the picture (an ImageDef); null when none does.
    StackDef* FindStack(QObject* picture) const;
    // The first live picture whose file path is path (case-sensitive); null when none is.
    ImageDef* FindPicture(const QString& path) const;
    // A one-picture stack for a picture in no stack yet.
    void AddPicture(ImageDef* picture);
    // One stack of the listed pictures that are in no stack yet (nothing when there are none).
    void AddPicturesAsStack(const QList<QPointer<ImageDef>>& pictures);
    // The listed pictures that are in no stack yet, stacked by the automatic stacking rule of
    // the kernel settings; the detection state stays.
    void AddPictures(const QList<ImageDef*>& pictures);
    // Removes the picture's whole stack and destroys it.
    void RemovePicture(ImageDef* picture);
    // Takes the stack out of the list without destroying it (the caller owns it then); Remove
    // is emitted even for a stack of another group.
    void RemoveStack(StackDef* stack);
    // Sorts the stacks by the path of their first picture (code-unit order; not stable).
    void SortStacks();
    // The first picture of some stack has a fisheye lens.
    bool HasFisheyePictures() const;
    // In template mode 2, whether the reference project has as many pictures as the group has
    // stacks (the project reader's errors reach the caller); true in every other mode.
    bool MatchesLinkReference() const;

public slots:
    // Starts a detection on the thread, or aborts the running one.
    void StartCalculation();
    // Marks the group not detected and asks the finder to stop at its next check.
    void Abort();
    // Re-logs a finder line tagged with the group number.
    void _Log(QString text, QVariant value);

signals:
    void ProgressOpen(QString pr, QString title);
    void ProgressNextStage(int mini, int maxi, QString str);
    void ProgressStep();
    void ProgressClose();
    void PanoramaDetected(PanoDef* pano);
    void Add(StackDef* pStackDef);
    void Remove(StackDef* pStackDef);
    void GroupChanged();
    void DetectionStart(Group* pGroup);
    void DetectionDone(Group* pGroup);

protected:
    // Execute into a local list that is dropped; the receivers of PanoramaDetected own the
    // definitions.
    void run() override;

private:
    void wire();

    GroupDef* m_definition = nullptr;
    FindPanorama* m_detector = nullptr;
    // Stored at the end of every threaded run and read after waiting for the thread: orders the
    // run's last use of the finder before its destruction, also for tools that cannot look
    // inside QThread::wait.
    std::atomic<int> m_runsEnded{0};
};
