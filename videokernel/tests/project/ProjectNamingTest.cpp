/*
 * Pins down how a PanoVideoDef turns its output type, stored output path and video paths into an
 * output file, a default project file and a project base name. The tests set fields directly and
 * compare the resulting strings, so the paths are plain text that no test creates on disk. A
 * stored output path takes precedence; without one, names are proposed from what the video names
 * have in common.
 */
#include "project/PanoVideoDef.h"
#include "ZException.h"

#include <gtest/gtest.h>

namespace {

PanoVideoDef withVideos(const QStringList& paths)
{
    PanoVideoDef doc;
    for (const QString& p : paths)
        doc.videoSet.videos.insert(p, PanoVideoDef::VideoEntry());
    return doc;
}

} // namespace

TEST(ProjectNaming, OutputSuffixFollowsTheOutputType)
{
    struct Case { int type; const char* path; const char* stored; };
    // A suffix already there in any letter case is kept, so "/out/final.MP4" stays, but another
    // type's suffix is not replaced: "/out/a.mp4" with type 3 becomes "/out/a.mp4.mov". Type 2
    // names a folder and ends in exactly one slash.
    const Case cases[] = {
        {1, "/out/final", "/out/final.mp4"},   {1, "/out/final.MP4", "/out/final.MP4"},
        {2, "/out/frames", "/out/frames/"},    {2, "/out/frames/", "/out/frames/"},
        {3, "/out/a.mp4", "/out/a.mp4.mov"},   {0, "/out/a", "/out/a.avi"},
        {4, "/out/a.AVI", "/out/a.AVI"},       {5, "/out/a", "/out/a.mov"},
        {6, "/out/a.mov", "/out/a.mov"},       {1, "", ""},
    };
    for (const Case& c : cases) {
        PanoVideoDef doc;
        doc.outputType = c.type;
        doc.setOutputFile(QString::fromLatin1(c.path));
        EXPECT_EQ(doc.outputFile, QString::fromLatin1(c.stored)) << c.type << " " << c.path;
        EXPECT_EQ(doc.getOutputFile(), QString::fromLatin1(c.stored));
        EXPECT_EQ(doc.getDefaultProjectFile(), QString::fromLatin1(c.stored));
    }
    // The stored path keeps its suffix when the type changes afterwards.
    PanoVideoDef doc;
    doc.setOutputFile(QStringLiteral("/out/x"));
    doc.outputType = 3;
    EXPECT_EQ(doc.getOutputFile(), QStringLiteral("/out/x.mp4"));
}

TEST(ProjectNaming, UnknownOutputTypeThrows)
{
    PanoVideoDef doc = withVideos({"/shots/cam1.MP4"});
    doc.outputFile = QStringLiteral("/out/keep.mp4");
    doc.outputType = 7;
    PanoVideoDef blank;
    blank.outputType = 7;
    // An empty path is accepted even with an unknown type.
    EXPECT_NO_THROW(blank.setOutputFile(QString()));
    try {
        doc.setOutputFile(QStringLiteral("/out/a"));
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unknown output type (7)"));
        // The location includes a line number, so moving the throw within PanoVideoDef.cpp means
        // updating this value and the one in the loop below.
        EXPECT_EQ(e.location(), ZException::sourceLocation("PanoVideoDef.cpp", 343));
    }
    // The setter must throw before it assigns, leaving the earlier path in place.
    EXPECT_EQ(doc.outputFile, QStringLiteral("/out/keep.mp4"));

    for (PanoVideoDef* d : {&doc, new PanoVideoDef}) {
        d->outputFile.clear();
        d->outputType = -1;
        try {
            d->getOutputFile();
            // ADD_FAILURE lets the loop go on to the delete; FAIL would return from the test and
            // leak the second definition.
            ADD_FAILURE() << "no exception";
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unknown output type (-1)"));
            EXPECT_EQ(e.location(), ZException::sourceLocation("PanoVideoDef.cpp", 366));
        }
        EXPECT_NO_THROW(d->getDefaultProjectFile());
        if (d != &doc)
            delete d;
    }
}

TEST(ProjectNaming, ProposalsFromTheCommonBaseName)
{
    PanoVideoDef doc = withVideos({"/shots/cam1.MP4", "/shots/cam2.MP4"});
    EXPECT_EQ(doc.getProjectBaseName(), QStringLiteral("cam0"));
    EXPECT_EQ(doc.getDefaultProjectFile(), QStringLiteral("/shots/cam0.vvpj"));
    // The output proposal is the project proposal plus the type's ending, which is why both
    // suffixes appear.
    EXPECT_EQ(doc.getOutputFile(), QStringLiteral("/shots/cam0.vvpj.mp4"));
    doc.outputType = 2;
    EXPECT_EQ(doc.getOutputFile(), QStringLiteral("/shots/cam0.vvpj/"));

    PanoVideoDef empty;
    EXPECT_EQ(empty.getOutputFile(), QString());
    EXPECT_EQ(empty.getDefaultProjectFile(), QString());
    EXPECT_EQ(empty.getProjectBaseName(), QStringLiteral("project"));

    struct Case { QStringList paths; QString base; };
    // Names are compared character by character up to the first dot: equal characters stay,
    // differing digits become 0. So ab12 and ab345 give ab00, while left and right share nothing
    // and fall back to "project".
    const Case cases[] = {
        {{"/a/cam1_take3.mp4", "/a/cam2_take3.mp4"}, "cam0_take3"},
        {{"/a/left.mp4", "/a/right.mp4"}, "project"},
        {{"/a/clip.part1.mp4"}, "clip"},
        {{"/a/ab12.mp4", "/b/ab345.mp4"}, "ab00"},
        {{"/a/xa1.mp4", "/a/xb2.mp4"}, "x0"},   // letters that differ are dropped
        {{QString::fromUtf8("/a/v\u0661.mp4"), QString::fromUtf8("/a/v\u0662.mp4")}, "v0"},   // Arabic-Indic digits
        {{QString::fromUtf8("/a/v\u00b2.mp4"), QString::fromUtf8("/a/v\u00b3.mp4")}, "v"},    // superscripts are no decimal digits
    };
    for (const Case& c : cases)
        EXPECT_EQ(withVideos(c.paths).getProjectBaseName(), c.base) << c.paths.join(' ').toStdString();
}
