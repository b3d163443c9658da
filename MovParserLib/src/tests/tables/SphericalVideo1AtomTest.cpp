// The spherical video V1 box: the generated text and its size formula, the optional elements,
// escaping, the copy rules, a read box written back unchanged, and the text parsed as XML.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/SphericalVideo1Atom.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Sets the box's output against text assembled here from fixed pieces, so a change of wording,
// spacing or element order in the generated XML fails a test. The setters are called in turn on
// one object, so a value that is not put back would show in the next comparison. GetSize is
// checked apart from the written bytes, since it has to follow the same choices. A box that was
// read takes another path, being written back as it came until a setter is called. Finally
// Python's XML parser reads the text independently.
const std::string fixedStart = "<?xml version=\"1.0\"?>\n<rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                               "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">\n"
                               "  <GSpherical:Spherical>true</GSpherical:Spherical>\n  <GSpherical:Stitched>true</GSpherical:Stitched>\n";
const std::string projection = "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n";
const std::string end = "</rdf:SphericalVideo>";

// The name goes in as given, so a caller testing special characters passes the escaped form.
std::string software(const std::string& name)
{
    return "  <GSpherical:StitchingSoftware>" + name + "</GSpherical:StitchingSoftware>\n";
}

// The text follows the 16 identifier bytes directly and has no terminator; a trailing zero would
// make the box one byte longer than expected.
Bytes box(const std::string& xml)
{
    const Bytes id(sphericalVideo1Atom::Identifier, sphericalVideo1Atom::Identifier + 16);
    return plainBox("uuid", cat({id, Bytes(xml.begin(), xml.end())}));
}

} // namespace

TEST(SphericalVideo1Atom, DefaultTextAndOptionalElements)
{
    sphericalVideo1Atom v1;
    // 461 is 445 bytes for the box with an empty software name plus the 16 characters of the
    // default one.
    EXPECT_EQ(v1.GetSize(), 461u);
    EXPECT_EQ(writeOf(v1), box(fixedStart + software("Vexan MOV parser") + projection + end));

    v1.SetStereoMode(2);
    // The stereo line takes 60 bytes: 2 spaces, a 23-character opening tag, 10 for "top-bottom", a
    // 24-character closing tag and the line break.
    EXPECT_EQ(v1.GetSize(), 461u + 60);
    EXPECT_EQ(v1.GetStereoMode(), 2);
    EXPECT_EQ(writeOf(v1), box(fixedStart + software("Vexan MOV parser") + projection +
                               "  <GSpherical:StereoMode>top-bottom</GSpherical:StereoMode>\n" + end));
    // A mode out of range does not keep the earlier 2 but falls back to 0, which removes the
    // element.
    v1.SetStereoMode(7);
    EXPECT_EQ(v1.GetStereoMode(), 0);
    EXPECT_EQ(v1.GetSize(), 461u);

    // The source count stands after the software; 0 leaves it out again.
    v1.SetSourceCount(4);
    EXPECT_EQ(writeOf(v1), box(fixedStart + software("Vexan MOV parser") +
                               "  <GSpherical:SourceCount>4</GSpherical:SourceCount>\n" + projection + end));
    // 52 is the element without its value, and 1 is the single digit; a count of 10 would add 2.
    EXPECT_EQ(v1.GetSize(), 461u + 52 + 1);
    v1.SetSourceCount(0);
    EXPECT_EQ(v1.GetSize(), 461u);

    v1.SetInitialView(-12.9f, 0, 0);
    float h = 0, p = 1, r = 1;
    v1.GetInitialView(&h, &p, &r);
    // The fraction is cut off towards zero: -12.9 becomes -12, where rounding down would give -13.
    EXPECT_EQ(h, -12.0f);
    const std::string view = "  <GSpherical:InitialViewHeadingDegrees>-12</GSpherical:InitialViewHeadingDegrees>\n"
                             "  <GSpherical:InitialViewPitchDegrees>0</GSpherical:InitialViewPitchDegrees>\n"
                             "  <GSpherical:InitialViewRollDegrees>0</GSpherical:InitialViewRollDegrees>\n";
    EXPECT_EQ(writeOf(v1), box(fixedStart + software("Vexan MOV parser") + projection + view + end));
    // 230 covers the three lines without their values; "-12" adds 3 characters and the two zeros 1
    // each.
    EXPECT_EQ(v1.GetSize(), 461u + 230 + 3 + 1 + 1);
    // All three angles are cut to 0, and a view of zeros is left out, so the size returns to 461.
    v1.SetInitialView(0.4f, 0.6f, -0.9f);
    EXPECT_EQ(v1.GetSize(), 461u);

    // Texts are escaped, and the size counts the escaped lengths.
    v1.SetStitchingSoftware("A&B <\"x\">'");
    const std::string escapedName = "A&amp;B &lt;&quot;x&quot;&gt;&apos;";
    EXPECT_EQ(writeOf(v1), box(fixedStart + software(escapedName) + projection + end));
    // The 10 characters set become 35 once escaped, which makes 445 + 35 = 480.
    EXPECT_EQ(v1.GetSize(), 445u + escapedName.size());
    v1.SetStitchingSoftware("");
    // An empty name still gets its element, unlike the optional values, which vanish at 0.
    EXPECT_EQ(writeOf(v1), box(fixedStart + software("") + projection + end));

    // The four further values are neither copied nor written; the rest is copied.
    v1.SetStitchingSoftware("Rig");
    v1.SetStereoMode(1);
    v1.SetInitialView(10, 20, 30);
    v1.SetExtraValues(1, 2, 3, 4);
    sphericalVideo1Atom copy(v1), assigned;
    assigned = v1;
    EXPECT_EQ(writeOf(copy), writeOf(v1));
    EXPECT_EQ(writeOf(assigned), writeOf(v1));
    std::string text = "x";
    v1.PrintToString(&text, 0);
    // Starting from "x" shows that the call neither adds to the string nor clears it.
    EXPECT_EQ(text, "x");
    EXPECT_TRUE(captureStdout([&] { v1.Print(0); }).empty());
}

TEST(SphericalVideo1Atom, ReadBoxesAreWrittenBackUntilChanged)
{
    // The identifier is deliberately not the spherical one: Read accepts a uuid box with other
    // contents and keeps its bytes.
    const Bytes foreign = plainBox("uuid", cat({Bytes(16, 0xAB), text("<other>xml</other>")}));
    FileBuffer b;
    fill(b, cat({foreign, text("next")}));
    sphericalVideo1Atom v1;
    ASSERT_EQ(v1.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), int64_t(foreign.size()));
    EXPECT_EQ(v1.GetSize(), foreign.size());
    EXPECT_EQ(writeOf(v1), foreign);
    sphericalVideo1Atom copy(v1);
    EXPECT_EQ(writeOf(copy), foreign);
    // A setter replaces the box by the generated text.
    v1.SetStereoMode(0);
    // Mode 0 adds no element, so the result is the plain default text, with nothing taken over
    // from the box that was read.
    EXPECT_EQ(writeOf(v1), box(fixedStart + software("Vexan MOV parser") + projection + end));

    // Another type, or a box not whole in the buffer, is refused with the cursor back.
    for (const Bytes& bad : {plainBox("free", Bytes(16, 0)), Bytes(foreign.begin(), foreign.end() - 1)}) {
        fill(b, bad);
        sphericalVideo1Atom refused;
        EXPECT_EQ(refused.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
        EXPECT_EQ(b.GetPosition(), 0);
        // The type must still be uuid after a refusal, even where the box in the buffer was
        // "free".
        EXPECT_EQ(refused.GetType(), fourCC('u', 'u', 'i', 'd'));
    }
}

TEST(SphericalVideo1Atom, TextParsesAsXml)
{
    sphericalVideo1Atom v1;
    v1.SetStitchingSoftware("Rig & <Co>");
    v1.SetStereoMode(1);
    v1.SetInitialView(-90, 45, 0);
    v1.SetSourceCount(4);
    const std::string xml = v1.BuildText();
    const QString python = QStandardPaths::findExecutable("python3");
    ASSERT_FALSE(python.isEmpty());
    QTemporaryDir dir;
    QFile file(dir.filePath("v1.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(xml.data(), qint64(xml.size()));
    // Closing writes out what is still buffered; Python, a separate process, could otherwise find
    // the file incomplete.
    file.close();
    // The script has to start at the left margin, because Python takes indentation as syntax.
    // ElementTree replaces a prefix by its namespace address in braces, so the tags are compared
    // in that form. A failed assert ends the script with a non-zero exit code.
    const char* script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
ns = '{http://ns.google.com/videos/1.0/spherical/}'
assert root.tag == '{http://www.w3.org/1999/02/22-rdf-syntax-ns#}SphericalVideo', root.tag
for child in root:
    print(child.tag.replace(ns, '') + '=' + (child.text or ''))
)";
    QProcess p;
    p.start(python, {"-c", script, file.fileName()});
    ASSERT_TRUE(p.waitForFinished(-1));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The lines come in document order, so this also fixes the order of the elements. The software
    // name is back to its unescaped form, which shows that it was escaped exactly once.
    EXPECT_EQ(p.readAllStandardOutput().toStdString(),
              "Spherical=true\nStitched=true\nStitchingSoftware=Rig & <Co>\nSourceCount=4\nProjectionType=equirectangular\n"
              "StereoMode=left-right\nInitialViewHeadingDegrees=-90\nInitialViewPitchDegrees=45\nInitialViewRollDegrees=0\n");
}
