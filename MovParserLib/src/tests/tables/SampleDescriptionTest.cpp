// The sample-entry head and the five small children of a video entry: defaults, layouts,
// the 'nclx' byte, ICC colour kept raw, sizes that are larger than the fields, and dumps.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/VideoSampleDescription.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// An entry with fields of its own beyond the head.
class WiderEntry : public SampleDescription
{
public:
    // The 24 bytes beyond the 16-byte head exist only as a number here: no Write override adds
    // them, so a written entry declares 40 bytes and holds 16.
    uint64_t GetSize() const override { return 16 + 24; }
    int own = 0;
};

using Video = VideoSampleDescription;

} // namespace

TEST(SampleDescription, HeadDefaultsReadAndWrite)
{
    // Size is a stored value that Read and Write fill in, while GetSize computes one; hence a
    // fresh entry dumps 0 and still reports 16.
    SampleDescription fresh;
    EXPECT_EQ(fresh.DataReferenceIndex, 1);
    EXPECT_EQ(fresh.GetSize(), 16u);
    std::string dump;
    fresh.PrintToString(&dump, 1);
    // The unset format prints as four NUL characters, so the expected text needs a string of given
    // length: a plain literal would end at the first NUL.
    EXPECT_EQ(dump, ind(1) + "***** SampleDescription Begin\n" + ind(2) + "Size: 0\n" + ind(2) + "DataFormat: " +
                        std::string(4, '\0') + "\n" + ind(2) + "Reserved: 000000\n" + ind(2) + "DataReferenceIndex: 1\n" +
                        ind(1) + "***** SampleDescription End\n");
    EXPECT_EQ(fresh.GetDataFormat(nullptr), MovAtom::ERROR_INVALID_ARG);

    const Bytes head = cat({be32(86), text("avc1"), Bytes{1, 2, 3, 4, 5, 6}, be16(7)});
    FileBuffer b;
    fill(b, cat({head, Bytes(70, 0)}));
    SampleDescription entry;
    ASSERT_EQ(entry.Read(b), MovAtom::ERROR_OKAY);
    // The head's Read stops after its own 4 + 4 + 6 + 2 = 16 bytes, not at the declared 86, which
    // leaves the cursor on the rest of the entry.
    EXPECT_EQ(b.GetPosition(), 16);
    uint32_t format = 0;
    ASSERT_EQ(entry.GetDataFormat(&format), MovAtom::ERROR_OKAY);
    EXPECT_EQ(format, fourCC('a', 'v', 'c', '1'));
    EXPECT_EQ(entry.Size, 86u);
    dump.clear();
    entry.PrintToString(&dump, 0);
    EXPECT_NE(dump.find("|\tReserved: 123456\n|\tDataReferenceIndex: 7\n"), std::string::npos);
    EXPECT_EQ(captureStdout([&] { entry.Print(0); }), dump);
    // The reserved bytes go back as read; the size written is the entry's own.
    const Bytes out = writeOf(entry);
    EXPECT_EQ(out, cat({be32(16), text("avc1"), Bytes{1, 2, 3, 4, 5, 6}, be16(7)}));

    // One byte short of the head: the read must put the cursor back to 0 rather than leave it
    // where the bytes ran out.
    fill(b, Bytes(head.begin(), head.begin() + 15));
    EXPECT_EQ(entry.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);
}

TEST(SampleDescription, WriteStoresTheVirtualSizeAndBaseAssignmentCopiesTheHead)
{
    WiderEntry wide;
    wide.DataFormat = fourCC('t', 'e', 's', 't');
    FileBuffer out;
    // Sixteen bytes are enough, since the inherited Write puts out the head only, whatever GetSize
    // says.
    out.Init(16, nullptr);
    ASSERT_EQ(wide.Write(out), MovAtom::ERROR_OKAY);
    EXPECT_EQ(wide.Size, 40u);
    EXPECT_EQ(written(out), cat({be32(40), text("test"), Bytes(6, 0), be16(1)}));

    WiderEntry target;
    target.own = 5;
    SampleDescription& base = target;
    // wide.own is 0, so the 5 still found in target shows that own was not copied along with the
    // head.
    base = wide;
    EXPECT_EQ(target.Size, 40u);
    EXPECT_EQ(target.DataFormat, fourCC('t', 'e', 's', 't'));
    EXPECT_EQ(target.own, 5);
    Video video;
    SampleDescription& videoBase = video;
    videoBase = wide;
    EXPECT_EQ(video.DataFormat, fourCC('t', 'e', 's', 't'));
}

TEST(VideoChildAtoms, DefaultLayouts)
{
    struct Case
    {
        const char* name;
        // A factory and not an object, because each case needs two fresh atoms: one to write its
        // defaults, one to read them back.
        std::function<std::unique_ptr<MovAtom>()> make;
        Bytes bytes;
    };
    const Case cases[] = {
        {"pasp", [] { return std::unique_ptr<MovAtom>(new Video::PixelAspectAtom); }, plainBox("pasp", words({1, 1}))},
        {"gama", [] { return std::unique_ptr<MovAtom>(new Video::GammaAtom); }, plainBox("gama", words({0x00023333}))},
        {"colr", [] { return std::unique_ptr<MovAtom>(new Video::ColorAtom); },
         plainBox("colr", cat({text("nclc"), be16(1), be16(1), be16(1)}))},
        {"fiel", [] { return std::unique_ptr<MovAtom>(new Video::FieldsAtom); }, plainBox("fiel", Bytes{1, 0})},
        {"clap", [] { return std::unique_ptr<MovAtom>(new Video::ClearApertureAtom); },
         plainBox("clap", words({0, 1, 0, 1, 0, 1, 0, 1}))},
    };
    // Whole boxes, 8-byte header included: pasp 8 + 2 * 4 = 16, gama 8 + 4 = 12, colr 8 + 4 + 3 *
    // 2 = 18, fiel 8 + 2 = 10, clap 8 + 8 * 4 = 40.
    const size_t sizes[] = {16, 12, 18, 10, 40};
    for (size_t i = 0; i < 5; ++i) {
        const Case& c = cases[i];
        auto atom = c.make();
        EXPECT_EQ(atom->GetSize(), sizes[i]) << c.name;
        EXPECT_EQ(writeOf(*atom), c.bytes) << c.name;
        // Each reads its bytes back; a child of another type is refused with cursor and type kept.
        FileBuffer b;
        fill(b, c.bytes);
        auto read = c.make();
        ASSERT_EQ(read->Read(b), MovAtom::ERROR_OKAY) << c.name;
        EXPECT_EQ(b.GetPosition(), int64_t(sizes[i])) << c.name;
        // The next case's bytes, with clap wrapping round to pasp, so that each atom meets a
        // well-formed box of a foreign type.
        const Case& other = cases[(i + 1) % 5];
        fill(b, other.bytes);
        EXPECT_EQ(read->Read(b), MovAtom::ERROR_ATOM_READ_FAILED) << c.name;
        EXPECT_EQ(b.GetPosition(), 0) << c.name;
        EXPECT_EQ(read->GetType(), fourCC(c.name[0], c.name[1], c.name[2], c.name[3])) << c.name;
        // A short child fails with the cursor back.
        Bytes cut = c.bytes;
        // The size in the header is left alone, so it now claims one byte more than the buffer
        // holds.
        cut.pop_back();
        fill(b, cut);
        EXPECT_EQ(read->Read(b), MovAtom::ERROR_ATOM_READ_FAILED) << c.name;
        EXPECT_EQ(b.GetPosition(), 0) << c.name;
    }
}

TEST(VideoChildAtoms, ColourTypesAndDeclaredSizes)
{
    // 'nclx' carries one more byte, held and dumped only for that type.
    const Bytes nclx = plainBox("colr", cat({text("nclx"), be16(1), be16(1), be16(1), Bytes{0x80}}));
    FileBuffer b;
    fill(b, nclx);
    Video::ColorAtom colr;
    ASSERT_EQ(colr.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(colr), nclx);
    EXPECT_EQ(nclx.size(), 19u);
    std::string dump;
    colr.PrintToString(&dump, 0);
    EXPECT_EQ(dump, "***** ColorAtom Begin\n|\tSize: 19\n|\tType: colr\n|\tColorParamType: nclx\n|\tPrimaries: 1\n"
                    "|\tTransferFunction: 1\n|\tMatrix: 1\n|\tnclx reserved byte: 128\n***** ColorAtom End\n");
    EXPECT_EQ(captureStdout([&] { colr.Print(0); }), dump);
    // The atom was read as nclx, but switching the type takes the extra byte out of the size, the
    // dump and GetParameters: 19 bytes become 18.
    colr.ColorParamType = fourCC('n', 'c', 'l', 'c');
    EXPECT_EQ(writeOf(colr).size(), 18u);
    dump.clear();
    colr.PrintToString(&dump, 0);
    EXPECT_EQ(dump.find("nclx reserved"), std::string::npos);
    uint16_t p = 0, t = 0, m = 0, fourth = 9;
    colr.GetParameters(&p, &t, &m, &fourth);
    EXPECT_EQ(fourth, 0);

    // An ICC profile stays raw and is written back unchanged.
    const Bytes prof = plainBox("colr", cat({text("prof"), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}}));
    // A pasp follows the profile: the read has to end at the profile's declared 8 + 4 + 9 = 21
    // bytes, not at the end of the buffer.
    fill(b, cat({prof, plainBox("pasp", words({1, 1}))}));
    Video::ColorAtom icc;
    ASSERT_EQ(icc.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), int64_t(prof.size()));
    EXPECT_EQ(writeOf(icc), prof);
    // ... but a profile whose size runs past the buffer fails.
    fill(b, Bytes(prof.begin(), prof.end() - 1));
    EXPECT_EQ(icc.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);

    // A declared size larger than the fields moves the cursor to the child's end when it is
    // inside the buffer; one past the buffer leaves the cursor after the fields.
    const Bytes padded = plainBox("pasp", cat({words({4, 3}), Bytes(6, 0xEE)}));
    // 8 + 8 + 6 = 22 bytes: the read skips the six padding bytes, and writing gives only the 16
    // that the fields need.
    fill(b, padded);
    Video::PixelAspectAtom pasp;
    ASSERT_EQ(pasp.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), int64_t(padded.size()));
    EXPECT_EQ(writeOf(pasp), plainBox("pasp", words({4, 3})));
    // The box claims 64 bytes and 16 are there. Both fields can be read, so this succeeds, unlike
    // the cut ICC profile, whose raw payload needs each declared byte.
    fill(b, cat({be32(64), text("pasp"), words({4, 3})}));
    ASSERT_EQ(pasp.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), 16);
}

TEST(VideoChildAtoms, ValuesCopiesAndDumps)
{
    Video::ClearApertureAtom clap;
    clap.HorizOffN = 5;
    clap.HorizOffD = 2;
    clap.VertOffN = 7;
    clap.VertOffD = 3;
    clap.SetApertureSize(3840, 1920);
    EXPECT_EQ(writeOf(clap), plainBox("clap", words({3840, 1, 1920, 1, 5, 2, 7, 3})));

    Video::PixelAspectAtom a, b;
    b.SetSpacing(4, 3);
    FileBuffer buffer;
    fill(buffer, writeOf(b));
    // Reading its own bytes gives b a stored size of 16, which the copy to a must carry over with
    // the spacing.
    b.Read(buffer);
    a = b;
    int32_t w = 0, h = 0;
    a.GetSpacing(&w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(a.GetStoredSize(), 16u);
    EXPECT_EQ(a.GetType(), fourCC('p', 'a', 's', 'p'));

    Video::GammaAtom gama;
    std::string dump;
    gama.PrintToString(&dump, 0);
    EXPECT_NE(dump.find("|\tGamma: 2.000\n"), std::string::npos) << dump;
    gama.SetGamma(0x00018000);
    int32_t g = 0;
    gama.GetGamma(&g);
    EXPECT_EQ(g, 0x00018000);
    dump.clear();
    gama.PrintToString(&dump, 0);
    EXPECT_EQ(dump, "***** GammaAtom Begin\n|\tSize: 0\n|\tType: gama\n|\tGamma: 1.000\n***** GammaAtom End\n");

    Video::FieldsAtom fiel;
    dump.clear();
    fiel.PrintToString(&dump, 1);
    // PrintToString appends, so both dumps land in one string; fiel shows Size 0 because it was
    // neither read nor written, clap 40 because writeOf wrote it above.
    clap.PrintToString(&dump, 1);
    EXPECT_EQ(dump, ind(1) + "***** FieldsAtom Begin\n" + ind(2) + "Size: 0\n" + ind(2) + "Type: fiel\n" + ind(2) + "Fields: 1\n" +
                        ind(2) + "Detail: 0\n" + ind(1) + "***** FieldsAtom End\n" + ind(1) + "***** ClearApertureAtom Begin\n" +
                        ind(2) + "Size: 40\n" + ind(2) + "Type: clap\n" + ind(2) + "Width N: 3840 / D: 1\n" + ind(2) +
                        "Height N: 1920 / D: 1\n" + ind(2) + "HorizOff N: 5 / D: 2\n" + ind(2) + "VertOff N: 7 / D: 3\n" + ind(1) +
                        "***** ClearApertureAtom End\n");
}
