// The command runner: the folder search over a made tree, the picture split, manual stacking,
// project, script and plug-in loading, the error reports and the headless command-file run of
// the bundled pier photographs.

#include "commands/Cmd.h"

#include "commands/Group.h"

#include "KernelDatas.h"
#include "StitchingKernel.h"
#include "ZException.h"
#include "records/ImageDef.h"
#include "document/PanoDef.h"
#include "records/StackDef.h"
#include "kernel/tests/document/ProjectFileSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Saves the three global records and restores them on destruction. The copies are made in the
// initialiser list, before the body changes stackCreationMode, so the value from before the test
// is what returns.
struct GlobalsGuard
{
    GlobalsGuard() : kernel(globalKernelDatas()), group(globalGroupDatas()), pano(defaultPanoDatas())
    {
        globalKernelDatas().stackCreationMode = 0;  // one stack per picture
    }
    ~GlobalsGuard()
    {
        globalKernelDatas() = kernel;
        globalGroupDatas() = group;
        defaultPanoDatas() = pano;
    }
    KernelDatas kernel;
    GroupDatas group;
    PanoDatas pano;
};

// The results of one run, deleted with it.
struct Results
{
    ~Results()
    {
        qDeleteAll(groups);
        qDeleteAll(panos);
    }
    QVector<GroupDef*> groups;
    QVector<PanoDef*> panos;
};

// Every signal of a command in order, as text.
struct Trace
{
    explicit Trace(Cmd& cmd)
    {
        // ProgressOpen is overloaded, so the signature has to be named for the connection to
        // compile.
        QObject::connect(&cmd, qOverload<QString, QString>(&Cmd::ProgressOpen), &cmd,
                         [this](QString pour, QString title) { lines << "open " + pour + " " + title; });
        QObject::connect(&cmd, &Cmd::ProgressNextStage, &cmd, [this](int a, int b, QString t) {
            lines << QString("stage %1 %2 %3").arg(a).arg(b).arg(t);
        });
        QObject::connect(&cmd, &Cmd::ProgressStep, &cmd, [this] { lines << "step"; });
        QObject::connect(&cmd, &Cmd::ProgressClose, &cmd, [this] { lines << "close"; });
        QObject::connect(&cmd, &Cmd::NewGroupDef, &cmd, [this](GroupDef*) { lines << "group"; });
        QObject::connect(&cmd, &Cmd::NewPanoDef, &cmd, [this](PanoDef*) { lines << "pano"; });
        // Errors and log entries come from the command's message connector, a separate object, and
        // are kept out of lines.
        QObject::connect(cmd.messageConnector(), &ZMessageConnector::errorMessage, &cmd,
                         [this](QString text) { errors << text; });
        QObject::connect(cmd.messageConnector(), &ZMessageConnector::logMessage, &cmd,
                         [this](QString text, QVariant value) { logs << QString("%1|%2").arg(text, value.toString()); });
    }
    // Counts entries equal to the whole line, so "step" does not match a line beginning with
    // "stage" or "open".
    int count(const QString& line) const { return lines.count(line); }
    QStringList lines, errors, logs;
};

// Makes a plain landscape picture and any missing parent folders. It carries no capture time or
// focal length until exif adds them.
void writeJpeg(const QString& path, int w = 64, int h = 48)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(120, 100, 80));
    ASSERT_TRUE(image.save(path, "JPG"));
}

// exiftool over the files with the given tag assignments.
void exif(const QStringList& files, const QStringList& tags)
{
    QProcess p;
    p.start("exiftool", QStringList{"-q", "-overwrite_original"} + tags + files);
    ASSERT_TRUE(p.waitForFinished(-1));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Builds a time within one hour of a fixed day: 50 gives 10:00:50 and 90 gives 10:01:30. Only the
// differences and ties between pictures matter.
QString exifTime(int seconds)
{
    return QString("-DateTimeOriginal=2020:05:01 10:%1:%2")
        .arg(seconds / 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

// One string per stack, with the names of its pictures joined by a plus sign, so a single
// comparison covers number, order and contents. A picture that was deleted in the meantime shows
// as "-".
QStringList stackPaths(const GroupDef& group)
{
    QStringList paths;
    for (const StackDef* stack : group.stacks) {
        QStringList names;
        for (const QPointer<ImageDef>& p : stack->pictures)
            names << (p ? p->FileName() : QString("-"));
        paths << names.join('+');
    }
    return paths;
}

TEST(Cmd, AnEmptyDefinitionOnlyCloses)
{
    CmdDef def;
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    EXPECT_EQ(trace.lines, QStringList{"close"});
    EXPECT_TRUE(r.groups.isEmpty());
    EXPECT_TRUE(r.panos.isEmpty());

    // The command keeps a pointer to the definition, so a change made after its construction
    // counts in the next run. A folder that does not exist is no error; the run closes as if there
    // were no input.
    def.SetInputFolder("/no/such/folder/anywhere");
    cmd.Execute(r.groups, r.panos);
    EXPECT_EQ(trace.lines, (QStringList{"close", "close"}));
    EXPECT_TRUE(r.groups.isEmpty());
}

TEST(Cmd, GroupsAreNumberedAndStartAutomatically)
{
    GlobalsGuard guard;
    CmdDef def;
    def.groupDatas.validation_keys = 77;
    def.panoDatas.renderWidth = 1234;
    def.autoStart = 1;
    Cmd cmd(&def);
    // Declarators are initialised from left to right, so a is created before b. The numbers are
    // compared with each other, not with a fixed start.
    std::unique_ptr<GroupDef> a(cmd.CreateGroupDef()), b(cmd.CreateGroupDef());
    EXPECT_EQ(b->groupNumber, a->groupNumber + 1);
    EXPECT_EQ(a->validation_keys, 77);
    EXPECT_EQ(a->panoDatas.renderWidth, 1234);
    // Bit 0x100 of autoTools follows autoStart, which is read at each call: group c, made after
    // the change to 0, lacks it.
    EXPECT_EQ(a->autoTools & 0x100, 0x100);
    def.autoStart = 0;
    std::unique_ptr<GroupDef> c(cmd.CreateGroupDef());
    EXPECT_EQ(c->autoTools & 0x100, 0);
}

// ---- The split of a folder's pictures ------------------------------------------------------------

class Split : public ::testing::Test
{
protected:
    // The fixture owns the pictures through unique pointers, so the raw pointers handed out stay
    // valid while the vector grows. The time is in seconds, and timed = false stands for a picture
    // without EXIF values.
    ImageDef* picture(const QString& name, qint64 time, bool timed = true)
    {
        pictures.push_back(std::make_unique<ImageDef>());
        ImageDef* p = pictures.back().get();
        p->filePath = "/f/" + name;
        p->hasExifValues = timed;
        p->info.dateTime = time;
        p->width = 40;
        p->height = 30;
        return p;
    }
    static QList<int> sizes(const QList<QList<Cmd::PictureTime>>& groups)
    {
        QList<int> out;
        for (const auto& g : groups)
            out << g.size();
        return out;
    }
    static QStringList names(const QList<Cmd::PictureTime>& group)
    {
        QStringList out;
        for (const auto& t : group)
            out << t.picture->FileName();
        return out;
    }

    std::vector<std::unique_ptr<ImageDef>> pictures;
    CmdDef def;
    Cmd cmd{&def};
};

TEST_F(Split, ByTimeGaps)
{
    QList<ImageDef*> list;
    // Given out of order, since the split has to sort first. In order the times are 0, 10, 200,
    // 210 and 220, with gaps of 10, 190, 10 and 10.
    for (int t : {220, 0, 200, 10, 210})
        list << picture(QString("t%1.jpg").arg(t), t);
    struct Case { int goal, delay; QList<int> sizes; };
    // Goal 2, delay 5: the gap of 190 gives 2 and 3 pictures, and the three are above the goal, so
    // the first of their two equal gaps cuts off t200. With delay 30 a gap of 10 is too small to
    // cut. With goal 5 the whole set already fits, and with delay 500 no gap is large enough.
    for (const Case& c : {Case{2, 5, {2, 1, 2}}, Case{2, 30, {2, 3}}, Case{5, 1, {5}}, Case{4, 500, {5}}}) {
        const auto groups = cmd.SplitIntoGroups(list, c.goal, c.delay, false, false, false);
        EXPECT_EQ(sizes(groups), c.sizes) << c.goal << " " << c.delay;
    }
    const auto groups = cmd.SplitIntoGroups(list, 2, 5, false, false, false);
    EXPECT_EQ(names(groups[0]), (QStringList{"t0.jpg", "t10.jpg"}));
    EXPECT_EQ(names(groups[1]), (QStringList{"t200.jpg"}));
}

// A size goal of 0 or below ("groups/sizeGoal") is taken as 1: every gap above the delay
// splits, down to one-picture groups, which are not split further.
TEST_F(Split, SizeGoalBelowOneIsOne)
{
    QList<ImageDef*> list;
    for (int t : {220, 0, 200, 10, 210})
        list << picture(QString("t%1.jpg").arg(t), t);
    for (int goal : {1, 0, -3}) {
        EXPECT_EQ(sizes(cmd.SplitIntoGroups(list, goal, 5, false, false, false)), (QList<int>{1, 1, 1, 1, 1})) << goal;
        // The delay still limits the splitting: gaps of 10 are not above 15, so three pictures
        // stay together although the goal is 1.
        EXPECT_EQ(sizes(cmd.SplitIntoGroups(list, goal, 15, false, false, false)), (QList<int>{2, 3})) << goal;
    }
}

TEST_F(Split, TiesByNameFullTimesAndUntimedLast)
{
    QSignalSpy logs(cmd.messageConnector(), &ZMessageConnector::logMessage);
    // 2208988800 is above 2147483647, so a time kept in a signed 32-bit number would turn negative
    // and move late.jpg to the front.
    const qint64 y2030 = 1893456000, y2040 = 2208988800;  // beyond 32 bits
    QList<ImageDef*> list{picture("b.jpg", 5), picture("none.jpg", 0, false), picture("a.jpg", 5),
                          picture("late.jpg", y2040), picture("B.jpg", 5), picture("early.jpg", y2030)};
    const auto groups = cmd.SplitIntoGroups(list, 20, 120, false, false, false);
    ASSERT_EQ(groups.size(), 2);
    // Equal times are ordered by name with case observed, so "B" comes before "a". Five pictures
    // are below the goal of 20, so the group stays whole despite gaps of decades.
    EXPECT_EQ(names(groups[0]), (QStringList{"B.jpg", "a.jpg", "b.jpg", "early.jpg", "late.jpg"}));
    EXPECT_EQ(names(groups[1]), QStringList{"none.jpg"});
    // Counted before the second split, which runs over the untimed picture again.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0][0].toString(), "WARNING: This none.jpg should have exif\n");
    EXPECT_EQ(logs[0][1].toInt(), -1);
    // Split at the gap before 2030, 2040 after it; the equal times stay together.
    const auto split = cmd.SplitIntoGroups(list, 2, 120, false, false, false);
    // Three pictures exceed the goal of 2, but the gaps between them are 0 and so not above the
    // delay. The two late ones meet the goal, so the ten years between them do not cut.
    EXPECT_EQ(sizes(split), (QList<int>{3, 2, 1}));
    EXPECT_EQ(names(split[1]), (QStringList{"early.jpg", "late.jpg"}));
}

TEST_F(Split, PortraitLandscapeCameraAndFocal)
{
    ImageDef* land = picture("1.jpg", 1);
    ImageDef* tall = picture("2.jpg", 2);
    tall->width = 30;
    tall->height = 40;
    ImageDef* turned = picture("3.jpg", 3);  // stored landscape, shown portrait
    // Orientation 6 turns the picture by a quarter, so its stored 40 x 30 counts as 30 x 40.
    turned->info.orientation = 6;
    ImageDef* land2 = picture("4.jpg", 4);
    const QList<ImageDef*> list{land, tall, turned, land2};
    // The last three arguments select the split by portrait and landscape, by focal length and by
    // camera, in this order. Portrait pictures come first, and the time order holds inside each
    // group.
    const auto hv = cmd.SplitIntoGroups(list, 20, 120, true, false, false);
    ASSERT_EQ(hv.size(), 2);
    EXPECT_EQ(names(hv[0]), (QStringList{"2.jpg", "3.jpg"}));
    EXPECT_EQ(names(hv[1]), (QStringList{"1.jpg", "4.jpg"}));
    // Without the flag, one group.
    EXPECT_EQ(cmd.SplitIntoGroups(list, 20, 120, false, false, false).size(), 1);

    land->info.maker = "Zed";
    tall->info.maker = "Acme";
    tall->info.model = "One";
    turned->info.maker = "Acme";
    turned->info.model = "One";
    land2->info.maker = "Acme";
    land2->info.lensId = "L";
    // The key joins maker, model and lens, and the groups follow its alphabetical order, not the
    // capture times: the picture taken first ends up in the last group.
    const auto byCamera = cmd.SplitIntoGroups(list, 20, 120, false, false, true);
    ASSERT_EQ(byCamera.size(), 3);
    EXPECT_EQ(names(byCamera[0]), QStringList{"4.jpg"});           // "AcmeL"
    EXPECT_EQ(names(byCamera[1]), (QStringList{"2.jpg", "3.jpg"}));  // "AcmeOne"
    EXPECT_EQ(names(byCamera[2]), QStringList{"1.jpg"});           // "Zed"

    land->info.focal35mm = 50;
    tall->info.focal35mm = 24;
    turned->info.focal35mm = 50;
    land2->info.focal35mm = 24;
    // The makers still differ here but are ignored, as the camera flag is off. The shorter focal
    // length comes first.
    const auto byFocal = cmd.SplitIntoGroups(list, 20, 120, false, true, false);
    ASSERT_EQ(byFocal.size(), 2);
    EXPECT_EQ(names(byFocal[0]), (QStringList{"2.jpg", "4.jpg"}));
    EXPECT_EQ(names(byFocal[1]), (QStringList{"1.jpg", "3.jpg"}));
}

// ---- The folder search ----------------------------------------------------------------------------

TEST(CmdFolders, BreadthFirstTreeWithoutLinksOrHiddenFolders)
{
    GlobalsGuard guard;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The search reports resolved paths, while the temporary folder may itself lie behind a link.
    // Without this the expected names could differ from the reported ones.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    // 10 folders of 11 sub-folders each under the root: 121 folders; names in mixed case.
    QStringList expected{root};
    QStringList second;
    for (int i = 0; i < 10; ++i) {
        // Alternates d0, D1, d2, D3 and so on. An order that observes case would put all the
        // capital names first and fail the comparison.
        const QString top = root + QString(i % 2 ? "/D%1" : "/d%1").arg(i);
        expected << top;
        for (int j = 0; j < 11; ++j)
            second << top + QString("/e%1").arg(j, 2, 10, QChar('0'));
    }
    // The second level is appended only after the whole first level, which is the breadth-first
    // order; depth first would put d0/e00 right behind d0.
    expected += second;
    for (const QString& folder : expected)
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(root + "/.hidden"));
    writeJpeg(root + "/.hidden/h.jpg");
    // A link back to the root: a search that followed it would visit the same tree again and
    // again.
    ASSERT_TRUE(QFile::link(root, root + "/loop"));
    projecttest::writeText(root + "/notes.txt", "not a picture");
    const QString shots = root + "/d4";
    QStringList timed;
    for (int k = 0; k < 3; ++k) {
        timed << shots + QString("/s%1.jpg").arg(k);
        writeJpeg(timed.last());
    }
    // All three get the same time, so their order comes from the names. The focal length keeps
    // them from being warned about.
    exif(timed, {"-FocalLengthIn35mmFormat=28", exifTime(30)});
    const QString plain = root + "/D5/e03";
    // Written in reverse, so the order found later cannot be the order of creation.
    writeJpeg(plain + "/p1.jpg");
    writeJpeg(plain + "/p0.jpg");

    CmdDef def;
    def.SetInputFolder(dir.path());
    def.recursive = true;
    // Lets even the group of two pictures through; the next test shows a minimum that is not
    // reached.
    def.sizeMin = 1;
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    EXPECT_TRUE(trace.errors.isEmpty()) << trace.errors.join("\n").toStdString();

    // The folder stage: at most 100 steps.
    const int folderStage = trace.lines.indexOf("stage 0 100 Finding folders");
    const int pictureStage = trace.lines.indexOf("open 121x Finding pictures");
    ASSERT_GE(folderStage, 0);
    ASSERT_GT(pictureStage, folderStage);
    // Only the steps between the two stages belong to the folder search. There are 121 folders, so
    // one step per folder would break the limit.
    const int folderSteps = trace.lines.mid(folderStage, pictureStage - folderStage).count("step");
    EXPECT_LE(folderSteps, 100);
    EXPECT_GT(folderSteps, 0);
    // Every folder once, breadth-first, case-ignoring name order; no link, no hidden folder.
    QStringList visited;
    // Takes everything from the fourth field on, so a path containing blanks stays whole.
    for (const QString& line : trace.lines)
        if (line.startsWith("stage 0 ") && !line.endsWith("Finding folders"))
            visited << line.section(' ', 3);
    EXPECT_EQ(visited, expected);
    // One step per picture (not for notes.txt), one warning per picture without focal.
    EXPECT_EQ(trace.lines.mid(pictureStage).count("step"), 5);
    EXPECT_EQ(trace.logs, (QStringList{"WARNING: This p0.jpg should have exif\n|-1",
                                       "WARNING: This p1.jpg should have exif\n|-1"}));
    ASSERT_EQ(r.groups.size(), 2);
    EXPECT_EQ(stackPaths(*r.groups[0]), (QStringList{"s0.jpg", "s1.jpg", "s2.jpg"}));
    EXPECT_EQ(stackPaths(*r.groups[1]), (QStringList{"p0.jpg", "p1.jpg"}));
    // Each group announced before it was returned.
    EXPECT_EQ(trace.count("group"), 2);
    EXPECT_EQ(trace.lines.last(), "close");
}

TEST(CmdFolders, SmallGroupsAreDropped)
{
    GlobalsGuard guard;
    QTemporaryDir dir;
    for (int k = 0; k < 5; ++k)
        projecttest::writePicture(dir.filePath(QString("p%1.png").arg(k)));
    CmdDef def;
    def.SetInputFolder(dir.path());
    def.recursive = false;
    // One more than there are pictures. The group is dropped without an error, but the warnings
    // and steps for its pictures have been given by then.
    def.sizeMin = 6;
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    EXPECT_TRUE(r.groups.isEmpty());
    EXPECT_EQ(trace.logs.size(), 5);
    // The picture stage is the first thing announced: without recursion there is no folder stage
    // before it.
    EXPECT_EQ(trace.lines.first(), "open 1x Finding pictures");
    EXPECT_EQ(trace.count("step"), 5);
}

// ---- Manual stacking -------------------------------------------------------------------------------

class Manual : public ::testing::Test
{
protected:
    QString png(const QString& name) { return projecttest::writePicture(dir.filePath(name)); }
    GlobalsGuard guard;
    QTemporaryDir dir;
};

TEST_F(Manual, MarkerGroupMakesOneStackPerGroup)
{
    CmdDef def;
    // A first group holding just this word is a switch and no picture. Execute takes it out of the
    // definition, so the links, which count pictures from 0, fit the groups that remain, and the
    // stage total is 2 and not 3.
    def.SetInputGroups({{"manualstacking"}, {png("a.png")}, {png("b.png")}});
    def.links = {{0, {0, 1}}};
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    ASSERT_EQ(r.groups.size(), 1);
    EXPECT_EQ(def.inputGroups.size(), 2);  // the marker is gone
    EXPECT_EQ(stackPaths(*r.groups[0]), (QStringList{"a.png", "b.png"}));
    EXPECT_EQ(r.groups[0]->links, def.links);
    EXPECT_EQ(trace.lines, (QStringList{"open 1x Finding pictures", "stage 0 2 Finding pictures", "step", "step",
                                        "group", "close"}));

    // A second run stacks automatically (the kernel rule: one stack per picture here).
    globalKernelDatas().stackCreationMode = 2;
    globalKernelDatas().stackForcedDepth = 2;
    Results again;
    cmd.Execute(again.groups, again.panos);
    ASSERT_EQ(again.groups.size(), 1);
    EXPECT_EQ(stackPaths(*again.groups[0]), QStringList{"a.png+b.png"});
}

// A command file line naming its own folder ("0 0 .") gives a path that is a folder: it is no
// picture, and no picture reader is handed it.
TEST_F(Manual, FoldersAreNoPictures)
{
    projecttest::writeText(dir.filePath("folder.txt"), "0 0 .  # the folder itself\n0 0 a.png\n");
    png("a.png");
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub.jpg"));
    CmdDef def;
    // The reader accepts the folder line as an entry, which is why three groups are counted below.
    // The folders are sorted out when the command runs.
    ASSERT_TRUE(def.ReadCommandFile(dir.filePath("folder.txt")));
    def.inputGroups.append(QStringList{dir.filePath("sub.jpg")});
    ASSERT_EQ(def.inputGroups.size(), 3);
    Cmd cmd(&def);
    Results r;
    cmd.Execute(r.groups, r.panos);
    ASSERT_EQ(r.groups.size(), 1);
    EXPECT_EQ(stackPaths(*r.groups[0]), QStringList{"a.png"});
    ImageDef* picture = nullptr;
    // Tried with both values of the last argument: the call fails and leaves the pointer as it
    // was.
    EXPECT_FALSE(ImageDef::fromPath(dir.path(), picture, true));
    EXPECT_FALSE(ImageDef::fromPath(dir.filePath("sub.jpg"), picture, false));
    EXPECT_EQ(picture, nullptr);
}

TEST_F(Manual, AGroupOfTwoTurnsAutomaticStackingOff)
{
    // Forces stacks of three, so the expected stacks of one, two and one can come only from the
    // groups as given.
    globalKernelDatas().stackCreationMode = 2;
    globalKernelDatas().stackForcedDepth = 3;
    CmdDef def;
    def.SetInputGroups({{png("a.png")}, {png("b.png"), png("c.png")}, {png("d.png")}, {dir.filePath("gone.png")}});
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    ASSERT_EQ(r.groups.size(), 1);
    EXPECT_EQ(stackPaths(*r.groups[0]), (QStringList{"a.png", "b.png+c.png", "d.png"}));
    // A step per picture found; the total counts every entry.
    EXPECT_EQ(trace.lines[1], "stage 0 5 Finding pictures");
    EXPECT_EQ(trace.count("step"), 4);

    // Template mode 3 turns it off too.
    CmdDef three;
    // Both groups hold a single picture, so only the template mode can have turned automatic
    // stacking off here.
    three.SetInputGroups({{png("e.png")}, {png("f.png")}});
    three.groupDatas.detection_templateMode = 3;
    Cmd cmd3(&three);
    Results r3;
    cmd3.Execute(r3.groups, r3.panos);
    EXPECT_EQ(stackPaths(*r3.groups[0]), (QStringList{"e.png", "f.png"}));
}

TEST_F(Manual, ImposedFocalAndLens)
{
    CmdDef def;
    def.SetInputGroups({{png("a.png")}, {png("b.png")}});
    // The PNG files carry no EXIF values. The imposed focal length stands in for them, and the
    // pictures then count as having such values, with a crop factor of 1.
    def.focal35 = 20.0f;
    def.lensType = 1;
    Cmd cmd(&def);
    Results r;
    cmd.Execute(r.groups, r.panos);
    ASSERT_EQ(r.groups.size(), 1);
    ASSERT_EQ(r.groups[0]->stacks.size(), 2);
    for (const StackDef* stack : r.groups[0]->stacks) {
        const ImageDef* p = stack->picture(0);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->HasExifValues());
        EXPECT_EQ(p->info.focal35mm, 20.0);
        EXPECT_EQ(p->info.cropFactor, 1.0);
        EXPECT_EQ(p->lensModel, 1);
    }
}

TEST_F(Manual, CaptureLayoutReordersByTime)
{
    QStringList shots;
    for (int k = 0; k < 3; ++k) {
        shots << dir.filePath(QString("c%1.jpg").arg(k));
        writeJpeg(shots.last());
    }
    exif({shots[0]}, {"-FocalLengthIn35mmFormat=28", exifTime(50)});
    exif({shots[1]}, {"-FocalLengthIn35mmFormat=28", exifTime(10)});
    exif({shots[2]}, {"-FocalLengthIn35mmFormat=28", exifTime(30)});
    // A default layout does not keep the group order, so the groups are sorted by time: 10, 30 and
    // 50 seconds give c1, c2, c0.
    CaptureLayout layout;
    CmdDef def;
    def.SetInputGroups({{shots[0]}, {shots[1]}, {shots[2]}});
    def.ApplyCaptureLayout(layout);
    EXPECT_EQ(def.inputGroups, (QList<QStringList>{{shots[1]}, {shots[2]}, {shots[0]}}));

    // Two equal times, or a picture without focal: the order stays.
    const QString same = dir.filePath("same.jpg");
    writeJpeg(same);
    exif({same}, {"-FocalLengthIn35mmFormat=28", exifTime(10)});
    CmdDef equal;
    // Sorting would move the first picture, taken at 50 seconds, to the end, so finding it in
    // front shows that nothing was moved.
    equal.SetInputGroups({{shots[0]}, {same}, {shots[1]}});
    equal.ApplyCaptureLayout(layout);
    EXPECT_EQ(equal.inputGroups, (QList<QStringList>{{shots[0]}, {same}, {shots[1]}}));
    CmdDef untimed;
    untimed.SetInputGroups({{shots[0]}, {png("flat.png")}, {shots[1]}});
    untimed.ApplyCaptureLayout(layout);
    // The first entry is enough: sorted by time it would be shots[1], taken at 10 seconds.
    EXPECT_EQ(untimed.inputGroups.first(), QStringList{shots[0]});
}

// ---- Projects, scripts and plug-ins ----------------------------------------------------------------

class Loading : public ::testing::Test
{
protected:
    // A saved project of two pictures in folder.
    QString project(const QString& folder, const QString& name)
    {
        const QString a = projecttest::writePicture(folder + "/" + name + "-a.png");
        const QString b = projecttest::writePicture(folder + "/" + name + "-b.png");
        auto pano = std::make_unique<PanoDef>(0);
        pano->pictures = {projecttest::registered(a), projecttest::registered(b)};
        pano->cameras.resize(2);
        const QString path = folder + "/" + name + ".pano";
        EXPECT_TRUE(pano->Save(path, false));
        // Empties the list before the PanoDef is destroyed at the end of the function, so its
        // destructor finds no pictures.
        pano->pictures.clear();
        return path;
    }
    GlobalsGuard guard;
    QTemporaryDir dir;
};

TEST_F(Loading, ProjectsInOrderAndMissingPictures)
{
    const QString first = project(dir.path(), "one");
    const QString second = project(dir.path(), "two");
    const QString broken = project(dir.path() + "/b", "three");
    // Removed only after saving, so the project file itself is readable and just one of its
    // pictures is missing.
    QFile::remove(dir.path() + "/b/three-b.png");
    CmdDef def;
    def.AddInput(first);
    def.AddInput(broken);
    def.AddInput(second);
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    ASSERT_EQ(r.panos.size(), 2);
    EXPECT_EQ(r.panos[0]->pictures[0]->FileName(), "one-a.png");
    EXPECT_EQ(r.panos[1]->pictures[1]->FileName(), "two-b.png");
    EXPECT_EQ(r.panos[0]->autoSteps, 44);
    EXPECT_EQ(trace.errors, QStringList{"Failed loading images. Please check " + broken});
    // The broken project in the middle gives a step but no panorama, and the run goes on. The
    // first "pano" comes before its step, and the two steps in a row are those of the first and
    // the broken project.
    EXPECT_EQ(trace.lines, (QStringList{"open 1x Loading panorama project", "stage 0 3 Loading panorama project",
                                        "pano", "step", "step", "pano", "step", "close"}));
}

TEST_F(Loading, ARelocatedProject)
{
    const QString path = project(dir.path() + "/old", "moved");
    QDir().mkpath(dir.path() + "/new");
    const QString target = dir.path() + "/new/moved.pano";
    ASSERT_TRUE(QFile::copy(path, target));
    // Moved and not copied, so the paths saved in the project lead nowhere and the pictures can be
    // found only beside the project file.
    for (const char* name : {"moved-a.png", "moved-b.png"})
        ASSERT_TRUE(QFile::rename(dir.path() + "/old/" + name, dir.path() + "/new/" + name));
    CmdDef def;
    def.AddInput(target);
    Cmd cmd(&def);
    Results r;
    cmd.Execute(r.groups, r.panos);
    ASSERT_EQ(r.panos.size(), 1);
    ASSERT_EQ(r.panos[0]->pictures.size(), 2);
    EXPECT_EQ(r.panos[0]->pictures[0]->FilePath(), dir.path() + "/new/moved-a.png");
    EXPECT_EQ(r.panos[0]->pictures[1]->FilePath(), dir.path() + "/new/moved-b.png");
}

TEST_F(Loading, AnUnopenableProjectEndsTheRun)
{
    CmdDef def;
    // A project file that cannot be opened raises an exception, which ends the whole run: neither
    // the good project nor the script behind it is loaded. A missing picture, by contrast, costs
    // just the one project. The exception is reported once, and the closing signal still comes.
    def.AddInput(dir.filePath("none.pano"));
    def.AddInput(project(dir.path(), "later"));
    def.AddPanoToolsProject(QStringLiteral(SAMPLE_DATA_DIR) + "/photos/pier/pier.pto", 0);
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    EXPECT_TRUE(r.panos.isEmpty());
    EXPECT_TRUE(r.groups.isEmpty());
    ASSERT_EQ(trace.errors.size(), 1);
    EXPECT_TRUE(trace.errors[0].startsWith("Exception Could not open the file ")) << trace.errors[0].toStdString();
    EXPECT_TRUE(trace.errors[0].contains(" in File: ")) << trace.errors[0].toStdString();
    EXPECT_EQ(trace.lines.last(), "close");
}

TEST_F(Loading, PanoToolsScripts)
{
    const QString pier = QStringLiteral(SAMPLE_DATA_DIR) + "/photos/pier/pier.pto";
    if (!QFileInfo::exists(pier))
        GTEST_SKIP() << "no sample photographs";
    const QString unreadable = dir.filePath("empty.pto");
    // Only a comment, so the script gives no pictures and no group, but it still counts as a step.
    projecttest::writeText(unreadable, "# nothing\n");
    CmdDef def;
    def.AddPanoToolsProject(unreadable, 0);
    def.AddPanoToolsProject(pier, 5);
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    ASSERT_EQ(r.groups.size(), 1);
    const GroupDef& group = *r.groups[0];
    EXPECT_EQ(group.inputKind, 2);
    EXPECT_EQ(stackPaths(group), (QStringList{"1.JPG", "2.JPG", "3.JPG"}));
    EXPECT_EQ(group.panoToolsProject, pier);
    EXPECT_EQ(group.panoToolsOption, 5);
    // Set because AddPanoToolsProject switches the automatic start on.
    EXPECT_EQ(group.autoTools & 0x100, 0x100);
    EXPECT_EQ(trace.count("step"), 2);

    // A script naming a missing picture ends the step: the later good one is not loaded.
    const QString missing = dir.filePath("missing.pto");
    projecttest::writeText(missing, "p f2 w800 h400 v360\ni w100 h100 f0 v50 y0 p0 r0 n\"" +
                                        dir.filePath("gone.jpg").toUtf8() + "\"\n");
    CmdDef bad;
    bad.AddPanoToolsProject(missing, 0);
    bad.AddPanoToolsProject(pier, 0);
    Cmd cmdBad(&bad);
    Trace badTrace(cmdBad);
    Results rb;
    cmdBad.Execute(rb.groups, rb.panos);
    EXPECT_TRUE(rb.groups.isEmpty());
    // The run of scripts stops before the first step is reported, unlike the script without
    // pictures above, which is passed over.
    EXPECT_EQ(badTrace.count("step"), 0);
}

TEST_F(Loading, PluginsWithoutAHost)
{
    CmdDef def;
    PluginCall call;
    call.name = "sharpen";
    call.files = QStringList{projecttest::writePicture(dir.filePath("a.png")), projecttest::writePicture(dir.filePath("b.png"))};
    PluginCall broken;
    broken.name = "sharpen";
    broken.files = QStringList{dir.filePath("gone.png")};
    // The call with the missing file stands between two good ones. The stage announces three
    // calls, two steps follow, and a single group without stacks comes back.
    def.SetPluginCalls({call, broken, call});
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    ASSERT_EQ(r.groups.size(), 1);
    EXPECT_TRUE(r.groups[0]->stacks.isEmpty());
    EXPECT_EQ(trace.lines, (QStringList{"open 1x Applying plugins", "stage 0 3 Applying plugins", "step", "step",
                                        "group", "close"}));
}

// ---- The headless command-file run of the pier photographs ----------------------------------------

TEST(CmdPier, CommandFileOfThreePictures)
{
    const QString sample = QStringLiteral(SAMPLE_DATA_DIR) + "/photos/pier";
    if (!QFileInfo::exists(sample + "/1.JPG"))
        GTEST_SKIP() << "no sample photographs";
    GlobalsGuard guard;
    QTemporaryDir dir;
    // Works on copies, because the command file names its pictures relative to its own folder and
    // the run writes its results there as well.
    for (const char* name : {"1.JPG", "2.JPG", "3.JPG"})
        ASSERT_TRUE(QFile::copy(sample + "/" + name, dir.filePath(name)));
    const QString file = dir.filePath("pier.txt");
    projecttest::writeText(file, "focal 38.6\n-30 4.66 1.JPG\n0 4.75 2.JPG\n31.48 4.65 3.JPG\n");
    CmdDef def;
    ASSERT_TRUE(def.ReadCommandFile(file));
    Cmd cmd(&def);
    Trace trace(cmd);
    Results r;
    cmd.Execute(r.groups, r.panos);
    EXPECT_TRUE(trace.errors.isEmpty()) << trace.errors.join("\n").toStdString();
    ASSERT_EQ(r.groups.size(), 1);
    const GroupDef& group = *r.groups[0];
    EXPECT_EQ(stackPaths(group), (QStringList{"1.JPG", "2.JPG", "3.JPG"}));
    // At 38.6 mm the overlap limit is 1.2 * 29.3 = 35.1 degrees. Neighbours are about 30 and 31
    // degrees apart and get a link; the outer two, about 61 degrees apart, do not.
    EXPECT_EQ(group.links, (QList<PictureLink>{{0, {0, 1}}, {0, {1, 2}}}));
    EXPECT_EQ(group.detection_templateMode, 3);
    EXPECT_EQ(group.isolate_allinone, 1);
    const OptimOptions& o = group.panoDatas.optimOptions;
    auto rad = [](double d) { return float(d * M_PI / 180.0); };
    EXPECT_EQ(o.cam_positions, (QVector<float>{rad(-30), rad(4.66), 0, 0, rad(4.75), 0, rad(31.48), rad(4.65), 0}));
    EXPECT_EQ(o.cam_focal, QVector<float>{38.6f});
    EXPECT_TRUE(o.cam_focalProvided);

    // The group's detection makes one panorama of the three pictures.
    r.groups[0]->destinationFolder = dir.path();
    Group detection(r.groups[0]);
    QList<PanoDef*> found;
    detection.Execute(found);
    // Takes ownership right away, so a failing assertion below does not leak the panoramas. The
    // list keeps plain pointers to the same objects, valid as long as owned lives.
    std::vector<std::unique_ptr<PanoDef>> owned(found.begin(), found.end());
    // group refers to the same object that the detection was given, so its state can be read here.
    EXPECT_EQ(group.detectionState.load(), 1);
    ASSERT_EQ(found.size(), 1);
    PanoDef& pano = *found[0];
    QStringList names;
    for (const QPointer<ImageDef>& p : pano.pictures)
        names << (p ? p->FileName() : QString("-"));
    EXPECT_EQ(names, (QStringList{"1.JPG", "2.JPG", "3.JPG"}));

    // Saved and opened again by a command: the same pictures, the automatic steps of a project.
    const QString project = dir.filePath("pier.pano");
    ASSERT_TRUE(pano.Save(project, false));
    CmdDef reopen;
    reopen.AddInput(project);
    Cmd load(&reopen);
    Trace loadTrace(load);
    Results loaded;
    load.Execute(loaded.groups, loaded.panos);
    EXPECT_TRUE(loadTrace.errors.isEmpty()) << loadTrace.errors.join("\n").toStdString();
    ASSERT_EQ(loaded.panos.size(), 1);
    const PanoDef& again = *loaded.panos[0];
    ASSERT_EQ(again.pictures.size(), 3);
    for (int k = 0; k < 3; ++k) {
        // The list holds guarded pointers, which may be null, so each one is checked before it is
        // followed.
        ASSERT_TRUE(again.pictures[k]);
        EXPECT_EQ(again.pictures[k]->FilePath(), pano.pictures[k]->FilePath());
    }
    EXPECT_EQ(again.autoSteps, 44);
}

} // namespace
