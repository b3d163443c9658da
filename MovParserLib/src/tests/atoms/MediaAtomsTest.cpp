// Media header, handler reference, data references and the media information headers.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "atoms/DataInformationAtom.h"
#include "atoms/HandlerReferenceAtom.h"
#include "atoms/MediaHeaderAtom.h"
#include "atoms/MediaInformationHeaderAtoms.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

const Bytes handlerFields = cat({text("mhlrvide"), text("appl"), be32(0), be32(0)});

// Builds the expected bytes of an atom with a version and flags word. The 12 covers size, type and
// that word, whose top byte is the version and whose lower three are the flags: fullBox("alis", 1,
// {}) is 12 bytes long with version 0 and flags 1. The type must have at least four characters.
Bytes fullBox(const char* type, uint32_t versionFlags, const Bytes& payload)
{
    return cat({be32(uint32_t(12 + payload.size())), Bytes(type, type + 4), be32(versionFlags), payload});
}

} // namespace

// One header object is reused for each step, so every read must also replace the values left by
// the step before.
TEST(MediaHeaderAtom, BytesAndVersion1)
{
    MediaHeaderAtom mdhd;
    mdhd.SetTimeScale(600);
    mdhd.SetDuration(900);
    // Creation time, modification time, time scale, duration, then language and quality as two
    // 16-bit halves of the last word. A duration of 900 at scale 600 is 1.5 seconds.
    EXPECT_EQ(writeOf(mdhd), fullBox("mdhd", 0, cat({be32(0), be32(0), be32(600), be32(900), be32(0)})));
    EXPECT_EQ(mdhd.GetTimeScale(nullptr), MovAtom::ERROR_INVALID_ARG);

    FileBuffer b;
    fill(b, headerFixture("mdhd_v1.bin"));
    ASSERT_EQ(mdhd.Read(b), MovAtom::ERROR_OKAY);
    // Version 1 widens both times and the duration to 8 bytes: 12 + 8 + 8 + 4 + 8 + 4 = 44.
    EXPECT_EQ(b.GetPosition(), 44);
    uint32_t scale = 0;
    uint64_t duration = 0;
    mdhd.GetTimeScale(&scale);
    mdhd.GetDuration(&duration);
    EXPECT_EQ(scale, 48000u);
    EXPECT_EQ(duration, 480000u);
    EXPECT_EQ(mdhd.GetLanguage(), 0x55C4);
    // The version is chosen when writing, not remembered from the read. These values all fit 32
    // bits, so the atom goes back to version 0, with the language in the upper half of the last
    // word.
    EXPECT_EQ(writeOf(mdhd), fullBox("mdhd", 0, cat({be32(1), be32(2), be32(48000), be32(480000), be32(0x55C40000)})));
    // Needs more than 32 bits, which makes the writer use the 44-byte version 1 form. Without that
    // switch the upper bits of the duration would be lost.
    mdhd.SetDuration(0x123456789ull);
    EXPECT_EQ(writeOf(mdhd).size(), 44u);

    const Bytes extra = headerFixture("mdhd_extra.bin");
    fill(b, extra);
    ASSERT_EQ(mdhd.Read(b), MovAtom::ERROR_OKAY);
    // Bytes behind the known fields still belong to the atom, and the cursor must pass them so
    // that the next atom is read from its true start.
    EXPECT_EQ(b.GetPosition(), int64_t(extra.size()));
    EXPECT_EQ(mdhd.GetLanguage(), 0x15C7);
}

TEST(HandlerReferenceAtom, NamesCountedOrPlain)
{
    HandlerReferenceAtom hdlr;
    const Bytes noName = writeOf(hdlr);
    // The defaults are a media handler for video with four spaces as manufacturer. With no name a
    // single zero count byte is still written: 12 + 5 * 4 + 1 = 33.
    EXPECT_EQ(noName, fullBox("hdlr", 0, cat({text("mhlrvide"), be32(0x20202020), be32(0), be32(0), Bytes{0}})));
    EXPECT_EQ(noName.size(), 33u);
    char name[8];
    EXPECT_EQ(hdlr.GetName(name, sizeof name), MovAtom::ERROR_MALFORMED_ATOM);
    FileBuffer b;
    fill(b, noName);
    ASSERT_EQ(hdlr.Read(b), MovAtom::ERROR_OKAY);
    // A count of zero reads back as no name at all, so callers get null and not an empty string.
    EXPECT_EQ(hdlr.GetNameText(), nullptr);

    struct Case
    {
        const char* fixture;
        std::string name;
        Bytes written; // the name field written back
    };
    // A plain name is written back in counted form. 255 is the largest length that one count byte
    // holds (0xFF); 300 is 0x012C and takes two bytes, high byte first.
    const Case cases[] = {
        {"hdlr_counted.bin", "Video", cat({Bytes{5}, text("Video")})},
        {"hdlr_iso.bin", "Video", cat({Bytes{5}, text("Video")})},
        {"hdlr_300.bin", std::string(300, 'N'), cat({Bytes{0x01, 0x2C}, Bytes(300, 'N')})},
        {"hdlr_255.bin", std::string(255, 'M'), cat({Bytes{0xFF}, Bytes(255, 'M')})},
    };
    for (const Case& c : cases) {
        fill(b, headerFixture(c.fixture));
        HandlerReferenceAtom read;
        ASSERT_EQ(read.Read(b), MovAtom::ERROR_OKAY) << c.fixture;
        EXPECT_EQ(b.GetPosition(), b.GetDataSize()) << c.fixture;
        ASSERT_NE(read.GetNameText(), nullptr) << c.fixture;
        EXPECT_EQ(std::string(read.GetNameText()), c.name) << c.fixture;
        const Bytes again = writeOf(read);
        // The name field starts at 32, behind the 12-byte header and five 4-byte fields.
        EXPECT_EQ(Bytes(again.begin() + 32, again.end()), c.written) << c.fixture;
        EXPECT_EQ(again.size(), read.GetSize());
        // The written form reads back to the same name.
        fill(b, again);
        HandlerReferenceAtom back;
        ASSERT_EQ(back.Read(b), MovAtom::ERROR_OKAY);
        EXPECT_EQ(std::string(back.GetNameText()), c.name) << c.fixture;
    }

    // The component setters take only codes they know. After a refusal the former value stays, as
    // the type shows below.
    EXPECT_EQ(hdlr.SetComponentSubtype(fourCC('t', 'e', 'x', 't')), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(hdlr.SetComponentSubtype(fourCC('m', 'e', 't', 'a')), MovAtom::ERROR_OKAY);
    EXPECT_EQ(hdlr.SetComponentType(fourCC('x', 'h', 'l', 'r')), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(hdlr.GetComponentType(), fourCC('m', 'h', 'l', 'r'));
    ASSERT_EQ(hdlr.SetName("Vexan MET"), MovAtom::ERROR_OKAY);
    // Filled with x so that a missing terminator would show. Four bytes hold three characters and
    // the zero, so the name is cut to "Vex", and the cut is not reported as an error.
    char four[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(hdlr.GetName(four, sizeof four), MovAtom::ERROR_OKAY);
    EXPECT_STREQ(four, "Vex");
    const std::string expected = "***** HandlerReferenceAtom Begin\n" + ind(1) + "Size: 0\n" + ind(1) + "Type: hdlr\n" + ind(1) +
                                 "Version: 0\n" + ind(1) + "Flags: 00 00 00\n" + ind(1) + "ComponentType: mhlr\n" + ind(1) +
                                 "ComponentSubype: meta\n" + ind(1) + "ComponentManufacturer:     \n" + ind(1) +
                                 "ComponentFlags: 0\n" + ind(1) + "ComponentFlagsMask: 0\n" + ind(1) +
                                 "ComponentName: Vexan MET\n***** HandlerReferenceAtom End\n";
    // A new object is needed because the expected text has "Size: 0", the stored size of an atom
    // that was never read, while hdlr has been through a read.
    HandlerReferenceAtom fresh;
    fresh.SetComponentSubtype(fourCC('m', 'e', 't', 'a'));
    fresh.SetName("Vexan MET");
    EXPECT_EQ(captureStdout([&] { fresh.Print(0); }), expected);
    HandlerReferenceAtom copy(fresh);
    std::string s;
    copy.PrintToString(&s, 0);
    EXPECT_EQ(s, expected);
}

TEST(DataInformationAtom, SelfReferenceAndEntriesKeptVerbatim)
{
    DataInformationAtom dinf;
    // The range is checked at both ends, and a refused call must add nothing: the bytes compared
    // below contain one entry only.
    EXPECT_EQ(dinf.AddDataReference(4, nullptr, 0), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(dinf.AddDataReference(-1, nullptr, 0), MovAtom::ERROR_INVALID_ARG);
    ASSERT_EQ(dinf.AddDataReference(0, nullptr, 0), MovAtom::ERROR_OKAY);
    // 36 = 8 for dinf + 16 for dref with its count + 12 for the alis entry. Flag 1 on that entry
    // says that the media data is in the same file, so it carries no path.
    const Bytes self = cat({be32(36), text("dinf"), fullBox("dref", 0, cat({be32(1), fullBox("alis", 1, {})}))});
    EXPECT_EQ(writeOf(dinf), self);

    // An entry of another type is kept and written back unchanged.
    const Bytes urn = headerFixture("dinf_urn.bin");
    FileBuffer b;
    fill(b, urn);
    DataInformationAtom read;
    ASSERT_EQ(read.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), int64_t(urn.size()));
    ASSERT_EQ(read.GetDataReferences().GetEntries().size(), 2u);
    EXPECT_EQ(read.GetDataReferences().GetEntries()[0].GetType(), fourCC('u', 'r', 'n', ' '));
    EXPECT_EQ(writeOf(read), urn);
    DataInformationAtom copy(read);
    EXPECT_EQ(writeOf(copy), urn);
    std::string printed;
    read.PrintToString(&printed, 0);
    EXPECT_NE(printed.find(ind(2) + "NumberOfEntries: 2\n" + ind(2) + "DataReferences: \n" + ind(3) + "***** DataReference Begin\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(ind(4) + "Data: \n" + ind(5) + "urn:x-camera:42file:///clip.mov\n"), std::string::npos) << printed;

    // A count beyond the atom, or a 'dinf' not starting with its 'dref', is refused.
    const Bytes pastEnd = headerFixture("dref_count_past_end.bin");
    fill(b, pastEnd);
    DataReferenceAtom dref;
    EXPECT_EQ(dref.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);
    // The sizes are consistent: 8 of header, 16 of free and the 28 bytes of the dref taken from
    // self make 52. Only the order of the children is left as a reason to refuse.
    fill(b, cat({be32(52), text("dinf"), be32(16), text("free"), Bytes(8, 0), Bytes(self.begin() + 8, self.end())}));
    EXPECT_EQ(read.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);
    // Zero entries are valid and write as 12 bytes of header and a 4-byte count.
    fill(b, fullBox("dref", 0, be32(0)));
    ASSERT_EQ(dref.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(dref).size(), 16u);
    // The count now claims one entry while the list has none. Such an atom must fail to write and
    // put out no bytes, since a reader would look for the entry in whatever follows.
    dref.SetEntryCount(1);
    int result = 0;
    EXPECT_TRUE(writeOf(dref, &result).empty());
    EXPECT_EQ(result, MovAtom::ERROR_ATOM_WRITE_FAILED);
}

TEST(MediaInformationHeaders, DefaultBytes)
{
    VideoMediaInformationHeaderAtom vmhd;
    // A 16-bit graphics mode of 64 and three 16-bit colour values of 0x8000, with flags 1. The
    // gmin below starts with the same fields and adds four zero bytes.
    EXPECT_EQ(writeOf(vmhd), fullBox("vmhd", 1, cat({Bytes{0, 64}, Bytes{0x80, 0, 0x80, 0, 0x80, 0}})));
    SoundMediaInformationHeaderAtom smhd;
    EXPECT_EQ(writeOf(smhd), fullBox("smhd", 0, be32(0)));
    BaseMediaInfoAtom gmin;
    EXPECT_EQ(writeOf(gmin), fullBox("gmin", 0, cat({Bytes{0, 64, 0x80, 0, 0x80, 0, 0x80, 0}, be32(0)})));
    TimeCodeMediaInformationAtom tcmi;
    // Font, face, size 10 and a reserved field, then black text on a white ground at 6 bytes per
    // colour, then the counted font name: 12 + 8 + 12 + 8 = 40.
    const Bytes tcmiBytes = fullBox("tcmi", 1, cat({Bytes{0, 21, 0, 0, 0, 10, 0, 0}, Bytes(6, 0), Bytes(6, 0xFF), Bytes{7},
                                                    text("Courier")}));
    EXPECT_EQ(writeOf(tcmi), tcmiBytes);
    EXPECT_EQ(tcmiBytes.size(), 40u);
    TimeCodeMediaHandlerAtom tmcd;
    // The handler is a plain container, so it adds 8 bytes and no version word.
    EXPECT_EQ(writeOf(tmcd), cat({be32(48), text("tmcd"), tcmiBytes}));
    VXMFHandlerAtom vxmd;
    EXPECT_EQ(writeOf(vxmd), cat({be32(12), text("vxmd"), be32(0)}));

    BaseMediaInformationHeaderAtom gmhd;
    // A gmhd holds its gmin from the start: 8 + 24 = 32. The timecode handler adds 48 for 80, the
    // other handler 12 for 44. Each can be added once, and a second call must not change the size.
    EXPECT_EQ(writeOf(gmhd).size(), 32u);
    ASSERT_EQ(gmhd.AddTimeCodeHandler(), MovAtom::ERROR_OKAY);
    EXPECT_EQ(gmhd.AddTimeCodeHandler(), MovAtom::ERROR_INVALID_OP);
    EXPECT_EQ(writeOf(gmhd).size(), 80u);
    BaseMediaInformationHeaderAtom telemetry;
    ASSERT_EQ(telemetry.AddVXMFHandler(), MovAtom::ERROR_OKAY);
    EXPECT_EQ(telemetry.AddVXMFHandler(), MovAtom::ERROR_INVALID_OP);
    EXPECT_EQ(writeOf(telemetry).size(), 44u);
    EXPECT_EQ(captureStdout([&] { vxmd.Print(0); }),
              "***** VXMFHandlerAtom Begin\n|\tSize: 12\n|\tType: vxmd\n|\tresered: 0\n***** VXMFHandlerAtom End\n");
    std::string s;
    vxmd.PrintToString(&s, 0);
    EXPECT_EQ(s, "***** VXMFHandlerAtom Begin\n|\tSize: 12\n|\tType: vxmd\n|\treserved: 0\n***** VXMFHandlerAtom End\n");
}

TEST(MediaInformationHeaders, FixturesReadAndWriteBack)
{
    FileBuffer b;
    fill(b, headerFixture("vmhd_24.bin"));
    VideoMediaInformationHeaderAtom vmhd;
    ASSERT_EQ(vmhd.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), 24);
    // The fixture has 24 bytes but only 20 are written back: the read steps over the four extra
    // bytes and does not keep them. The colours 1, 2 and 3 differ so that a mixed-up order would
    // show.
    EXPECT_EQ(writeOf(vmhd), fullBox("vmhd", 1, cat({Bytes{0, 64, 0, 1, 0, 2, 0, 3}})));

    const Bytes noName = headerFixture("tcmi_noname.bin");
    fill(b, noName);
    TimeCodeMediaInformationAtom tcmi;
    ASSERT_EQ(tcmi.Read(b), MovAtom::ERROR_OKAY);
    // This atom ends after its 32 fixed bytes, without even a count byte. The missing name must
    // stay missing, because writing a zero count would make the atom one byte longer.
    EXPECT_EQ(tcmi.GetFontName(), nullptr);
    EXPECT_EQ(tcmi.reserved, 0x0102);
    EXPECT_EQ(writeOf(tcmi), noName);
    EXPECT_EQ(noName.size(), 32u);
    const std::string printed = captureStdout([&] { tcmi.Print(0); });
    EXPECT_EQ(printed.find("Name: "), std::string::npos);

    const Bytes innerZero = headerFixture("tcmi_innerzero.bin");
    fill(b, innerZero);
    ASSERT_EQ(tcmi.Read(b), MovAtom::ERROR_OKAY);
    // 32 fixed bytes and three for the name field. The expected bytes are the fixture's own from
    // offset 4 up to 35, behind a size field that says 35.
    EXPECT_EQ(tcmi.GetSize(), 32u + 3);
    EXPECT_EQ(writeOf(tcmi), cat({be32(35), Bytes(innerZero.begin() + 4, innerZero.begin() + 35)}));
    std::string s;
    tcmi.PrintToString(&s, 0);
    EXPECT_NE(s.find("|\tName: Ar\n"), std::string::npos) << s;

    // A name reaching past the buffer is refused.
    fill(b, Bytes(innerZero.begin(), innerZero.end() - 2));
    EXPECT_EQ(tcmi.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);

    // Here the vxmd stands before the tmcd. The writer has its own order, so the length stays the
    // same while the vxmd moves to the last 12 bytes. The values 9 and 12 differ from the defaults
    // 0 and 10, which shows that they came from the file.
    const Bytes vxmdFirst = headerFixture("gmhd_vxmd_tmcd.bin");
    fill(b, vxmdFirst);
    BaseMediaInformationHeaderAtom gmhd;
    ASSERT_EQ(gmhd.Read(b), MovAtom::ERROR_OKAY);
    ASSERT_NE(gmhd.GetTimeCodeHandler(), nullptr);
    ASSERT_NE(gmhd.GetVXMFHandler(), nullptr);
    EXPECT_EQ(gmhd.GetVXMFHandler()->reserved, 9u);
    EXPECT_EQ(gmhd.GetTimeCodeHandler()->info.textSize, 12);
    const Bytes rewritten = writeOf(gmhd); // gmin, tmcd, vxmd
    EXPECT_EQ(rewritten.size(), vxmdFirst.size());
    EXPECT_EQ(Bytes(rewritten.end() - 12, rewritten.end()), cat({be32(12), text("vxmd"), be32(9)}));

    fill(b, headerFixture("gmhd_foreign.bin"));
    ASSERT_EQ(gmhd.Read(b), MovAtom::ERROR_OKAY);
    // The same object held a vxmd from the read before, so a new read must first drop the old
    // children. The foreign child is not kept either: 8 + 24 + 48 is the header, gmin and tmcd
    // alone.
    EXPECT_EQ(gmhd.GetVXMFHandler(), nullptr);
    EXPECT_EQ(writeOf(gmhd).size(), 8u + 24 + 48);
    BaseMediaInformationHeaderAtom copy(gmhd);
    EXPECT_EQ(writeOf(copy), writeOf(gmhd));

    // The gmin has to be the first child. Other orders are refused, unlike that of the two
    // handlers, and the cursor goes back to the start.
    fill(b, headerFixture("gmhd_no_gmin_first.bin"));
    EXPECT_EQ(gmhd.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);
}
