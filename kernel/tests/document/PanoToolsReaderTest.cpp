/*
 * Writes small stitching scripts to a temporary folder, has PanoToolsReader parse them, and checks
 * the pictures, image parameters and control point pairs left in its public members. Within a test
 * the same reader takes one script after another, so every check describes the latest read and
 * also shows that nothing of an earlier one remains. Exact scripts come first, then numbers at the
 * integer limits and rejected input. The last test mutates two seed scripts at random and checks
 * only that pairs stay within the pictures read.
 */
#include "document/PanoToolsReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

class PanoToolsReaderTest : public ::testing::Test
{
protected:
    // Writes the script into the test's folder and returns its full path. A second call with the
    // same name replaces the file. The QFile is closed by its destructor on return, so the text is
    // on disk before the reader opens it. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in
    // a function that returns a value.
    QString write(const QByteArray& text, const QString& name = "script.pto")
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }

    bool read(const QByteArray& text)
    {
        return reader.Read(write(text));
    }

    // Relative picture and output names are expected to resolve against this folder, as it holds
    // the script. It is removed together with the fixture.
    QTemporaryDir dir;
    PanoToolsReader reader;
};

const QByteArray ptguiProject =
    "# ptGui project file\n"
    "#-dummyimage\n"
    "o w1 h1 y0 r0 p0 v90 a0.5 b-0.25 c0.125 f0 d3 e4 g5 t6\n"
    "#-imgfile 4000 3000 \"/data/a.jpg\"\n"
    "o f0 y10 r1 p5 v=0 a=0 b=0 c=0 d=0 e=0 g=0 t=0\n"
    "#-imgfile 4000 3000 \"/data/b.jpg\"\n"
    "o f0 y80 r0 p-2.5 v70 a0 b0.5 c0 d=0 e=0 g=0 t=0\n"
    "#-imgfile 4000 3000 \"/data/c.jpg\"\n"
    "o f0 y150 r0 p0 v70 a0 b0 c0 d=0 e=0 g=0 t=0\n"
    "\n# Control points:\n"
    "c n1 N2 x10 y20 X30 Y40 t0\n"
    "# Control Point No 0:-1\n"
    "c n3 N2 x1 y2 X3 Y4 t0\n";

} // namespace

TEST_F(PanoToolsReaderTest, PtguiProjectDropsTheDummyImage)
{
    ASSERT_TRUE(read(ptguiProject));
    EXPECT_EQ(reader.hasDummyImage, 1);
    ASSERT_EQ(reader.imageFiles.size(), 3);
    ASSERT_EQ(reader.imageParams.size(), 3);
    EXPECT_EQ(reader.imageFiles[0].filePath, "/data/a.jpg");
    EXPECT_EQ(reader.imageFiles[0].width, 4000);
    const PanoToolsImageParams& first = reader.imageParams[0];
    EXPECT_EQ(first.y, 10.0f);
    EXPECT_EQ(first.v, 90.0f);
    EXPECT_EQ(first.a, 0.5f);
    EXPECT_EQ(first.b, -0.25f);
    EXPECT_EQ(first.c, 0.125f);
    EXPECT_EQ(first.d, 3.0f);
    EXPECT_EQ(first.t, 6.0f);
    EXPECT_EQ(reader.imageParams[1].d, 3.0f); // linked to the dummy line as well
    EXPECT_EQ(reader.imageParams[1].b, 0.5f);

    // Picture numbers count the dummy image: both orders of a pair are kept apart.
    ASSERT_EQ(reader.linkedPairs.size(), 2);
    // n1 N2 becomes 0 and 1 once the dummy is taken off.
    EXPECT_EQ(reader.linkedPairs[0]->first, 0);
    EXPECT_EQ(reader.linkedPairs[0]->second, 1);
    EXPECT_EQ(reader.linkedPairs[1]->first, 2);
    EXPECT_EQ(reader.linkedPairs[1]->second, 1);
    // Each point is a column with y in row 0 and x in row 1, so "x10 y20" is read back as 20, then
    // 10.
    const PanoLink& link = reader.linkedPairs[0]->link;
    ASSERT_EQ(link.pointCount(), 1);
    EXPECT_EQ(link.points1.at(0, 0), 20.0);
    EXPECT_EQ(link.points1.at(1, 0), 10.0);
    EXPECT_EQ(link.points2.at(0, 0), 40.0);
    EXPECT_EQ(link.points2.at(1, 0), 30.0);
    EXPECT_EQ(reader.linkedPairs[0]->tag, -1);
    EXPECT_EQ(reader.linkedPairs[0]->weight, -1.0);
}

TEST_F(PanoToolsReaderTest, ScriptWithoutDummyImageKeepsPictureNumbers)
{
    // Only two of the five control points survive: "n1 N1" joins a picture to itself, -1 is
    // negative and 7 lies beyond the two pictures. The script also mixes "\r\n" with "\n" line
    // ends.
    ASSERT_TRUE(read("#-imgfile 100 50 \"a.jpg\"\no f0 v60\n#-imgfile 100 50 \"sub/../b b.jpg\"\n"
                     "o f2 v180 C0,100,0,50\r\nc n0 N1 x10 y20 X30 Y40 t0\r\n"
                     "c n1 N1 x1 y1 X1 Y1\nc n-1 N0\nc n0 N7 x1\nc n1 N0 x5 y6 X7 Y8\n"));
    EXPECT_EQ(reader.hasDummyImage, 0);
    ASSERT_EQ(reader.imageFiles.size(), 2);
    EXPECT_EQ(reader.imageFiles[0].filePath, dir.filePath("a.jpg"));
    EXPECT_EQ(reader.imageFiles[1].filePath, dir.filePath("b b.jpg"));
    EXPECT_EQ(reader.imageParams[1].f, 2);
    // C0,100,0,50 is 100 wide and 50 high; the radius is half the shorter side, 25.
    EXPECT_EQ(reader.imageParams[1].circleRadius, 25.0f);
    ASSERT_EQ(reader.linkedPairs.size(), 2);
    EXPECT_EQ(reader.linkedPairs[0]->first, 0);
    EXPECT_EQ(reader.linkedPairs[0]->second, 1);
    EXPECT_EQ(reader.linkedPairs[1]->first, 1);
    // The pair 1, 0 keeps its sides as written: X7 belongs to the second picture.
    EXPECT_EQ(reader.linkedPairs[1]->link.points2.at(1, 0), 7.0);
}

TEST_F(PanoToolsReaderTest, MoreFilesThanImageLinesDropsTheFirstLineAndLowersNumbers)
{
    // Four files against three lines also counts as a dummy. Line y1 goes, "n1 N2" becomes 0 and
    // 1, and "n0 N3" is dropped because 0 is lowered to -1.
    ASSERT_TRUE(read("#-imgfile 1 1 \"/a\"\n#-imgfile 1 1 \"/b\"\n#-imgfile 1 1 \"/c\"\n#-imgfile 1 1 \"/d\"\n"
                     "o y1\no y2\no y3\nc n1 N2 x1 y1 X1 Y1\nc n0 N3\n"));
    EXPECT_EQ(reader.hasDummyImage, 1);
    ASSERT_EQ(reader.imageParams.size(), 2);
    EXPECT_EQ(reader.imageParams[0].y, 2.0f);
    ASSERT_EQ(reader.linkedPairs.size(), 1);
    EXPECT_EQ(reader.linkedPairs[0]->first, 0);
    EXPECT_EQ(reader.linkedPairs[0]->second, 1);
}

TEST_F(PanoToolsReaderTest, InputLinesNameTheirFiles)
{
    // The double space in the first name comes back as a single one. The second line has its name
    // before w and h and adds no file, yet it still counts as an image line.
    ASSERT_TRUE(read("i w4000 h3000 f0 v60 n\"my  pic.jpg\"\n"
                     "i n\"early.jpg\" w10 h20 y5\n"
                     "i w1 h2 n\"/abs/x.jpg\" S0,4001,0,3001 C0,10,0,10\n"));
    ASSERT_EQ(reader.imageFiles.size(), 2);
    EXPECT_EQ(reader.imageFiles[0].filePath, dir.filePath("my pic.jpg"));
    EXPECT_EQ(reader.imageFiles[0].width, 4000);
    EXPECT_EQ(reader.imageFiles[0].height, 3000);
    EXPECT_EQ(reader.imageFiles[1].filePath, "/abs/x.jpg");
    // Three image lines for two files: the first line is taken for a dummy image.
    EXPECT_EQ(reader.hasDummyImage, 1);
    ASSERT_EQ(reader.imageParams.size(), 2);
    EXPECT_EQ(reader.imageParams[0].y, 5.0f);
    // The S crop holds, 3001 / 2 cut to 1500; the C crop after it would have given 5.
    EXPECT_EQ(reader.imageParams[1].circleRadius, 1500.0f);
    EXPECT_EQ(reader.imageParams[1].circleCentreX, 2000.5f);
}

TEST_F(PanoToolsReaderTest, ImageLineFieldsCropsAndLinks)
{
    struct Case { QByteArray tokens; float radius, centreX, centreY; };
    // The radius is half the shorter side, the centre the mean of the two edges. For
    // S600.5,3400.5,100.25,2900 the sides are 2800 and 2799.75, so the radius is 1399.875. With
    // whole numbers the half is cut but the centre keeps its fraction: 3001 gives 1500 and 1500.5.
    // Three numbers instead of four leave everything at 0. At the limits the centre is 0, not
    // -0.5, since the edges round to -2^63 and 2^63 in floating point.
    const Case crops[] = {
        {"C0,4000,0,3000", 1500.0f, 2000.0f, 1500.0f},
        {"C0,4001,0,3001", 1500.0f, 2000.5f, 1500.5f},
        {"C10,20,30", 0.0f, 0.0f, 0.0f},
        {"C100.5,300,0,400", 150.0f, 150.0f, 200.0f}, // "100.5" is no whole number: 0
        {"S600.5,3400.5,100.25,2900", 1399.875f, 2000.5f, 1500.125f},
        {"C0,4001,0,-3001", -1500.0f, 2000.5f, -1500.5f}, // halved toward zero
        // At the integer limits: no overflow (the sanitizer run shows none).
        {"C-9223372036854775808,9223372036854775807,-9223372036854775808,9223372036854775807",
         9.223372e18f, 0.0f, 0.0f},
        {"C9223372036854775807,9223372036854775807,9223372036854775807,9223372036854775807",
         0.0f, 9.223372e18f, 9.223372e18f},
    };
    for (const Case& c : crops) {
        ASSERT_TRUE(read("#-imgfile 1 1 \"/a\"\no f2 " + c.tokens + "\n"));
        ASSERT_EQ(reader.imageParams.size(), 1);
        EXPECT_EQ(reader.imageParams[0].circleRadius, c.radius) << c.tokens.constData();
        EXPECT_EQ(reader.imageParams[0].circleCentreX, c.centreX) << c.tokens.constData();
        EXPECT_EQ(reader.imageParams[0].circleCentreY, c.centreY) << c.tokens.constData();
    }

    // Four files and four lines, so no dummy and links count from the first line. In the last line
    // "f=0" comes after "f2" and wins, giving 3. "px" has no number and reads as 0.
    ASSERT_TRUE(read("#-imgfile 1 1 \"/a\"\n#-imgfile 1 1 \"/b\"\n#-imgfile 1 1 \"/c\"\n#-imgfile 1 1 \"/d\"\n"
                     "o v33 f3 y1.5e1 px w1 h1 nfoo E1 R2\no v2\no v3\no f2 y10 v=0 b=9 f=0 p=-1\n"));
    ASSERT_EQ(reader.imageParams.size(), 4);
    const PanoToolsImageParams& p0 = reader.imageParams[0];
    EXPECT_EQ(p0.v, 33.0f);
    EXPECT_EQ(p0.y, 15.0f);
    EXPECT_EQ(p0.p, 0.0f);
    const PanoToolsImageParams& p3 = reader.imageParams[3];
    EXPECT_EQ(p3.v, 33.0f);
    EXPECT_EQ(p3.f, 3);
    EXPECT_EQ(p3.y, 10.0f);
    EXPECT_EQ(p3.b, 0.0f); // a link to a line that does not exist is dropped
}

// Lowering a number is checked by the compiler too: a signed overflow in a constant expression
// does not compile.
static_assert(PanoToolsReader::PictureOfNumber(std::numeric_limits<qint64>::min(), true)
              == std::numeric_limits<qint64>::min());
static_assert(PanoToolsReader::PictureOfNumber(std::numeric_limits<qint64>::max(), true)
              == std::numeric_limits<qint64>::max() - 1);

TEST_F(PanoToolsReaderTest, ControlPointNumbersAtTheIntegerLimitsAreDropped)
{
    // With the dummy image numbers are lowered by one; the lowest cannot be and stays where it
    // is: lowered, it would come round to the highest.
    struct Case { qint64 number; bool dummy; qint64 picture; };
    const qint64 lowest = std::numeric_limits<qint64>::min(), highest = std::numeric_limits<qint64>::max();
    // Lowest and lowest + 1 end on the same value, which does no harm: a negative picture is
    // dropped anyway.
    for (const Case& c : {Case{lowest, true, lowest}, Case{lowest + 1, true, lowest}, Case{highest, true, highest - 1},
                          Case{0, true, -1}, Case{3, true, 2}, Case{lowest, false, lowest}, Case{3, false, 3}}) {
        const volatile qint64 number = c.number;  // evaluated as the reader does, at run time
        EXPECT_EQ(PanoToolsReader::PictureOfNumber(number, c.dummy), c.picture) << c.number << (c.dummy ? " dummy" : "");
    }
    // The third added line sits at the limits of a 32-bit int: lowered, -2147483648 becomes
    // -2147483649, which needs a wider type.
    ASSERT_TRUE(read(QByteArray(ptguiProject)
                     + "c n-9223372036854775808 N-9223372036854775808 x1 y1 X1 Y1\n"
                       "c n9223372036854775807 N1 x1 y1 X1 Y1\n"
                       "c n-2147483648 N2147483647 x1 y1 X1 Y1\n"));
    // Points are summed instead of pairs counted, because a stray point added to an existing pair
    // would leave the number of pairs unchanged.
    int points = 0;
    for (const PanoToolsPair* pair : reader.linkedPairs)
        points += pair->link.points1.cols;
    EXPECT_EQ(points, 2); // only the two points of the project itself
}

TEST_F(PanoToolsReaderTest, OutputFileCommentsAndRejectedFiles)
{
    // Both spellings of the keyword are accepted, and an unquoted path may contain a space.
    ASSERT_TRUE(read("#-outputfile out/pano.tif\n#-imgfile 1 1 \"/a\"\n"));
    EXPECT_EQ(reader.outputFile, dir.filePath("out/pano.tif"));
    ASSERT_TRUE(read("#-ouputfile /x/my pano.tif\n#-imgfile 1 1 \"/a\"\n"));
    EXPECT_EQ(reader.outputFile, "/x/my pano.tif");

    QString warning;
    // This script names no picture file. The list must be empty afterwards although the read
    // before it had filled it.
    EXPECT_FALSE(reader.Read(write("p w2000 h1000\no f0 v50\nc n0 N1\n"), &warning));
    EXPECT_EQ(warning, "The format of this file is not supported.");
    EXPECT_TRUE(reader.imageFiles.isEmpty());

    // Cleared so that the check below shows that a file which cannot be opened fails without a
    // message.
    warning.clear();
    EXPECT_FALSE(reader.Read(dir.filePath("absent.pto"), &warning));
    EXPECT_TRUE(warning.isEmpty());
    EXPECT_TRUE(reader.imageParams.isEmpty());
    EXPECT_TRUE(reader.scriptPath.isEmpty());

    // The line still yields a picture: "x" reads as width 0, and the absent height is -1.
    ASSERT_TRUE(read("#-imgfile x\n"));
    EXPECT_EQ(reader.imageFiles[0].width, 0);
    EXPECT_EQ(reader.imageFiles[0].height, -1);
}

// Mutated scripts never crash the reader, and what it returns stays inside the pictures it
// read, however many picture files a script declares.
TEST_F(PanoToolsReaderTest, FuzzedScriptsStayInsideTheirPictures)
{
    // A table with one entry for each pair of these pictures would need 2.5 billion entries.
    QByteArray many;
    for (int k = 0; k < 50000; ++k)
        many += "#-imgfile 1 1 \"/p\"\n";
    many += "c n49999 N0 x1 y1 X1 Y1\nc n50000 N0\n";
    ASSERT_TRUE(read(many));
    EXPECT_EQ(reader.imageFiles.size(), 50000);

    const QList<QByteArray> seeds = {ptguiProject,
                                     "#-imgfile 100 50 \"a b.jpg\"\no f2 v180 S0,100,0,50\ni w1 h2 n\"x\"\n"
                                     "c n0 N1 x10 y20 X30 Y40 t0\n"};
    const QList<QByteArray> pieces = {"c ", "o ", "i ", "#-imgfile ", "#-ouputfile ", "n", "N", "=",
                                      "v=", "C", "S", ",", "\"", "\n", "\r\n", " ", "\t", "-",
                                      "99999999999999999999", "2147483648", "-2147483649", "1e39",
                                      "nan", "0", "1", "3"};
    // The fixed seed and plain % give the same scripts on every run, so a failing iteration can be
    // repeated.
    std::mt19937 random(20261219);
    for (int iteration = 0; iteration < 1000; ++iteration) {
        QByteArray text = seeds[iteration % seeds.size()];
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which appends; the + 1 also avoids % 0 once the
            // text is empty. Overwriting a byte needs the check in case 2 for that reason.
            const int at = int(random() % (text.size() + 1));
            switch (random() % 4) {
            case 0: text.insert(at, pieces[int(random() % pieces.size())]); break;
            case 1: text.remove(at, int(random() % 12)); break;
            case 2:
                if (at < text.size())
                    text[at] = char(random() % 256);
                break;
            // Copies up to 40 bytes of the text to another place, which can repeat whole lines or
            // splice two together.
            default: text.insert(at, text.mid(int(random() % (text.size() + 1)), 40)); break;
            }
        }
        const bool ok = read(text);
        if (!ok) {
            EXPECT_TRUE(reader.imageFiles.isEmpty());
            continue;
        }
        for (const PanoToolsPair* pair : reader.linkedPairs) {
            ASSERT_GE(pair->first, 0);
            ASSERT_GE(pair->second, 0);
            // The two sides are checked against different lists, whose lengths can differ when
            // files and image lines do not match in number.
            ASSERT_LT(pair->first, reader.imageFiles.size());
            ASSERT_LT(pair->second, reader.imageParams.size());
            ASSERT_NE(pair->first, pair->second);
            ASSERT_GT(pair->link.pointCount(), 0);
        }
    }
}
