// The group settings record and the group definition: defaults from the global records, reading
// over the global record, the ten written keys, ownership of the stacks and the help texts.

#include "commands/GroupDef.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "StitchingKernel.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Copies the process-wide record on construction and puts it back in the destructor, so a test may
// assign globalGroupDatas() freely. The restore also happens when a failed ASSERT returns early
// from the test.
struct GlobalGroupGuard
{
    GlobalGroupGuard() : saved(globalGroupDatas()) {}
    ~GlobalGroupGuard() { globalGroupDatas() = saved; }
    GroupDatas saved;
};

// Keeps each write in call order with its QVariant untouched. A hash would lose the order, and a
// typed store could convert the values, and the write test checks both.
struct Recorder : KernelSettingsWriter
{
    QList<QPair<QString, QVariant>> values;
    void setValue(const QString& key, const QVariant& value) override { values.append({key, value}); }
};

TEST(GroupDatas, DefaultsEqualTheGlobalRecordAfterStartUp)
{
    GlobalGroupGuard guard;
    // Puts a default-constructed record in place first, so the comparison does not depend on what
    // ran earlier in the process.
    globalGroupDatas() = GroupDatas();
    const GroupDatas fresh;
    EXPECT_EQ(fresh, globalGroupDatas());
    EXPECT_TRUE(fresh.detection_auto);
    EXPECT_EQ(fresh.detection_quality, 1);
    EXPECT_EQ(fresh.stack_linkMode, 1);
    EXPECT_EQ(fresh.validation_keys, 50);
    EXPECT_EQ(fresh.ransac_model, -1);
    EXPECT_TRUE(fresh.keepInitialMatches);
    EXPECT_EQ(fresh.inputKind, 0);
    EXPECT_EQ(fresh.autoTools, 0);
    EXPECT_EQ(fresh.level_linkMode, 0);
    EXPECT_EQ(fresh.isolate_allinone, 0);
    EXPECT_FALSE(fresh.pairGeometryFlag);
    EXPECT_TRUE(fresh.links.isEmpty());
    EXPECT_TRUE(fresh.detection_linkReference.isEmpty());
    // isEmpty() is true for a null QString as well, and a null text compares equal to an empty
    // one, so only this check pins the default to empty but not null.
    EXPECT_FALSE(fresh.detection_linkReference.isNull());
}

TEST(GroupDatas, ReadAssignsTheWholeGlobalRecordFirst)
{
    GlobalGroupGuard guard;
    GroupDatas global;
    global.inputKind = 2;
    global.links = {PictureLink{0, {0, 1}}, PictureLink{3, {1, 2, 4}}};
    global.validation_keys = 80;
    global.warpForDetection = true;
    global.detectionWarpMode = 2;
    global.knownCameras.append(Camera());
    globalGroupDatas() = global;

    GroupDatas read;
    read.inputKind = 5;
    read.links = {PictureLink{9, {9}}};
    read.extractionMode = 4;
    // With an empty hash no key can override anything, so the values set just above (kind 5, link
    // 9, mode 4) must all give way to the global ones.
    read.ReadHash({});
    EXPECT_EQ(read, global);
    // Checked field by field too, so the result does not rest on operator== alone.
    EXPECT_EQ(read.links, global.links);
    EXPECT_EQ(read.inputKind, 2);
    EXPECT_EQ(read.extractionMode, 0);
}

TEST(GroupDatas, WriteThenReadKeepsTheTenKeys)
{
    GlobalGroupGuard guard;
    globalGroupDatas() = GroupDatas();
    GroupDatas written;
    // 0x105 is 261 and does not fit in one byte: a store that narrowed it would give back 5.
    written.autoTools = 0x105;
    written.detection_auto = false;
    written.detection_quality = 3;
    written.detection_templateMode = 2;
    written.stack_linkMode = 0;
    written.level_linkMode = 1;
    written.validation_keys = 120;
    written.ransac_model = 4;
    written.isolate_allinone = 1;
    written.inputKind = 2;  // no key: not written
    Recorder recorder;
    written.Write(recorder);

    const QStringList keys = {"group/autoTools", "group/detection_auto", "group/detection_quality",
                              "group/detection_templateMode", "group/detection_linkReference",
                              "group/stack_linkMode", "group/level_linkMode", "group/validation_keys",
                              "group/ransac_model", "group/isolate_allinone"};
    // An ASSERT, because the loop below indexes the recorded values by the position of each key.
    ASSERT_EQ(recorder.values.size(), keys.size());
    QHash<QString, QVariant> store;
    for (int k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(recorder.values[k].first, keys[k]);
        store.insert(recorder.values[k].first, recorder.values[k].second);
    }
    // The indexes follow the key list: 1 is detection_auto, 4 is detection_linkReference, 0 is
    // autoTools. The stored type is checked because QVariant converts silently when read, so a
    // value check alone would not show a changed type.
    EXPECT_EQ(recorder.values[1].second.userType(), QMetaType::Bool);
    EXPECT_EQ(recorder.values[4].second.userType(), QMetaType::QString);
    EXPECT_EQ(recorder.values[0].second.userType(), QMetaType::Int);

    GroupDatas back;
    back.ReadHash(store);
    GroupDatas expected = written;
    // Without a key the kind cannot travel through the store: the reader takes 0 from the global
    // record, although the written record holds 2.
    expected.inputKind = 0;
    EXPECT_EQ(back, expected);
    // The empty reference stays an empty text.
    EXPECT_FALSE(back.detection_linkReference.isNull());
    EXPECT_TRUE(back.detection_linkReference.isEmpty());

    written.detection_linkReference = "/projects/reference.pano";
    Recorder second;
    written.Write(second);
    // Emptied so that the second read sees nothing but what the second recorder received.
    store.clear();
    for (const auto& v : second.values)
        store.insert(v.first, v.second);
    back.ReadHash(store);
    EXPECT_EQ(back.detection_linkReference, "/projects/reference.pano");
}

TEST(GroupDef, StartsFromTheGlobalRecords)
{
    GlobalGroupGuard guard;
    globalGroupDatas() = GroupDatas();
    // Differs from the default of 50, so finding 64 in the group shows that it was filled from the
    // global record and not from the built-in defaults.
    globalGroupDatas().validation_keys = 64;
    // The guard covers the group record only, so the panorama defaults are saved here and put back
    // by hand at the end.
    const PanoDatas savedPano = defaultPanoDatas();
    defaultPanoDatas().renderWidth = 4321;

    const GroupDef group(7);
    EXPECT_EQ(group.groupNumber, 7);
    EXPECT_EQ(group.detectionState.load(), -2);
    EXPECT_TRUE(group.stacks.isEmpty());
    EXPECT_EQ(group.validation_keys, 64);
    // Same address, so datas is the settings part of the group itself and not a copy: a change
    // through one is seen through the other.
    EXPECT_EQ(&group.datas, static_cast<const GroupDatas*>(&group));
    EXPECT_EQ(group.panoDatas.renderWidth, 4321);
    EXPECT_EQ(group.panoToolsOption, 0);
    EXPECT_FALSE(group.panoToolsProject.isNull());
    EXPECT_TRUE(group.destinationFolder.isEmpty());
    EXPECT_EQ(group.parent(), nullptr);
    EXPECT_EQ(QString(group.metaObject()->className()), "GroupDef");
    defaultPanoDatas() = savedPano;
}

TEST(GroupDef, DestroysItsStacksButNotThePictures)
{
    auto a = std::make_unique<ImageDef>();
    auto b = std::make_unique<ImageDef>();
    // A QPointer turns null when its object is destroyed, which lets the test observe the deletion
    // without touching freed memory. Both are declared outside the block so that they outlive the
    // group.
    QPointer<StackDef> first, second;
    {
        GroupDef group(1);
        group.stacks.append(new StackDef(a.get()));
        // The first picture is in both stacks. The unique_ptrs still own the pictures, so a stack
        // that deleted its pictures would cause a second deletion here.
        group.stacks.append(new StackDef(QList<QPointer<ImageDef>>{a.get(), b.get()}));
        first = group.stacks[0];
        second = group.stacks[1];
    }
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    // The pictures are alive and usable.
    a->filePath = "/x/a.jpg";
    EXPECT_EQ(a->FilePath(), "/x/a.jpg");
    EXPECT_EQ(b->FilePath(), QString());
}

TEST(GroupDef, HelpTexts)
{
    const QString row = "<TR><TD width='64'><FONT size='+1' ><b>";
    const QString head = "<html><body><TABLE width='100%' cellpadding='1' border='1'>";
    const QString project = GroupDef::ProjectNameHelpHtml();
    const QString folder = GroupDef::FolderHelpHtml();
    for (const QString& text : {project, folder}) {
        EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
        EXPECT_TRUE(text.endsWith("</TABLE></body></html>"));
    }
    EXPECT_EQ(project.count(row), 7);
    EXPECT_EQ(folder.count(row), 2);
    // Seven closings for seven openings: with the count above, this shows that no row is left
    // open.
    EXPECT_EQ(project.count("</TD></TR>"), 7);
    EXPECT_TRUE(project.contains(row + "%g</b></FONT></TD><TD>Panorama number (auto incremental)</TD></TR>"));
    EXPECT_TRUE(project.contains(row + "%i / %I</b></FONT></TD><TD>Short/long name of the 1st image of the panorama</TD></TR>"));
    // indexOf() gives -1 for a text that is not found, so a missing %R1 also fails the comparison
    // below.
    const int first = project.indexOf("%i / %I"), last = project.indexOf("%R1");
    EXPECT_LT(first, last);
    EXPECT_EQ(folder, head + row + "%l</b></FONT></TD><TD>Use last project folder saved as destination folder</TD></TR>"
                          + row + "%i</b></FONT></TD><TD>Use image folder as destination folder</TD></TR>"
                          + "</TABLE></body></html>");
}

} // namespace
