/*
 * Runs the panorama detection of one picture group and edits the group's stacks. StartCalculation
 * marks the definition as running and starts the thread, whose run goes through the same Execute
 * that callers may use directly; the finder's progress, log and error messages are relayed to the
 * controller's own listeners. Both threads work on the same definition and finder without a lock,
 * so edits have to wait until a detection has ended. The adding methods ask FindStack first, which
 * keeps a picture already in the group from being stacked again.
 */
#include "commands/Group.h"

#include "KernelDatas.h"
#include "ZException.h"
#include "detection/FindPanorama.h"
#include "document/PanoDefFactory.h"
#include "records/PictureStacks.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr unsigned kStackSize = 1048576;

// Where the controller reports the exceptions that carry no location of their own.
QString catchLocation()
{
    return QStringLiteral("File: \"Group\" Line: 115");
}

// A null stack or a null first picture gives an empty path, so SortStacks places such stacks ahead
// of the others.
QString firstPathOf(const StackDef* stack)
{
    const ImageDef* first = stack ? stack->picture(0) : nullptr;
    return first ? first->FilePath() : QString();
}

bool stackLessThan(const StackDef* a, const StackDef* b)
{
    return firstPathOf(a) < firstPathOf(b);
}

} // namespace

Group::Group(GroupDef* definition) : Group(definition, new FindPanorama(definition, nullptr)) {}

Group::Group(GroupDef* definition, FindPanorama* detector)
    : QThread(nullptr), m_definition(definition), m_detector(detector)
{
    setObjectName(QStringLiteral("Group"));
    setStackSize(kStackSize);
    wire();
}

Group::~Group()
{
    // The wait has to precede the delete because run still calls the finder; the acquire load
    // pairs with the release increment that ends run.
    wait();
    m_runsEnded.load(std::memory_order_acquire);
    delete m_detector;
}

void Group::wire()
{
    ZMessageConnector::connectLog(m_detector->messageConnector(), this, SLOT(_Log(QString,QVariant)));
    ZMessageConnector::forwardError(m_detector->messageConnector(), messageConnector());
    // These are automatic connections: what the finder emits on the detection thread is queued to
    // the thread the controller lives in and needs an event loop there, while under a direct
    // Execute on that thread it arrives at once.
    connect(m_detector, &FindPanorama::ProgressOpen, this, &Group::ProgressOpen);
    connect(m_detector, &FindPanorama::ProgressNextStage, this, &Group::ProgressNextStage);
    connect(m_detector, &FindPanorama::ProgressStep, this, &Group::ProgressStep);
    connect(m_detector, &FindPanorama::ProgressClose, this, &Group::ProgressClose);
    connect(m_detector, &FindPanorama::PanoramaDetected, this, &Group::PanoramaDetected);
}

void Group::Execute(QList<PanoDef*>& panoramas)
{
    const bool done = zRunReporting(
        [&] {
            emit DetectionStart(this);
            const std::vector<PanoDef*> found =
                m_definition->inputKind == 2 ? m_detector->importPanoTools() : m_detector->detectPanoramas();
            // The list is filled before DetectionDone is emitted, so a directly called receiver
            // finds it complete. When the finder throws, nothing has been appended.
            for (PanoDef* pano : found)
                panoramas.append(pano);
            // A state still negative when the finder returns, whether -1 from StartCalculation or
            // -2 from Abort, ends as -2; a count of 0 or more is kept.
            if (m_definition->detectionState < 0)
                m_definition->detectionState = -2;
            emit GroupChanged();
            emit DetectionDone(this);
        },
        messageConnector(), catchLocation());
    // After an error the detection has ended all the same: a state left at -1 would say
    // "running" for good.
    if (!done && m_definition->detectionState < 0) {
        m_definition->detectionState = -2;
        emit GroupChanged();
    }
}

void Group::run()
{
    QList<PanoDef*> panoramas;
    Execute(panoramas);
    m_runsEnded.fetch_add(1, std::memory_order_release);
}

void Group::StartCalculation()
{
    // A second call during a run works as a stop button: it aborts and does not start again.
    if (isRunning()) {
        Abort();
        return;
    }
    // Set before the thread starts, so listeners of GroupChanged already see the group as running
    // and the new thread cannot have its result overwritten by -1.
    m_definition->detectionState = -1;
    emit GroupChanged();
    start(QThread::LowPriority);
}

void Group::Abort()
{
    // Only a request: the thread may go on for a while after this returns, so the state reads -2
    // while isRunning is still true.
    m_definition->detectionState = -2;
    emit GroupChanged();
    m_detector->Abort(true);
}

void Group::_Log(QString text, QVariant)
{
    // The value sent along by the finder is dropped and the group number takes its place.
    messageConnector()->log(text, QVariant(int(m_definition->groupNumber)));
}

void Group::SetDatas(const GroupDatas& datas)
{
    // Assigning through the base type replaces the settings alone; stacks, group number and
    // detection state stay as they are.
    if (m_definition)
        static_cast<GroupDatas&>(*m_definition) = datas;
}

bool Group::HasSeveralPictures() const
{
    const QList<StackDef*>& stacks = m_definition->stacks;
    if (stacks.isEmpty())
        return false;
    if (stacks.size() >= 2)
        return true;
    // Counts list entries, including references whose picture has since been destroyed.
    return stacks.first() && stacks.first()->pictures.size() > 1;
}

StackDef* Group::FindStack(QObject* picture) const
{
    // A reference equals another when both designate the same live picture.
    const ImageDef* wanted = qobject_cast<ImageDef*>(picture);
    // Without this test a null argument would equal the first reference whose picture is gone, and
    // a wrong stack would be returned.
    if (!wanted)
        return nullptr;
    for (StackDef* stack : m_definition->stacks) {
        if (!stack)
            continue;
        for (const QPointer<ImageDef>& reference : stack->pictures)
            if (reference.data() == wanted)
                return stack;
    }
    return nullptr;
}

ImageDef* Group::FindPicture(const QString& path) const
{
    for (const StackDef* stack : m_definition->stacks) {
        if (!stack)
            continue;
        for (const QPointer<ImageDef>& reference : stack->pictures)
            if (reference && reference->FilePath() == path)
                return reference.data();
    }
    return nullptr;
}

void Group::AddPicture(ImageDef* picture)
{
    if (!picture || FindStack(picture))
        return;
    auto* stack = new StackDef(picture);
    m_definition->stacks.append(stack);
    m_definition->detectionState = -2;
    emit Add(stack);
}

void Group::AddPicturesAsStack(const QList<QPointer<ImageDef>>& pictures)
{
    QList<QPointer<ImageDef>> fresh;
    for (const QPointer<ImageDef>& reference : pictures)
        if (reference && !FindStack(reference.data()))
            fresh.append(reference);
    if (fresh.isEmpty())
        return;
    auto* stack = new StackDef(fresh);
    m_definition->stacks.append(stack);
    m_definition->detectionState = -2;
    emit Add(stack);
}

void Group::AddPictures(const QList<ImageDef*>& pictures)
{
    QList<ImageDef*> fresh;
    for (ImageDef* picture : pictures)
        if (picture && !FindStack(picture))
            fresh.append(picture);
    if (fresh.isEmpty())
        return;
    const KernelDatas& settings = globalKernelDatas();
    QList<StackDef*> made;
    createStacks(made, fresh, settings.bracketTimelaps, settings.stackCreationMode, settings.stackForcedDepth);
    for (StackDef* stack : made) {
        m_definition->stacks.append(stack);
        emit Add(stack);
    }
}

void Group::RemovePicture(ImageDef* picture)
{
    StackDef* stack = FindStack(picture);
    if (!stack)
        return;
    stack->pictures.removeAll(QPointer<ImageDef>(picture));
    // The other pictures of the stack leave the group with it. Remove is emitted before the delete
    // so that directly connected receivers can still read the stack; they must not keep the
    // pointer.
    m_definition->stacks.removeAll(stack);
    emit Remove(stack);
    m_definition->detectionState = -2;
    delete stack;
}

void Group::RemoveStack(StackDef* stack)
{
    m_definition->stacks.removeOne(stack);
    emit Remove(stack);
}

void Group::SortStacks()
{
    std::sort(m_definition->stacks.begin(), m_definition->stacks.end(), stackLessThan);
}

bool Group::HasFisheyePictures() const
{
    for (const StackDef* stack : m_definition->stacks) {
        const ImageDef* first = stack ? stack->picture(0) : nullptr;
        if (first && first->LensModel() == 1)
            return true;
    }
    return false;
}

bool Group::MatchesLinkReference() const
{
    if (m_definition->detection_templateMode != 2)
        return true;
    QStringList stored, found;
    // Only the number of stored pictures counts; their names are not compared with the group's.
    FactoryFromAppFile::ReadPictureList(m_definition->detection_linkReference, stored, found);
    return stored.size() == m_definition->stacks.size();
}
