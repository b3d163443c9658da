// Tagging a finished MP4 with the V1 spherical box: one box per video track whatever the file
// held before, the media still decoding to the same frames with the movie atom before or after
// the media, ffprobe reading the spherical mapping, and refused files left as they were.

#include "MovParserLib/src/tests/MovFileTestSupport.h"

#include "tables/SphericalV1Rewrite.h"
#include "tables/SphericalVideo1Atom.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Runs the tagging on real clips and judges the result from outside: by counting byte patterns in
// the file, by comparing ffmpeg's frame hashes from before and after, and by asking ffprobe. The
// free space is passed in as a function, so a test can claim ample room or too little without
// filling a disk. The refusals are checked by comparing the files with copies of their bytes or
// their size, and by counting what is left in the directory.
int64_t plenty(const QString&)
{
    return int64_t(1) << 50;
}

// Counts the places where the pattern starts. The search goes on one byte after a hit, so
// overlapping ones count too: "aa" is found twice in "aaa". The pattern must not be empty, as an
// empty one matches at each position.
int occurrences(const Bytes& data, const QByteArray& what)
{
    const Bytes needle(what.begin(), what.end());
    int n = 0;
    auto at = data.begin();
    while ((at = std::search(at, data.end(), needle.begin(), needle.end())) != data.end()) {
        ++n;
        ++at;
    }
    return n;
}

// The length 16 is given because the identifier is raw bytes and not a terminated string; without
// it the array would end at the first zero byte or run on past the end.
QByteArray identifier()
{
    return QByteArray(reinterpret_cast<const char*>(sphericalVideo1Atom::Identifier), 16);
}

// The name goes in unescaped, so callers must pass one without characters special to XML.
QByteArray xmlText(const char* software)
{
    return QByteArray("<?xml version=\"1.0\"?>\n<rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""
                      " xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">\n"
                      "  <GSpherical:Spherical>true</GSpherical:Spherical>\n"
                      "  <GSpherical:Stitched>true</GSpherical:Stitched>\n"
                      "  <GSpherical:StitchingSoftware>")
           + software
           + "</GSpherical:StitchingSoftware>\n"
             "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n</rdf:SphericalVideo>";
}

TEST(SphericalV1Rewrite, OneBoxPerVideoTrackAndTheMediaStillDecodes)
{
    QTemporaryDir dir;
    // With the movie atom in front, making it larger pushes the media back and the sample offsets
    // must move with it; with the movie atom last, the media can stay where it is. Both layouts
    // need checking.
    for (bool movieFirst : {true, false}) {
        const QString path = dir.filePath(movieFirst ? "first.mp4" : "last.mp4");
        QStringList args{"-f", "lavfi", "-i", "testsrc=size=128x64:rate=30", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000", "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                         "-bf", "2", "-c:a", "aac"};
        if (movieFirst)
            args << "-movflags" << "+faststart";
        ASSERT_TRUE(makeClip(args, path)) << "ffmpeg (scripts/install-deps.sh) failed";
        QByteArray before, after;
        // The hashes are taken before the first tagging. No stream is selected, so the sound is
        // compared along with the picture.
        ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"}, &before));
        const std::vector<TopLevel> layout = topLevel(readFile(path));
        // Makes sure that ffmpeg produced the layout wanted; otherwise both rounds could test the
        // same case unnoticed.
        ASSERT_EQ(layout.back().type == fourCC('m', 'o', 'o', 'v'), !movieFirst);

        // A second tagging replaces the first box.
        ASSERT_EQ(rewriteSphericalV1(path, xmlText("First"), plenty), SphericalV1Result::Tagged);
        ASSERT_EQ(rewriteSphericalV1(path, xmlText("Second"), plenty), SphericalV1Result::Tagged);
        const Bytes tagged = readFile(path);
        // Two taggings of a file with one video track must leave a single identifier; a count of 2
        // would mean the second box was added beside the first.
        EXPECT_EQ(occurrences(tagged, identifier()), 1);
        EXPECT_EQ(occurrences(tagged, "First"), 0);
        EXPECT_EQ(occurrences(tagged, xmlText("Second")), 1);

        ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"}, &after));
        EXPECT_EQ(before, after) << (movieFirst ? "movie first" : "movie last");
        QByteArray json;
        ASSERT_TRUE(runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", path},
                            &json));
        const QJsonObject stream = QJsonDocument::fromJson(json).object()["streams"].toArray().first().toObject();
        // The track may carry other side data, so the whole list is searched for the mapping.
        bool spherical = false;
        for (const auto& side : stream["side_data_list"].toArray())
            spherical = spherical || side.toObject()["side_data_type"].toString() == "Spherical Mapping";
        EXPECT_TRUE(spherical) << json.constData();
    }
}

TEST(SphericalV1Rewrite, RefusedFilesStayAsTheyWere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    ASSERT_TRUE(makeClip({"-f", "lavfi", "-i", "testsrc=size=64x32:rate=30", "-t", "1", "-pix_fmt", "yuv420p", "-c:v",
                          "libx264"},
                         path));
    const Bytes original = readFile(path);
    QString why;
    // Not more free space than the file takes.
    const auto tight = [&](const QString&) { return int64_t(original.size()); };
    // Free space exactly equal to the file's size is still too little, so this pins the edge of
    // the check.
    EXPECT_EQ(rewriteSphericalV1(path, xmlText("X"), tight, &why), SphericalV1Result::Failed);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(readFile(path), original);

    // A sound-only file has no track to tag; a cut file is refused.
    const QString sound = dir.filePath("sound.mp4");
    ASSERT_TRUE(makeClip({"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "1", "-c:a", "aac"}, sound));
    const Bytes soundBytes = readFile(sound);
    // Having nothing to tag is reported apart from Failed, so a caller can tell the two cases
    // apart.
    EXPECT_EQ(rewriteSphericalV1(sound, xmlText("X"), plenty), SphericalV1Result::NoVideoTrack);
    EXPECT_EQ(readFile(sound), soundBytes);
    const QString cut = dir.filePath("cut.mp4");
    // With 10 bytes gone, the last atom states a size that runs past the end of the file.
    ASSERT_TRUE(writeFile(cut, Bytes(original.begin(), original.end() - 10)));
    EXPECT_EQ(rewriteSphericalV1(cut, xmlText("X"), plenty), SphericalV1Result::Failed);
    EXPECT_EQ(readFile(cut).size(), original.size() - 10);
    // The three files are the clip, the sound file and the cut one. Hidden files are listed too,
    // so a temporary file left by a refused run would raise the count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

} // namespace
