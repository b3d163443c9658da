// Buffers: block reuse and hand-over, the cursor operations and the block-aligned layout of a
// file read; the file reader and writer over real files.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "FileBuffer.h"
#include "SyncFileReaderQt.h"
#include "SyncFileWriterQt.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Counts the plain and the aligned calls separately, so a test can tell whether a block is given
// back through the same pair it came from.
class CountingAllocator : public BufferAllocator
{
public:
    void* Allocate(uint64_t size) override
    {
        ++plain;
        return std::malloc(size);
    }
    void Free(void* block) override
    {
        ++freedPlain;
        std::free(block);
    }
    void* AllocateAligned(uint64_t size, uint64_t alignment) override
    {
        ++aligned;
        void* p = nullptr;
        // posix_memalign reports failure by its return value and not by the pointer, so failure is
        // turned into null here. It takes only powers of two that are multiples of the pointer
        // size.
        return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
    }
    void FreeAligned(void* block) override
    {
        ++freedAligned;
        // Memory from posix_memalign is released with the ordinary free.
        std::free(block);
    }
    int plain = 0, aligned = 0, freedPlain = 0, freedAligned = 0;
};

} // namespace

// Follows one buffer through requests that keep its block and requests that replace it; both size
// and alignment have to fit for a block to be kept.
TEST(GenericBuffer, AllocReusesAnOwnedBlockLargeAndAlignedEnough)
{
    GenericBuffer b;
    EXPECT_EQ(b.Alloc(0, 0, nullptr), GenericBuffer::ERROR_OKAY); // empty stays empty
    EXPECT_EQ(b.GetBlock(), nullptr);

    ASSERT_EQ(b.Alloc(1000, 512, nullptr), GenericBuffer::ERROR_OKAY);
    uint8_t* first = b.GetBlock();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 512, 0u);
    EXPECT_EQ(b.Alloc(600, 8, nullptr), GenericBuffer::ERROR_OKAY);
    EXPECT_EQ(b.GetBlock(), first); // smaller and less aligned: kept
    // The block size stays that of the allocation, 1000, and does not shrink to the 600 asked for.
    EXPECT_EQ(b.GetBlockSize(), 1000u);

    ASSERT_EQ(b.Alloc(2000, 512, nullptr), GenericBuffer::ERROR_OKAY); // larger: a new block
    EXPECT_EQ(b.GetBlockSize(), 2000u);
    // 100 bytes would fit into the 2000 at hand, so the stricter alignment alone has to force the
    // new block.
    ASSERT_EQ(b.Alloc(100, 4096, nullptr), GenericBuffer::ERROR_OKAY); // stricter alignment
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetBlock()) % 4096, 0u);
    EXPECT_EQ(b.GetAlignment(), 4096u);

    // Alignments 2 and 4 are served 8-aligned.
    GenericBuffer small;
    ASSERT_EQ(small.Alloc(10, 4, nullptr), GenericBuffer::ERROR_OKAY);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small.GetBlock()) % 8, 0u);

    // External memory is wrapped, even over an owned block, and never freed.
    uint8_t external[16] = {};
    // The array lives on the stack, so an attempt to free it, here or in the destructor, would
    // corrupt the heap or abort the test.
    ASSERT_EQ(b.Alloc(16, 0, external), GenericBuffer::ERROR_OKAY);
    EXPECT_EQ(b.GetBlock(), external);
    EXPECT_TRUE(b.IsBorrowed());
    EXPECT_EQ(b.Free(), GenericBuffer::ERROR_OKAY);
    EXPECT_EQ(b.GetBlock(), nullptr);
}

// The inner scope makes the buffer's destructor run before the counters are checked, so they
// include the release of the last block.
TEST(GenericBuffer, AllocatorAndFailure)
{
    CountingAllocator counting;
    {
        GenericBuffer b(&counting);
        // Refused even though it is the very same allocator: one that is set cannot be set again.
        EXPECT_EQ(b.SetAllocator(&counting), GenericBuffer::ERROR_ALLOCATOR_EXISTS);
        ASSERT_EQ(b.Alloc(64, 0, nullptr), GenericBuffer::ERROR_OKAY);
        // The larger, aligned request replaces the plain block, which must go back through Free,
        // while the new one goes back through FreeAligned at the end of the scope.
        ASSERT_EQ(b.Alloc(128, 64, nullptr), GenericBuffer::ERROR_OKAY);
    }
    EXPECT_EQ(counting.plain, 1);
    EXPECT_EQ(counting.freedPlain, 1);
    EXPECT_EQ(counting.aligned, 1);
    EXPECT_EQ(counting.freedAligned, 1);

    GenericBuffer b;
    // 3 is not a power of two. The failure must leave the buffer empty, not half set up.
    EXPECT_EQ(b.Alloc(100, 3, nullptr), GenericBuffer::ERROR_MEM_ALLOC); // no such alignment
    EXPECT_EQ(b.GetBlock(), nullptr);
    EXPECT_EQ(b.GetBlockSize(), 0u);
}

TEST(FileBuffer, CopyHandsTheBlockOverAndMoveClearsTheSource)
{
    FileBuffer a;
    fill(a, {1, 2, 3, 4});
    a.Seek(2, 0);
    // Copying transfers ownership: b now has to free the block, and a merely points at it. The
    // pointer in a is therefore valid only as long as the new owner keeps the block.
    FileBuffer b(a);
    EXPECT_EQ(b.GetData(), a.GetData());
    EXPECT_TRUE(a.IsBorrowed());
    EXPECT_FALSE(b.IsBorrowed());
    EXPECT_EQ(b.GetPosition(), 2);
    EXPECT_EQ(b.GetRemaining(), 2);
    EXPECT_TRUE(a == b);

    // After the move c owns the block and b is empty, so the block is freed once.
    FileBuffer c(std::move(b));
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetDataSize(), 0);
    EXPECT_FALSE(c.IsBorrowed());
    EXPECT_EQ(c.GetData()[3], 4);

    FileBuffer d;
    fill(d, {1, 2, 3, 5});
    EXPECT_FALSE(c == d);
}

// Checks the cursor at its limits: a full read, a read and a write at the end, then seeks from
// each origin.
TEST(FileBuffer, ReadWriteSkipAndSeek)
{
    FileBuffer b;
    fill(b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    uint8_t out[10] = {};
    ASSERT_EQ(b.Read(out, 10), GenericBuffer::ERROR_OKAY);
    EXPECT_EQ(b.GetRemaining(), 0);
    EXPECT_EQ(b.Read(out, 1), GenericBuffer::ERROR_BUFFER_EMPTY);
    EXPECT_EQ(b.GetPosition(), 10);
    EXPECT_EQ(b.Write(out, 1), GenericBuffer::ERROR_BUFFER_FULL);

    struct Case
    {
        int64_t start, offset;
        int origin;
        GenericBuffer::Error result;
        int64_t position;
    };
    // Origin 0 counts from the start, 1 from the cursor and 2 from the end of 10 bytes. From 3, a
    // relative 6 reaches 9, but 7 is refused although an absolute 10 is allowed. INT64_MIN checks
    // that an extreme offset does not overflow into a valid position.
    const Case cases[] = {
        {3, 0, 0, GenericBuffer::ERROR_OKAY, 0},       {3, 10, 0, GenericBuffer::ERROR_OKAY, 10},
        {3, 11, 0, GenericBuffer::ERROR_BUFFER_OVER_FLOW, 3}, {3, -1, 0, GenericBuffer::ERROR_BUFFER_UNDER_FLOW, 3},
        {3, 6, 1, GenericBuffer::ERROR_OKAY, 9},       {3, 7, 1, GenericBuffer::ERROR_BUFFER_OVER_FLOW, 3},
        {3, -3, 1, GenericBuffer::ERROR_OKAY, 0},      {3, -4, 1, GenericBuffer::ERROR_BUFFER_UNDER_FLOW, 3},
        {3, 0, 2, GenericBuffer::ERROR_BUFFER_OVER_FLOW, 3}, {3, -10, 2, GenericBuffer::ERROR_OKAY, 0},
        {3, -1, 2, GenericBuffer::ERROR_OKAY, 9},      {3, -11, 2, GenericBuffer::ERROR_BUFFER_UNDER_FLOW, 3},
        {3, INT64_MIN, 2, GenericBuffer::ERROR_BUFFER_UNDER_FLOW, 3}, {3, 0, 3, GenericBuffer::ERROR_INVALID_ARG, 3},
    };
    for (const Case& c : cases) {
        // Puts the cursor back at 3 so that no case depends on the one before it.
        ASSERT_EQ(b.Seek(c.start, 0), GenericBuffer::ERROR_OKAY);
        EXPECT_EQ(b.Seek(c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
        EXPECT_EQ(b.GetPosition(), c.position) << c.offset << " from " << c.origin;
        // Position and remaining count must add up to the data size after refused seeks too.
        EXPECT_EQ(b.GetPosition() + b.GetRemaining(), b.GetDataSize());
    }

    // A relative seek by exactly the remaining count fails where Skip succeeds.
    b.Seek(3, 0);
    EXPECT_EQ(b.Seek(7, 1), GenericBuffer::ERROR_BUFFER_OVER_FLOW);
    EXPECT_EQ(b.Skip(7), GenericBuffer::ERROR_OKAY);
    EXPECT_EQ(b.GetRemaining(), 0);
    b.Seek(8, 0);
    // Only 2 bytes are left. Unlike a refused Seek, which leaves the cursor in place, a Skip that
    // is too long reports the error and still moves to the end.
    EXPECT_EQ(b.Skip(5), GenericBuffer::ERROR_BUFFER_OVER_FLOW);
    EXPECT_EQ(b.GetPosition(), 10);
}

TEST(FileBuffer, BlockAlignedAllocation)
{
    struct Case
    {
        int64_t size, position;
        uint64_t block;
        int64_t offset, full;
    };
    // The offset is the position modulo the block, and the full size is offset plus size rounded
    // up to whole blocks. For 100 bytes at 1000 that is 488, and 588 rounds up to 1024; for 24 at
    // 1020 it is 508, and 532 rounds up to 1024 as well.
    const Case cases[] = {
        {100, 1000, 512, 488, 1024}, {100, 0, 512, 0, 512}, {512, 512, 512, 0, 512},
        {513, 512, 512, 0, 1024},    {1, 511, 512, 511, 512}, {24, 1020, 512, 508, 1024},
    };
    for (const Case& c : cases) {
        FileBuffer b;
        ASSERT_EQ(b.Alloc(c.size, c.position, c.block), GenericBuffer::ERROR_OKAY);
        // Starting from -1 shows a getter that leaves its output unset, since 0 is a valid offset.
        int64_t offset = -1, full = -1;
        b.GetDataOffset(&offset);
        b.GetFullSize(&full);
        EXPECT_EQ(offset, c.offset) << c.position;
        EXPECT_EQ(full, c.full) << c.position;
        EXPECT_EQ(b.GetBlockSize(), uint64_t(c.full));
        EXPECT_EQ(b.GetData(), b.GetBuffer() + c.offset);
        EXPECT_EQ(b.GetRemaining(), c.size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetBuffer()) % 512, 0u);
    }
    FileBuffer b;
    // 3000 bytes round up to 3072, more than the 1024 the next request needs.
    ASSERT_EQ(b.Alloc(3000, 0, 512), GenericBuffer::ERROR_OKAY);
    uint8_t* block = b.GetBuffer();
    ASSERT_EQ(b.Alloc(100, 1000, 512), GenericBuffer::ERROR_OKAY);
    EXPECT_EQ(b.GetBuffer(), block); // the larger block is reused
    EXPECT_EQ(b.Alloc(10, 0, 0), GenericBuffer::ERROR_INVALID_ARG);
}

namespace {

// The i / 256 term keeps the bytes from repeating every 256: byte 0 is 0 while byte 512 is 2, so
// data taken from the wrong block is noticed.
QByteArray pattern(int n)
{
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The QFile closes when it goes out of scope, so the bytes are on file before the caller uses the
// returned path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace

TEST(SyncFileReaderQt, ReadsBlockAlignedIntoTheBuffer)
{
    QTemporaryDir dir;
    const QByteArray content = pattern(4000);
    const QString path = writeFile(dir, "data.bin", content);

    SyncFileReaderQt reader;
    FileBuffer b;
    // Reading before any Open is reported as an open error, and so is a read after Close at the
    // end of this test.
    EXPECT_EQ(reader.Read(b, 0, 10), FileReader::ERROR_FILE_OPEN);
    EXPECT_EQ(reader.Open(QString()), FileReader::ERROR_FILE_PATH);
    EXPECT_EQ(reader.Open(dir.filePath("missing.bin")), FileReader::ERROR_FILE_OPEN);
    ASSERT_EQ(reader.Open(path.toStdString()), FileReader::ERROR_OKAY);

    ASSERT_EQ(reader.Read(b, 1000, 100), FileReader::ERROR_OKAY);
    int64_t offset = 0, full = 0;
    b.GetDataOffset(&offset);
    b.GetFullSize(&full);
    EXPECT_EQ(full, 1024);
    EXPECT_EQ(offset, 488);
    EXPECT_EQ(b.GetDataSize(), 100);
    EXPECT_EQ(b.GetPosition(), 0);
    // Data points past the 488 leading bytes that are read only for alignment.
    EXPECT_EQ(std::memcmp(b.GetData(), content.constData() + 1000, 100), 0);
    // The block holds the file from offset 512 on.
    EXPECT_EQ(std::memcmp(b.GetBuffer(), content.constData() + 512, 1024), 0);

    // The next read reuses the block.
    uint8_t* block = b.GetBuffer();
    ASSERT_EQ(reader.Read(b, 3, 50), FileReader::ERROR_OKAY);
    EXPECT_EQ(b.GetBuffer(), block);
    EXPECT_EQ(std::memcmp(b.GetData(), content.constData() + 3, 50), 0);

    // The whole tail up to the end, and past it.
    ASSERT_EQ(reader.Read(b, 3900, 100), FileReader::ERROR_OKAY);
    // The aligned block covers 3584 to 4096, but the file ends at 4000. The reader must accept a
    // block cut short as long as the requested bytes are there.
    EXPECT_EQ(std::memcmp(b.GetData(), content.constData() + 3900, 100), 0);
    EXPECT_EQ(reader.Read(b, 3950, 100), FileReader::ERROR_ATTEMPT_TO_READ_PAST_EOF);
    // Position plus size wraps around to 89 in 64 bits, so a plain sum would seem to lie inside
    // the file.
    EXPECT_EQ(reader.Read(b, ~uint64_t(0) - 10, 100), FileReader::ERROR_ATTEMPT_TO_READ_PAST_EOF);
    // A request for no bytes is an error, not an empty success.
    EXPECT_EQ(reader.Read(b, 512, 0), FileReader::ERROR_READ_FAILED);

    // A file that ends before byte 1100.
    SyncFileReaderQt shortReader;
    ASSERT_EQ(shortReader.Open(writeFile(dir, "short.bin", pattern(1050)).toUtf8().constData()), FileReader::ERROR_OKAY);
    // The request starts inside the 1050 bytes and ends at 1100, so a partly available range is
    // refused as well.
    EXPECT_EQ(shortReader.Read(b, 1000, 100), FileReader::ERROR_ATTEMPT_TO_READ_PAST_EOF);
    EXPECT_EQ(shortReader.Close(), FileReader::ERROR_OKAY);
    EXPECT_EQ(shortReader.Read(b, 0, 10), FileReader::ERROR_FILE_OPEN);
}

TEST(SyncFileWriterQt, WritesThePayloadFromItsStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.bin");
    SyncFileWriterQt writer;
    FileBuffer b;
    fill(b, {1, 2, 3, 4, 5, 6});
    b.Seek(4, 0); // the cursor does not matter

    EXPECT_EQ(writer.Write(b, 2), FileWriter::ERROR_FILE_OPEN);
    EXPECT_EQ(writer.WriteAt(b, 0, 2), FileWriter::ERROR_FILE_OPEN);
    // All bits set stands for no position while no file is open.
    EXPECT_EQ(writer.GetPosition(), ~uint64_t(0));
    EXPECT_EQ(writer.Open(std::string()), FileWriter::ERROR_FILE_PATH);
    EXPECT_EQ(writer.Open(dir.filePath("no/such/folder/x.bin")), FileWriter::ERROR_FILE_OPEN);
    ASSERT_EQ(writer.Open(path), FileWriter::ERROR_OKAY);
    ASSERT_EQ(writer.Write(b, 6), FileWriter::ERROR_OKAY);
    EXPECT_EQ(writer.GetPosition(), 6u);
    // The buffer holds 6 bytes, so 7 are refused; the file content compared below shows that
    // nothing was appended.
    EXPECT_EQ(writer.Write(b, 7), FileWriter::ERROR_WRITE_FAILED);
    FileBuffer patch;
    fill(patch, {9, 9});
    ASSERT_EQ(writer.WriteAt(patch, 1, 2), FileWriter::ERROR_OKAY);
    // The patch leaves the file position behind its own last byte, 1 + 2, and not at the former
    // end of 6.
    EXPECT_EQ(writer.GetPosition(), 3u);
    ASSERT_EQ(writer.Close(), FileWriter::ERROR_OKAY);
    EXPECT_EQ(ztest::readAll(path), QByteArray("\x01\x09\x09\x04\x05\x06", 6));

    // Opening again truncates.
    ASSERT_EQ(writer.Open(path.toUtf8().constData()), FileWriter::ERROR_OKAY);
    ASSERT_EQ(writer.Write(patch, 1), FileWriter::ERROR_OKAY);
    writer.Close();
    // One byte remains of the former six; without truncation the old tail would follow it.
    EXPECT_EQ(ztest::readAll(path), QByteArray("\x09", 1));
}

TEST(SyncFileWriterQt, FullDiskIsAFailedWrite)
{
    SyncFileWriterQt writer;
    // On Linux this device opens normally and fails every write with a disk-full error. The
    // failure has to come from Write itself and not turn up later at Close.
    ASSERT_EQ(writer.Open(QStringLiteral("/dev/full")), FileWriter::ERROR_OKAY);
    FileBuffer b;
    fill(b, Bytes(100, 7));
    EXPECT_EQ(writer.Write(b, 100), FileWriter::ERROR_WRITE_FAILED);
}

// Compares the dumps, captured from standard output, with exact text, so spaces and line ends
// count.
TEST(SampleBuffer, HexDumps)
{
    SampleBuffer empty;
    EXPECT_EQ(captureStdout([&] { empty.print(0); }), "print() ERROR > empty SampleBuffer datas\n");
    EXPECT_EQ(captureStdout([&] { empty.printAdvanced(0, 4, true, true); }),
              "printAdvanced() ERROR > empty SampleBuffer datas\n");

    Bytes bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(0xA0 + i);
    SampleBuffer s;
    s.Init(bytes.size(), bytes.data());
    // The count limits the dump to 3 bytes; one newline ends the row and another ends the dump.
    EXPECT_EQ(captureStdout([&] { s.print(3); }), "A0 A1 A2 \n\n");
    std::string rows;
    // Builds the expected full dump with 32 bytes to a row: breaks come after index 31 and after
    // the last byte, 39. Printing with 0 must give all 40 bytes.
    for (int i = 0; i < 40; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X ", 0xA0 + i);
        rows += hex;
        if (i == 31 || i == 39)
            rows += "\n";
    }
    EXPECT_EQ(captureStdout([&] { s.print(0); }), rows + "\n");
    // Five bytes at two to a row leave a last row of one.
    EXPECT_EQ(captureStdout([&] { s.printAdvanced(5, 2, true, false); }), "A0 A1 \nA2 A3 \nA4 \n\n");
    const std::string withHeader = captureStdout([&] { s.printAdvanced(1, 0, false, true); });
    // Just the header line is searched for, so the rest of this output may change without failing
    // the test.
    EXPECT_NE(withHeader.find("BUFFER (SampleBuffer) datas (size : 40  /  offset : 0)\n"), std::string::npos);
}
