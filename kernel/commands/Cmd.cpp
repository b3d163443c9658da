/*
 * Runs a command definition step by step: paths are loaded through pictureOf, the pictures are
 * wrapped in stacks, and a group from CreateGroupDef carries them out by signal and in the
 * caller's list. Panorama projects take their own route through a factory and come out as PanoDef
 * objects. The folder search is the one step that cuts its pictures into several candidates, by
 * time first and then by the criteria asked for. The steps share the definition and the abort
 * flag, which they test between units of work; results made before an abort stay in the lists.
 */
#include "commands/Cmd.h"

#include "KernelDatas.h"
#include "ZException.h"
#include "document/PanoDefFactory.h"
#include "document/PanoToolsReader.h"
#include "records/ImageDef.h"
#include "records/PictureStacks.h"
#include "records/StackDef.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPointer>

#include <algorithm>
#include <atomic>

namespace {

// Numbers every group made by a command; commands may run on several threads at once.
std::atomic<unsigned> groupCounter{0};

QString catchLocation()
{
    return ZException::sourceLocation("Cmd", 536);
}

// The return value of fromPath decides, not the pointer: whatever a failed call left in picture is
// ignored, so callers need only test for null.
ImageDef* pictureOf(const QString& path)
{
    ImageDef* picture = nullptr;
    if (!ImageDef::fromPath(path, picture, true))
        return nullptr;
    return picture;
}

// The stacking settings are read from the process-wide kernel settings at the time of the call,
// not from the command definition, so two commands running side by side stack by the same rules.
QList<StackDef*> kernelStacks(const QList<ImageDef*>& pictures)
{
    const KernelDatas& kernel = globalKernelDatas();
    QList<StackDef*> stacks;
    createStacks(stacks, pictures, kernel.bracketTimelaps, kernel.stackCreationMode, kernel.stackForcedDepth);
    return stacks;
}

using PictureGroup = QList<Cmd::PictureTime>;

// Splits each of the first `count` groups by a key: the pictures of the smallest key stay in
// place, those of every further key, in key order, are appended.
template <typename Key, typename KeyOf>
void splitByKey(QList<PictureGroup>& groups, KeyOf keyOf)
{
    // The count is fixed before the loop because groups grows inside it. The appended groups hold
    // a single key already and need no visit.
    const int count = groups.size();
    for (int g = 0; g < count; ++g) {
        QMap<Key, PictureGroup> byKey;
        for (const Cmd::PictureTime& t : groups[g])
            byKey[keyOf(*t.picture)].append(t);
        // A group that is empty or has one key keeps its place and its picture order.
        if (byKey.size() < 2)
            continue;
        // QMap iterates in ascending key order. With two groups, the first having focal lengths
        // 50, 24, 50 and 35, index 0 keeps the 24 picture, index 2 gets the 35 one and index 3
        // both 50 ones in their former order.
        auto it = byKey.cbegin();
        groups[g] = it.value();
        for (++it; it != byKey.cend(); ++it)
            groups.append(it.value());
    }
}

} // namespace

bool Cmd::comparePictureTimes(const PictureTime& a, const PictureTime& b)
{
    if (a.time != b.time)
        return a.time < b.time;
    // Times are whole seconds, so shots of a burst can tie; the name then gives them a fixed
    // order. The comparison is by character, not by number: IMG_10 comes before IMG_9.
    return a.picture->FileName() < b.picture->FileName();
}

Cmd::Cmd(CmdDef* def) : QThread(nullptr), def(def) {}

Cmd::~Cmd() = default;

void Cmd::run()
{
    QVector<GroupDef*> groups;
    QVector<PanoDef*> panos;
    Execute(groups, panos);
}

// The steps share one zRunReporting call, so an exception in one of them also skips those after
// it, while groups and definitions already appended remain. Nothing in this class clears the abort
// flag: once set, it holds for later runs of the same object too.
void Cmd::Execute(QVector<GroupDef*>& groups, QVector<PanoDef*>& panos)
{
    zRunReporting(
        [&] {
            if (!def->inputFolder.isEmpty())
                FindPictures(groups);
            if (!abortRequested && !def->inputGroups.isEmpty())
                ManualStacking(groups);
            if (!abortRequested && !def->panoProjects.isEmpty())
                LoadPanoProject(panos);
            if (!abortRequested && !def->panoToolsProjects.isEmpty())
                LoadPanoToolsProject(groups);
            if (!abortRequested && !def->pluginCalls.isEmpty())
                ApplyPlugins(groups);
        },
        messageConnector(), catchLocation());
    // Reached after an abort or a reported error as well, so receivers can rely on it to end their
    // progress display.
    emit ProgressClose();
}

GroupDef* Cmd::CreateGroupDef()
{
    // fetch_add returns the value before the increment, so the first group gets number 0 and two
    // threads calling at once get different numbers.
    auto* group = new GroupDef(int(groupCounter.fetch_add(1)));
    // The cast limits the assignment to the GroupDatas base; members that GroupDef adds keep what
    // its constructor gave them.
    static_cast<GroupDatas&>(*group) = def->groupDatas;
    group->panoDatas = def->panoDatas;
    // Only this bit is added; with autoStart 0 the copied autoTools stay as the definition has
    // them.
    if (def->autoStart != 0)
        group->autoTools |= 0x100;
    return group;
}

void Cmd::FindPictures(QVector<GroupDef*>& groups)
{
    // A folder that does not exist ends the step quietly, with no group and no message.
    if (!QDir(def->inputFolder).exists())
        return;

    QStringList folders;
    if (def->recursive) {
        emit ProgressOpen(QStringLiteral("1x"), tr("Finding folders"));
        // The number of folders is unknown until the walk is over, so the stage gets a fixed range
        // of 100, filled by the countdown below.
        emit ProgressNextStage(0, 100, tr("Finding folders"));
        // Breadth-first over canonical paths; symbolic links and hidden folders are not followed.
        QStringList queue{QFileInfo(def->inputFolder).canonicalFilePath()};
        int countdown = 100;
        while (!queue.isEmpty()) {
            if (abortRequested)
                return;
            const QString folder = queue.takeFirst();
            folders.append(folder);
            const QFileInfoList children = QDir(folder).entryInfoList(
                QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo& child : children) {
                if (child.fileName() == QLatin1String(".") || child.fileName() == QLatin1String(".."))
                    continue;
                const QString path = child.canonicalFilePath();
                // Canonical paths make two spellings of one folder compare equal, so a folder
                // already listed is not queued again.
                if (!folders.contains(path))
                    queue.append(path);
            }
            // A step is emitted only while fewer folders wait than steps remain, which caps the
            // stage at 100 steps. With 150 folders queued the bar rests until the queue is down to
            // 99; once countdown is 0 no queue size can pass the test.
            if (queue.size() < countdown) {
                emit ProgressStep();
                --countdown;
            }
        }
    } else {
        folders.append(def->inputFolder);
    }

    emit ProgressOpen(QStringLiteral("%1x").arg(folders.size()), tr("Finding pictures"));
    for (const QString& folder : qAsConst(folders)) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        // The pattern asks for a dot in the name, so files without one are not tried. Other files
        // are, and those that do not load as pictures are dropped below.
        const QFileInfoList files =
            dir.entryInfoList(QStringList{QStringLiteral("*.*")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        emit ProgressNextStage(0, files.size(), folder);
        QList<ImageDef*> pictures;
        for (const QFileInfo& file : files) {
            if (abortRequested)
                return;
            if (ImageDef* picture = pictureOf(file.absoluteFilePath())) {
                pictures.append(picture);
                emit ProgressStep();
            }
        }
        if (pictures.isEmpty())
            continue;
        const QList<PictureGroup> split = SplitIntoGroups(pictures, def->sizeGoal, def->minSeparatingDelay,
                                                          def->dontMixHV, def->groupByFocal, def->groupByCameraLens);
        for (const PictureGroup& part : split) {
            // Pictures of a part below the minimum enter no group: with sizeMin 2, a single shot
            // far in time from the others is left out.
            if (part.size() < def->sizeMin)
                continue;
            QList<ImageDef*> members;
            for (const PictureTime& t : part)
                members.append(t.picture);
            GroupDef* group = CreateGroupDef();
            group->stacks = kernelStacks(members);
            emit NewGroupDef(group);
            groups.append(group);
        }
    }
}

// The stages run one after another on the same list and only cut groups, never join them. Null
// pictures are skipped, and no returned group is empty. The orientation, camera and focal stages
// append what they split off at the end, so the result as a whole is not in time order, though
// pictures inside a timed group are.
QList<QList<Cmd::PictureTime>> Cmd::SplitIntoGroups(const QList<ImageDef*>& pictures, int sizeGoal,
                                                    int minSeparatingDelay, bool dontMixHV, bool groupByFocal,
                                                    bool groupByCameraLens)
{
    PictureGroup timed, untimed;
    for (ImageDef* picture : pictures) {
        if (!picture)
            continue;
        const PictureTime t{picture->info.dateTime, picture};
        if (picture->HasExifValues()) {
            timed.append(t);
        } else {
            untimed.append(t);
            messageConnector()->log(QStringLiteral("WARNING: This %1 should have exif").arg(picture->FileName())
                                        + QStringLiteral("\n"),
                                    QVariant(-1));
        }
    }
    // The gaps below are measured between neighbours, which means something only in time order.
    std::stable_sort(timed.begin(), timed.end(), comparePictureTimes);
    // A goal below one picture per group is taken as one: a group is split only while it holds
    // at least two pictures.
    sizeGoal = std::max(1, sizeGoal);

    QList<PictureGroup> groups;
    if (!timed.isEmpty())
        groups.append(timed);

    // Time split: cut the groups above the goal at their largest gap while it exceeds the delay.
    if (timed.size() > sizeGoal) {
        // With goal 2, delay 30 and times 0, 10, 20, 100, 105, the first pass finds the gap of 80
        // at index 2 and cuts into 3 and 2 pictures. The largest is still above 2, so a second
        // pass runs; the best gap in the first part is 10, not above 30, so nothing is cut and the
        // loop ends. A group may thus stay above the goal when its pictures were shot close
        // together. Every further pass needs a cut in the one before, so the loop is finite.
        bool split = true;
        while (split) {
            split = false;
            QList<PictureGroup> next;
            int largest = 0;
            for (const PictureGroup& group : qAsConst(groups)) {
                if (group.size() > sizeGoal) {
                    int at = 0;
                    qint64 gap = group[1].time - group[0].time;
                    for (int k = 1; k + 1 < group.size(); ++k) {
                        const qint64 d = group[k + 1].time - group[k].time;
                        // The strict comparison keeps the earliest of equal gaps.
                        if (d > gap) {
                            gap = d;
                            at = k;
                        }
                    }
                    if (gap > qint64(minSeparatingDelay)) {
                        next.append(group.mid(0, at + 1));
                        next.append(group.mid(at + 1));
                        split = true;
                        largest = std::max({largest, at + 1, int(group.size()) - at - 1});
                        continue;
                    }
                }
                next.append(group);
                largest = std::max(largest, int(group.size()));
            }
            groups = next;
            if (largest <= sizeGoal)
                break;
        }
    }

    // Added after the time split so that their times have no part in it; they keep the input order
    // and form one group.
    if (!untimed.isEmpty())
        groups.append(untimed);

    if (dontMixHV) {
        auto storedPortrait = [](const ImageDef& p) { return p.Width() < p.Height(); };
        // Orientations above 4 are the EXIF ones that turn the picture by a quarter, so the stored
        // sides trade places: 6000 by 4000 with orientation 6 counts as portrait, with orientation
        // 1 as landscape.
        auto portrait = [&](const ImageDef& p) {
            return p.info.orientation > 4 ? p.Width() >= p.Height() : p.Width() < p.Height();
        };
        const int count = groups.size();
        for (int g = 0; g < count; ++g) {
            // This refers into groups, so both halves are filled from it before groups[g] is
            // overwritten or the list grows.
            const PictureGroup& group = groups[g];
            if (group.size() < 2)
                continue;
            // Comparing neighbours is enough: if no neighbours differ, no two pictures do. A
            // difference in orientation alone, such as 1 and 3, also counts, but then the sorting
            // below finds one kind only and the group stays whole.
            bool mixed = false;
            for (int k = 0; k + 1 < group.size() && !mixed; ++k) {
                const ImageDef& a = *group[k].picture;
                const ImageDef& b = *group[k + 1].picture;
                mixed = a.info.orientation != b.info.orientation || storedPortrait(a) != storedPortrait(b);
            }
            if (!mixed)
                continue;
            PictureGroup portraits, landscapes;
            for (const PictureTime& t : group)
                (portrait(*t.picture) ? portraits : landscapes).append(t);
            if (portraits.isEmpty()) {
                groups[g] = landscapes;
            } else {
                groups[g] = portraits;
                if (!landscapes.isEmpty())
                    groups.append(landscapes);
            }
        }
    }
    // The focal split runs on the result of this one, so with both asked for a group ends up with
    // one camera, one lens and one focal length. Focal lengths are compared exactly: 24.0 and 24.1
    // are set apart.
    if (groupByCameraLens)
        splitByKey<QString>(groups, [](const ImageDef& p) { return p.info.maker + p.info.model + p.info.lensId; });
    if (groupByFocal)
        splitByKey<double>(groups, [](const ImageDef& p) { return p.info.focal35mm; });
    return groups;
}

// Makes one group from the input lists, even when no picture could be loaded; only an abort during
// loading leaves without one. Stacks come either from the lists as given or from the kernel's
// stacking rules.
void Cmd::ManualStacking(QVector<GroupDef*>& groups)
{
    QList<QStringList>& inputs = def->inputGroups;
    bool automatic;
    if (!inputs.isEmpty() && !inputs.first().isEmpty() && inputs.first().first() == QLatin1String("manualstacking")) {
        // The marker is taken out of the definition's own list, so that it is neither counted nor
        // opened as a path below.
        inputs.removeFirst();
        automatic = false;
    } else {
        // CmdDef sets mode 3 together with links between pictures; the input lists then stay
        // separate stacks instead of being regrouped.
        automatic = def->groupDatas.detection_templateMode != 3;
    }
    int total = 0;
    for (const QStringList& input : qAsConst(inputs)) {
        total += input.size();
        // One list with two or more paths shows that the stacks were chosen by the caller, which
        // holds for the single ones too: lists a, b+c, d give three stacks, whereas a, b, c may be
        // combined by kernelStacks.
        if (input.size() >= 2)
            automatic = false;
    }

    emit ProgressOpen(QStringLiteral("1x"), tr("Finding pictures"));
    emit ProgressNextStage(0, total, tr("Finding pictures"));
    QList<StackDef*> stacks;
    QList<ImageDef*> all;
    for (const QStringList& input : qAsConst(inputs)) {
        QList<QPointer<ImageDef>> members;
        for (const QString& path : input) {
            ImageDef* picture = pictureOf(path);
            if (!picture)
                continue;
            // A given focal length replaces the picture's own. Other capture data is kept when the
            // picture has EXIF values; otherwise it starts from a default PictureInfo. The crop
            // factor of 1 fits a focal length already stated for 35 mm.
            if (def->focal35 > 0.0f) {
                PictureInfo info = picture->HasExifValues() ? picture->info : PictureInfo();
                info.cropFactor = 1.0;
                info.focal35mm = def->focal35;
                picture->SetInfo(info);
            }
            // A lens type of -1 leaves the picture's own lens model in place.
            if (def->lensType != -1)
                picture->lensModel = def->lensType;
            members.append(picture);
            all.append(picture);
            if (abortRequested) {
                // The stacks made so far belong to no group yet, so they are deleted here.
                qDeleteAll(stacks);
                return;
            }
            emit ProgressStep();
        }
        if (!automatic && !members.isEmpty())
            stacks.append(new StackDef(members));
    }
    // Automatic stacking has to see the pictures of all lists together, so it waits until loading
    // is done.
    if (automatic)
        stacks = kernelStacks(all);

    GroupDef* group = CreateGroupDef();
    group->links = def->links;
    group->stacks = stacks;
    emit NewGroupDef(group);
    groups.append(group);
}

void Cmd::LoadPanoProject(QVector<PanoDef*>& panos)
{
    emit ProgressOpen(QStringLiteral("1x"), tr("Loading panorama project"));
    emit ProgressNextStage(0, def->panoProjects.size(), tr("Loading panorama project"));
    for (const QString& path : qAsConst(def->panoProjects)) {
        if (abortRequested)
            return;
        PanoDefFactory factory(nullptr);
        QStringList stored, found;
        const int result = FactoryFromAppFile::ReadPictureList(path, stored, found);
        // A project whose pictures cannot be listed is reported and skipped, and the others still
        // load; panos can therefore end up shorter than the list of projects.
        if (result == 0) {
            messageConnector()->error(QStringLiteral("Failed loading images. Please check %1").arg(path));
            emit ProgressStep();
            continue;
        }
        // With pictures found only beside the project, the found list holds every picture at
        // the place it was found.
        const bool relocated = result == 2;
        FactoryFromAppFile source(path, relocated ? found : stored, relocated,
                                  PanoDatas::AutoRender | PanoDatas::AutoSave | PanoDatas::AutoClose);
        PanoDef* pano = nullptr;
        if (factory.Create(source, pano) && pano) {
            emit NewPanoDef(pano);
            panos.append(pano);
        }
        emit ProgressStep();
    }
}

void Cmd::LoadPanoToolsProject(QVector<GroupDef*>& groups)
{
    emit ProgressOpen(QStringLiteral("1x"), tr("Loading panotools project"));
    emit ProgressNextStage(0, def->panoToolsProjects.size(), tr("Loading panotools project"));
    PanoToolsReader reader;
    for (const QString& path : qAsConst(def->panoToolsProjects)) {
        if (abortRequested)
            return;
        if (!reader.Read(path)) {
            emit ProgressStep();
            continue;
        }
        // Pictures are collected before the group is created, so the early return below leaves no
        // half-filled group behind. Groups of earlier scripts have been announced and stay valid.
        QList<ImageDef*> pictures;
        for (const PanoToolsImageFile& entry : qAsConst(reader.imageFiles)) {
            ImageDef* picture = pictureOf(entry.filePath);
            if (!picture)
                return;  // a missing picture ends the whole step
            pictures.append(picture);
        }
        GroupDef* group = CreateGroupDef();
        group->inputKind = 2;
        for (ImageDef* picture : qAsConst(pictures))
            group->stacks.append(new StackDef(picture));
        group->panoToolsProject = path;
        group->panoToolsOption = def->panoToolsOption;
        emit NewGroupDef(group);
        groups.append(group);
        emit ProgressStep();
    }
}

// The outputs of the calls are gathered into a single group, which is made and announced even when
// no call gave a picture.
void Cmd::ApplyPlugins(QVector<GroupDef*>& groups)
{
    emit ProgressOpen(QStringLiteral("1x"), tr("Applying plugins"));
    emit ProgressNextStage(0, def->pluginCalls.size(), tr("Applying plugins"));
    QList<ImageDef*> outputs;
    for (const PluginCall& call : qAsConst(def->pluginCalls)) {
        QStringList inputs;
        bool complete = true;
        for (const QString& path : call.files) {
            if (ImageDef* picture = pictureOf(path))
                inputs.append(picture->FilePath());
            else
                complete = false;
        }
        // A call runs only with its full set of inputs; one file that does not load drops the
        // whole call.
        if (!complete)
            continue;
        ZIApplication* host = qobject_cast<ZIApplication*>(QCoreApplication::instance());
        // When the application object is not a ZIApplication, plugin is null, both casts below
        // fail and the call yields nothing.
        QObject* plugin = host ? host->Plugin(call.name).data() : nullptr;
        QString output;
        bool processed = false;
        if (auto* one = qobject_cast<ZIPluginOne2One*>(plugin)) {
            // QDom elements share their data when copied, so the plug-in gets a deep clone and
            // cannot alter the definition's description. The handle from Configure goes to Process
            // and must then be given back to Release.
            const qint64 handle = one->Configure(call.description.cloneNode(true).toElement());
            // A one-to-one plug-in gets the first file only; value(0) gives an empty string
            // instead of failing when the call lists no files.
            one->Process(inputs.value(0), handle, output);
            one->Release(handle);
            processed = true;
        } else if (auto* many = qobject_cast<ZIPluginN2One*>(plugin)) {
            const qint64 handle = many->Configure(call.description.cloneNode(true).toElement());
            many->Process(inputs, handle, output);
            many->Release(handle);
            processed = true;
        }
        if (processed && !output.isEmpty()) {
            if (ImageDef* picture = pictureOf(output))
                outputs.append(picture);
        }
        emit ProgressStep();
    }
    GroupDef* group = CreateGroupDef();
    for (ImageDef* picture : qAsConst(outputs))
        group->stacks.append(new StackDef(picture));
    emit NewGroupDef(group);
    groups.append(group);
}
