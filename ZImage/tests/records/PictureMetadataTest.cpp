/*
 * Checks how a picture's metadata record owns its EXIF, IPTC, ICC and XMP blocks. Small helpers
 * build source blocks, setters hand them to a record, and the tests release or alter one side and
 * then read the other, so a shared buffer would show up. Null, empty, self-supplied and uncopyable
 * blocks are covered too. The EXIF and IPTC helpers return blocks the caller must free, while the
 * byte helper only borrows its text. The last test lowers the address space limit of the whole
 * process and must restore it before going on.
 */
#include "records/PictureMetadata.h"

#include "ZException.h"
#include "ZPicBitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

// Blocks built the way the picture layer builds them (every buffer from its allocator).
zpic::ExifBlock* threeEntryExif()
{
    const zpic::ExifBlock none;
    // Copying an empty block yields one that the caller can fill and later hand to freeExif.
    zpic::ExifBlock* exif = zpic::copyExif(&none);
    exif->bigEndian = 1;
    zpic::setExifText(exif, zpic::ExifDirImage, 0x010F, "Acme Cameras");   // with data
    zpic::setExifRational(exif, zpic::ExifDirPhoto, 0x920A, 24, 1);        // with data
    // The two setters above each append one entry in call order, so the second is the tail and its
    // next link is free to take the inline entry.
    zpic::ExifEntry* last = exif->first->next;
    auto* inlineEntry = static_cast<zpic::ExifEntry*>(zpic::allocMemory(sizeof(zpic::ExifEntry)));
    *inlineEntry = zpic::ExifEntry();
    inlineEntry->tag = 0x8827;  // ISO speed, a short held inline
    inlineEntry->format = zpic::ExifShort;
    inlineEntry->directory = zpic::ExifDirPhoto;
    inlineEntry->count = 1;
    // 0x0190 is ISO 400, kept in the entry itself; no data buffer is attached, which the order
    // test relies on.
    inlineEntry->value = 0x0190;
    last->next = inlineEntry;
    return exif;
}

zpic::IptcBlock* keywords(std::initializer_list<const char*> values)
{
    const zpic::IptcBlock none;
    zpic::IptcBlock* iptc = zpic::copyIptc(&none);
    if (values.size() == 0)
        return iptc;
    // Sized for exactly the given values; the early return above keeps an empty list from asking
    // for zero bytes.
    iptc->items = static_cast<zpic::IptcItem*>(zpic::allocMemory(sizeof(zpic::IptcItem) * values.size()));
    for (const char* v : values) {
        // The count doubles as the write index: it starts at 0 in the empty copy and ends equal to
        // the number of values.
        zpic::IptcItem& item = iptc->items[iptc->count++];
        item.id = 0x0219;
        item.name = zpic::duplicateString("Keywords");
        item.value = zpic::duplicateString(v);
    }
    return iptc;
}

// Wraps the text without copying it, so the text must outlive the block and the block must not be
// freed. The length leaves out the terminating zero: "icc" gives 3.
zpic::ByteBlock bytes(const char* text)
{
    zpic::ByteBlock b;
    b.length = uint32_t(std::strlen(text));
    b.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    return b;
}

} // namespace

TEST(PictureMetadata, CopiesAreDeepAndIndependent)
{
    zpic::ExifBlock* exif = threeEntryExif();
    zpic::IptcBlock* iptc = keywords({"alpha", "beta"});
    const zpic::ByteBlock icc = bytes("profile bytes");
    const zpic::ByteBlock xmp = bytes("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf/></x:xmpmeta>");

    PictureMetadata first;
    first.setExif(exif);
    first.setIptc(iptc);
    first.setIccProfile(&icc);
    first.setXmp(&xmp);
    // Releasing the sources before any check means a record that had merely kept their pointers
    // would be reading freed memory below.
    zpic::freeExif(exif);  // the sources stay the caller's
    zpic::freeIptc(iptc);

    auto* copy = new PictureMetadata(first);
    EXPECT_NE(copy->exif(), first.exif());
    EXPECT_NE(copy->iptc(), first.iptc());
    EXPECT_NE(copy->iccProfile(), first.iccProfile());
    EXPECT_NE(copy->xmp(), first.xmp());
    EXPECT_NE(copy->iccProfile()->data, first.iccProfile()->data);
    EXPECT_NE(copy->iptc()->items[0].value, first.iptc()->items[0].value);
    EXPECT_EQ(copy->iccProfile()->length, icc.length);
    EXPECT_EQ(std::memcmp(copy->iccProfile()->data, icc.data, icc.length), 0);
    EXPECT_EQ(std::memcmp(copy->xmp()->data, xmp.data, xmp.length), 0);
    EXPECT_EQ(copy->exif()->bigEndian, 1);
    // Destroying the copy first lets the checks below reveal a buffer that both records owned.
    delete copy;

    // The first record is still whole.
    ASSERT_EQ(first.iptc()->count, 2u);
    EXPECT_STREQ(first.iptc()->items[1].value, "beta");
    EXPECT_STREQ(first.iptc()->items[1].name, "Keywords");
    EXPECT_EQ(first.iptc()->items[1].id, 0x0219u);
    EXPECT_EQ(first.xmpDocumentElement().tagName(), QStringLiteral("x:xmpmeta"));

    PictureMetadata assigned;
    assigned = first;
    EXPECT_EQ(assigned.iptc()->count, 2u);
    assigned = assigned;  // self-assignment keeps the blocks
    EXPECT_EQ(assigned.iptc()->count, 2u);
}

// An XMP block comes from the picture file: one nested 50,000 levels deep gives no element
// instead of a tree built (and freed) recursively; one nested a little gives its tree.
TEST(PictureMetadata, XmpNestedTooDeepGivesNoElement)
{
    for (const int levels : {50000, 10}) {
        SCOPED_TRACE(levels);
        // At 50,000 levels the tags alone take 350,000 bytes, 3 for each opening and 4 for each
        // closing. The text is well formed at both depths, so only the nesting differs.
        const QByteArray text = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + QByteArray("<a>").repeated(levels)
                                + QByteArray("</a>").repeated(levels) + "</x:xmpmeta>";
        const zpic::ByteBlock xmp = bytes(text.constData());
        PictureMetadata md;
        md.setXmp(&xmp);
        EXPECT_EQ(md.xmpDocumentElement().isNull(), levels == 50000);
    }
}

TEST(PictureMetadata, SettersGivenTheirOwnBlockKeepIt)
{
    zpic::ExifBlock* exif = threeEntryExif();
    zpic::IptcBlock* iptc = keywords({"alpha", "beta"});
    const zpic::ByteBlock icc = bytes("profile bytes");
    const zpic::ByteBlock xmp = bytes("<x:xmpmeta/>");
    PictureMetadata md;
    md.setExif(exif);
    md.setIptc(iptc);
    md.setIccProfile(&icc);
    md.setXmp(&xmp);
    zpic::freeExif(exif);
    zpic::freeIptc(iptc);

    // The argument is the block being replaced, so a setter that released its old block before
    // copying would copy from freed memory.
    md.setExif(md.exif());
    md.setIptc(md.iptc());
    md.setIccProfile(md.iccProfile());
    md.setXmp(md.xmp());

    ASSERT_NE(md.exif(), nullptr);
    ASSERT_NE(md.exif()->first, nullptr);
    EXPECT_EQ(md.exif()->first->tag, 0x010F);
    ASSERT_NE(md.iptc(), nullptr);
    ASSERT_EQ(md.iptc()->count, 2u);
    EXPECT_STREQ(md.iptc()->items[1].value, "beta");
    // The record's blocks are fetched here, after the setters ran, because a pointer taken earlier
    // may refer to a replaced block.
    const struct
    {
        const zpic::ByteBlock* block;
        const zpic::ByteBlock& expected;
    } blocks[] = {{md.iccProfile(), icc}, {md.xmp(), xmp}};
    for (const auto& b : blocks) {
        ASSERT_NE(b.block, nullptr);
        ASSERT_EQ(b.block->length, b.expected.length);
        EXPECT_EQ(std::memcmp(b.block->data, b.expected.data, b.expected.length), 0);
    }
}

TEST(PictureMetadata, ExifEntriesKeepTheirOrderAndDatalessEntriesStaySo)
{
    zpic::ExifBlock* exif = threeEntryExif();
    PictureMetadata record;
    record.setExif(exif);
    const struct { uint16_t tag; int32_t directory; bool hasData; } expected[] = {
        {0x010F, zpic::ExifDirImage, true}, {0x920A, zpic::ExifDirPhoto, true}, {0x8827, zpic::ExifDirPhoto, false},
    };
    // Source and copy are walked in step, which is why the source is freed only at the end.
    const zpic::ExifEntry* s = exif->first;
    const zpic::ExifEntry* e = record.exif()->first;
    for (const auto& x : expected) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->tag, x.tag);
        EXPECT_EQ(e->directory, x.directory);
        EXPECT_EQ(e->format, s->format);
        EXPECT_EQ(e->count, s->count);
        EXPECT_EQ(e->value, s->value);
        EXPECT_EQ(e->dataLength, s->dataLength);
        if (x.hasData) {
            ASSERT_NE(e->data, nullptr);
            // Equal bytes at a different address show that the entry's buffer was copied, not
            // shared.
            EXPECT_NE(e->data, s->data);
            EXPECT_EQ(std::memcmp(e->data, s->data, std::size_t(s->dataLength)), 0);
        } else {
            EXPECT_EQ(e->data, nullptr);
        }
        e = e->next;
        s = s->next;
    }
    // After the three expected entries the copied list must end; an extra one would leave this
    // pointer set.
    EXPECT_EQ(e, nullptr);
    zpic::freeExif(exif);
}

TEST(PictureMetadata, NullRemovesABlockOnce)
{
    zpic::ExifBlock* exif = threeEntryExif();
    zpic::IptcBlock* iptc = keywords({"x"});
    const zpic::ByteBlock icc = bytes("icc");
    auto* record = new PictureMetadata;
    record->setExif(exif);
    record->setIptc(iptc);
    record->setIccProfile(&icc);
    record->setXmp(&icc);
    record->setExif(nullptr);
    record->setIptc(nullptr);
    record->setIccProfile(nullptr);
    record->setXmp(nullptr);
    EXPECT_EQ(record->exif(), nullptr);
    EXPECT_EQ(record->iptc(), nullptr);
    EXPECT_EQ(record->iccProfile(), nullptr);
    EXPECT_EQ(record->xmp(), nullptr);
    delete record;  // a second release of any block would abort in the C allocator
    zpic::freeExif(exif);
    zpic::freeIptc(iptc);
}

TEST(PictureMetadata, EmptyBlocksAreCopiedAsEmpty)
{
    zpic::IptcBlock* iptc = keywords({});
    // Length 0 with a non-null data pointer: the block is present but empty, which the record must
    // keep distinct from an absent block, reported as null.
    const zpic::ByteBlock icc = bytes("");
    PictureMetadata record;
    record.setIptc(iptc);
    record.setIccProfile(&icc);
    ASSERT_NE(record.iptc(), nullptr);
    EXPECT_EQ(record.iptc()->count, 0u);
    ASSERT_NE(record.iccProfile(), nullptr);
    EXPECT_EQ(record.iccProfile()->length, 0u);
    PictureMetadata copy(record);
    EXPECT_EQ(copy.iptc()->count, 0u);
    EXPECT_EQ(copy.iccProfile()->length, 0u);
    zpic::freeIptc(iptc);

    // The duplicate belongs to the caller and goes back through freeMemory; a null text gives null
    // rather than an empty string.
    char* text = duplicateText("lens");
    EXPECT_STREQ(text, "lens");
    zpic::freeMemory(text);
    EXPECT_EQ(duplicateText(nullptr), nullptr);
}

// A block that cannot be copied for want of memory is reported, not silently dropped: the
// address space is capped just above its present size, so a 256 MB copy cannot be obtained.
TEST(PictureMetadata, SetterWithoutMemoryThrowsAndLeavesTheBlockAbsent)
{
    const std::size_t big = std::size_t(256) << 20;
    // Obtained before the limit is lowered, so that only the setter's own copy can run out of
    // room.
    void* buffer = std::malloc(big);  // never touched: address space, not memory
    ASSERT_NE(buffer, nullptr);
    zpic::ByteBlock huge;
    huge.length = uint32_t(big);
    huge.data = static_cast<uint8_t*>(buffer);
    const zpic::ByteBlock small = bytes("<x:xmpmeta/>");

    PictureMetadata record;
    // With a block already in place, the null check at the end shows that the failed setter
    // dropped the old one, not that none was ever set.
    record.setXmp(&small);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    long sizeKiB = 0;
    {
        // The VmSize line gives the process's address space in KiB. Its label is 7 characters
        // long, and stol skips the blanks after it and stops at the unit.
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, 7, "VmSize:") == 0)
                sizeKiB = std::stol(line.substr(7));
    }
    ASSERT_GT(sizeKiB, 0);
    rlimit capped = saved;
    // Leaves 64 MiB of headroom, enough for small allocations but not for the 256 MiB copy. A size
    // of 500,000 KiB gives a limit of 565,536 KiB. Only the soft limit changes, so it can be
    // raised again afterwards.
    capped.rlim_cur = rlim_t(sizeKiB + 64 * 1024) * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    // Stays empty if nothing is thrown, which fails the comparison below.
    QString message;
    try {
        record.setXmp(&huge);
    } catch (const ZException& e) {
        message = e.message();
    }
    // The limit is lifted before the expectations run, since reporting a failure needs memory of
    // its own.
    setrlimit(RLIMIT_AS, &saved);
    std::free(buffer);
    EXPECT_EQ(message, QStringLiteral("Not enough memory"));
    EXPECT_EQ(record.xmp(), nullptr);
}
