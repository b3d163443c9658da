// The video sample entry: its 86 fixed bytes and defaults, the child loop (known children
// replace earlier ones, the first unknown child of a type stays, a zero size ends the list),
// the write order of the children, deep copies and the compressor-name dumps.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/VideoSampleDescription.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

Bytes fixedPart(uint32_t size, const char* format, const Bytes& name = Bytes(32, 0))
{
    return cat({be32(size), text(format), Bytes(6, 0), be16(1), be16(0), be16(0), text("    "), be32(0), be32(1023), be16(64),
                be16(48), be32(0x00480000), be32(0x00480000), be32(0), be16(1), name, be16(24), be16(0xFFFF)});
}

MovAtom::Error readFrom(VideoSampleDescription& entry, const Bytes& bytes, int64_t* position = nullptr)
{
    FileBuffer b;
    fill(b, bytes);
    const MovAtom::Error e = entry.Read(b);
    if (position)
        *position = b.GetPosition();
    return e;
}

const Bytes avcc = plainBox("avcC", Bytes{1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0});
const Bytes pasp = plainBox("pasp", words({4, 3}));
const Bytes colr = plainBox("colr", cat({text("nclx"), be16(1), be16(1), be16(1), Bytes{0}}));

} // namespace

TEST(VideoSampleDescription, DefaultEntryIs86Bytes)
{
    VideoSampleDescription entry;
    const Bytes bytes = writeOf(entry);
    EXPECT_EQ(bytes, cat({be32(86), be32(0), Bytes(6, 0), be16(1), be16(0), be16(0), be32(0x20202020), be32(0), be32(1023), be16(0),
                          be16(0), be32(0x00480000), be32(0x00480000), be32(0), be16(1), Bytes(32, 0), be16(24), be16(0xFFFF)}));
    EXPECT_EQ(entry.Size, 86u);
}

TEST(VideoSampleDescription, ChildrenReadAndWrittenInOrder)
{
    const Bytes children = cat({avcc, pasp, colr});
    const Bytes bytes = cat({fixedPart(uint32_t(86 + children.size()), "avc1"), children});
    VideoSampleDescription entry;
    int64_t position = 0;
    ASSERT_EQ(readFrom(entry, bytes, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(bytes.size()));
    ASSERT_NE(entry.Avcc, nullptr);
    ASSERT_NE(entry.PixelAspect, nullptr);
    ASSERT_NE(entry.Color, nullptr);
    EXPECT_EQ(entry.Width, 64);
    // colr, pasp, avcC: the write order of the children.
    EXPECT_EQ(writeOf(entry), cat({fixedPart(uint32_t(86 + children.size()), "avc1"), colr, pasp, avcc}));

    // Two colr keep the second, two btrt the first; four zero bytes end the children.
    const Bytes colrB = plainBox("colr", cat({text("nclc"), be16(9), be16(16), be16(9)}));
    const Bytes btrtA = plainBox("btrt", words({1, 2, 3})), btrtB = plainBox("btrt", words({4, 5, 6}));
    const Bytes more = cat({colr, btrtA, colrB, btrtB, be32(0)});
    const Bytes second = cat({fixedPart(uint32_t(86 + more.size()), "hvc1"), more});
    ASSERT_EQ(readFrom(entry, second, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(second.size()));
    EXPECT_EQ(entry.Avcc, nullptr); // a second read starts from nothing
    ASSERT_NE(entry.Color, nullptr);
    EXPECT_EQ(entry.Color->Primaries, 9);
    ASSERT_EQ(entry.Unparsed.size(), 1u);
    const Bytes written = writeOf(entry);
    EXPECT_EQ(written, cat({fixedPart(uint32_t(86 + colrB.size() + btrtA.size()), "hvc1"), colrB, btrtA}));
    VideoSampleDescription copy(entry), assigned;
    assigned = entry;
    EXPECT_EQ(writeOf(copy), written);
    EXPECT_EQ(writeOf(assigned), written);

    // Size 86 reads no child even when child bytes follow.
    ASSERT_EQ(readFrom(entry, cat({fixedPart(86, "avc1"), avcc}), &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, 86);
    EXPECT_EQ(entry.Avcc, nullptr);

    // An unknown child past the data, a child past the entry, a Size below 86: refused.
    for (const Bytes& bad : {cat({fixedPart(86 + 8, "avc1"), be32(100), text("btrt")}),
                             cat({fixedPart(86 + 8, "avc1"), pasp}), cat({fixedPart(80, "avc1")})}) {
        EXPECT_EQ(readFrom(entry, bad, &position), MovAtom::ERROR_ATOM_READ_FAILED);
        EXPECT_EQ(position, 0);
    }
}

TEST(VideoSampleDescription, CompressorNameDumps)
{
    Bytes name(32, 0);
    name[0] = 5;
    for (int i = 0; i < 5; ++i)
        name[size_t(1 + i)] = uint8_t("Lavc5"[i]);
    VideoSampleDescription entry;
    ASSERT_EQ(readFrom(entry, fixedPart(86, "avc1", name)), MovAtom::ERROR_OKAY);
    std::string dump;
    entry.PrintToString(&dump, 0);
    EXPECT_NE(dump.find("|\tCompressorName: Lavc5\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("***** VideoSampleDescription Begin\n***** SampleDescription Begin\n|\tSize: 86\n"), std::string::npos);
    EXPECT_NE(dump.find("|\tHorizontalResolution: 72.000000\n"), std::string::npos);
    const std::string printed = captureStdout([&] { entry.Print(0); });
    EXPECT_NE(printed.find("|\tCompressorName: Lavc5" + std::string(26, '\0') + "\n"), std::string::npos);
}
