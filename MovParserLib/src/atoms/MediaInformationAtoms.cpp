/*
 * Reads, copies, measures, writes and prints the 'minf' atom in its video, sound and base media
 * kinds, and passes sample queries on to the sample table inside it. The base class answers the
 * queries with an error, and a kind overrides those that its Table can serve. Video and sound
 * share one read routine; the base kind has its own, with an optional header and a handler type
 * chosen by the caller. Both routines find the children through ChildReader. Optional children may
 * be absent after a read, so the later operations test for them, and GetSize and Write must cover
 * the same ones.
 */
#include "atoms/MediaInformationAtoms.h"

#include <new>

namespace Vexan {
namespace MovParserLib {

namespace {

// MINF is the type both read routines demand of the atom itself. VIDE and SOUN are not looked for
// in the buffer; they are handed to the sample table as its handler type.
constexpr uint32_t MINF = fourCC('m', 'i', 'n', 'f');
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');

// Clones an owned child, so that the copied atom and its source do not share one. An empty pointer
// gives an empty pointer, which keeps "child absent" intact across a copy.
template <class T>
std::unique_ptr<T> copyOf(const std::unique_ptr<T>& source)
{
    return source ? std::unique_ptr<T>(new T(*source)) : std::unique_ptr<T>();
}

// The child search of a 'minf' being read: every child is looked for from the payload start
// and must lie inside the 'minf'.
class ChildReader
{
public:
    // payload is the first byte after the 'minf' header and end the first byte past the atom, both
    // as absolute buffer positions.
    ChildReader(FileBuffer& buffer, int64_t payload, int64_t end) : buffer(buffer), payload(payload), end(end) {}

    // Goes back to the payload start before searching, so the children may stand in any order and
    // a search does not depend on where the last one stopped. On success the buffer has to be at
    // the found child, since read starts from the current position.
    bool find(uint32_t type)
    {
        buffer.Seek(payload, 0);
        // The comparison comes first because an empty payload has nothing to search and a negative
        // difference would turn into a huge unsigned length. With payload 108 and end 208 the
        // search covers 100 bytes.
        return end > payload && buffer.FindAtom(type, uint64_t(end - payload)) == MovAtom::ERROR_OKAY;
    }
    // A child can parse well and still claim bytes beyond its parent, so the position after the
    // read is compared with end: for end 208, a child finishing at 208 is accepted and one
    // finishing at 212 is refused.
    bool read(MovAtom& child) { return child.Read(buffer) == MovAtom::ERROR_OKAY && buffer.GetPosition() <= end; }
    // Frees child, then reads a new one when the type is there; false when that read fails.
    template <class T, class Make>
    bool readOptional(std::unique_ptr<T>& child, uint32_t type, Make make)
    {
        // The old child goes first, so an atom that is read again does not keep a child that the
        // new data lacks.
        child.reset();
        // Absence is a success and leaves the pointer null.
        if (!find(type))
            return true;
        child.reset(make());
        // make may return null when memory runs out, which counts as a failed read; the test has
        // to precede the dereference.
        if (!child || !read(*child)) {
            // A half-read child is dropped, so the owner has either a fully read child or none.
            child.reset();
            return false;
        }
        return true;
    }

private:
    // Held by reference: the reader moves the caller's own position and must not outlive the
    // buffer.
    FileBuffer& buffer;
    int64_t payload, end;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The interface: the answers of the base class

MovAtom::Error MediaInformationAtom::Write(FileBuffer& buffer)
{
    // Whatever error the base reports, the caller gets the one write error.
    return MovAtom::Write(buffer) == ERROR_OKAY ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

// The kinds start from this value and add their header and children to it.
uint64_t MediaInformationAtom::GetSize() const
{
    return MovAtom::GetSize();
}

// The kinds call this from their own PrintAtom, one level deeper, so this block is nested inside
// theirs.
void MediaInformationAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "MediaInformationAtom");
    MovAtom::PrintAtom(printer, level + 1);
    printer.end(level, "MediaInformationAtom");
}

// signature holds the name, the parameter list and any const. Its commas stand inside the
// parentheses of the parameter list, so the preprocessor takes the whole as one argument.
#define MINF_BASE_ANSWER(signature, answer)                                                                              \
    MovAtom::Error MediaInformationAtom::signature { return answer; }

// Defaults for queries a kind does not override: asking a sound atom for GetVideoSampleInfo, for
// instance, ends here. The parameters are unnamed and the out pointers untouched, so callers must
// look at the result before they use their variables.
MINF_BASE_ANSWER(GetVideoSampleInfo(uint32_t, uint64_t*, uint32_t*, uint64_t*, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetVideoSampleInfoEx(uint32_t, uint64_t*, uint32_t*, uint64_t*, uint64_t*, bool*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSoundSampleInfo(uint32_t, uint64_t*, uint32_t*, uint64_t*, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSoundSampleLocation(uint32_t, uint64_t*, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSoundChunkInfo(uint32_t, uint64_t*, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSyncSamples(std::set<uint32_t>*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(SetSyncSamples(const std::set<uint32_t>*), ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetCompositionOffsets(CompositionOffsetRows*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(SetCompositionOffsets(const CompositionOffsetRows*), ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSampleDependencies(std::vector<uint8_t>*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(SetSampleDependencies(const std::vector<uint8_t>*), ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetTimeToSampleTable(TimeToSampleRows*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(SetTimeToSampleTable(const TimeToSampleRows*), ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSampleAtTime(uint64_t, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSampleSize(uint32_t, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetCompositionTime(uint32_t, uint64_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetDecodeTime(uint32_t, uint64_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(IsSyncSample(uint32_t, bool*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSampleDeltaRange(uint32_t*, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetConstantSampleDuration(uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetDataFormat(uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSampleCount(uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSoundChannelCount(int32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSoundSampleRate(int32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSoundBytesPerSample(int32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSoundBitsPerSample(int16_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSoundBytesPerFrame(uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetColorParameters(uint16_t*, uint16_t*, uint16_t*, uint16_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetPixelAspect(int32_t*, int32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetSoundCompressionId(int16_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetTimeCodeDescription(int32_t*, int32_t*, uint8_t*, char*, uint32_t) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetFirstSampleInfo(uint64_t*, uint32_t*, uint64_t*, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetBaseSampleInfo(uint32_t, uint64_t*, uint32_t*, uint64_t*, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetBaseSampleLocation(uint32_t, uint64_t*, uint32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetBaseSampleInfo2(uint32_t, uint64_t*, uint32_t*, uint64_t*, uint32_t*, void*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetBaseSampleInfoEx(uint32_t, uint64_t*, uint32_t*, uint64_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(AddBaseSample(uint64_t, uint32_t), ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetTimeCodeTimeScale(int32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetTimeCodeFrameDuration(int32_t*) const, ERROR_INVALID_RET_VAL)
MINF_BASE_ANSWER(GetTimeCodeFrameCount(uint8_t*) const, ERROR_INVALID_RET_VAL)
#undef MINF_BASE_ANSWER

bool MediaInformationAtom::HasSamples() const
{
    // Default for a kind that does not look into a table; the three kinds below override it.
    return false;
}

// A kind's forwarding operation: the table's answer, or noTable without one.
#define MINF_FORWARD(Class, constness, name, noTable, params, args)                                                       \
    MovAtom::Error Class::name params constness { return Table ? Table->name args : noTable; }
// A kind's fixed answer.
#define MINF_ANSWER(Class, constness, name, answer, params)                                                              \
    MovAtom::Error Class::name params constness { return answer; }

namespace {

// The sync question of the video and sound kinds: without a table every sample is a sync
// sample.
MovAtom::Error isSync(const SampleTableAtom* table, uint32_t sample, bool* out)
{
    // Tested before the table, so a null pointer gets the same error with or without a table.
    if (!out)
        return MovAtom::ERROR_INVALID_ARG;
    if (!table) {
        *out = true;
        return MovAtom::ERROR_OKAY;
    }
    return table->IsSyncSample(sample, out);
}

// True needs a table, a count that can be read and a count above zero. A failed count is reported
// as no samples, not as an error.
bool hasSamples(const SampleTableAtom* table)
{
    uint32_t count = 0;
    // The order matters: && keeps a null table from being dereferenced and looks at count after
    // GetSampleCount has filled it.
    return table && table->GetSampleCount(&count) == MovAtom::ERROR_OKAY && count != 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Video

VideoMediaInformationAtom::VideoMediaInformationAtom(const VideoMediaInformationAtom& other)
    : MediaInformationAtom(other), Header(other.Header), Handler(other.Handler), HasHandler(other.HasHandler),
      DataInformation(copyOf(other.DataInformation)), Table(copyOf(other.Table))
{
}

// Value members are assigned and owned children cloned, so neither atom frees the other's
// children. The members listed here must match those of the copy constructor; one left out would
// keep its old value after an assignment.
VideoMediaInformationAtom& VideoMediaInformationAtom::operator=(const VideoMediaInformationAtom& other)
{
    if (this != &other) {
        MediaInformationAtom::operator=(other);
        Header = other.Header;
        Handler = other.Handler;
        HasHandler = other.HasHandler;
        // The clone is built before the old child is released. A null child in the source releases
        // the old one and leaves null.
        DataInformation = copyOf(other.DataInformation);
        Table = copyOf(other.Table);
    }
    return *this;
}

namespace {

// The read of a video or sound 'minf': its required header, then the optional children.
template <class Header>
MovAtom::Error readMediaInformation(MovAtom& atom, FileBuffer& buffer, uint32_t headerType, Header& header,
                                    HandlerReferenceAtom& handler, bool& hasHandler,
                                    std::unique_ptr<DataInformationAtom>& dataInformation,
                                    std::unique_ptr<SampleTableAtom>& table, uint32_t handlerType, uint64_t& size)
{
    // Kept for failed, which puts the buffer back here, so that after an error the caller stands
    // at the atom's beginning again. This restores the position alone: members filled before the
    // failure keep their new values.
    const int64_t start = buffer.GetPosition();
    auto failed = [&] {
        buffer.Seek(start, 0);
        return MovAtom::ERROR_ATOM_READ_FAILED;
    };
    // The qualified name calls MovAtom's ReadTyped itself, even if the atom's class overrides it.
    // The position it leaves is taken as the payload start.
    if (atom.MovAtom::ReadTyped(buffer, MINF) != MovAtom::ERROR_OKAY)
        return failed();
    const int64_t payload = buffer.GetPosition();
    // size refers to the atom's own member, passed in by the two Read methods, so this line also
    // updates the atom.
    size = atom.GetStoredSize();
    // The size must cover at least the header just read and must not reach beyond the data. With
    // start 100, payload 108 and 300 bytes of data, sizes from 8 to 200 are accepted. The end
    // position, and with it the limit of the child searches, depends on this check.
    if (size < uint64_t(payload - start) || size > uint64_t(buffer.GetDataSize() - start))
        return failed();
    // For start 100 and size 200 this is 300, one past the last byte of the atom.
    const int64_t end = start + int64_t(size);
    ChildReader children(buffer, payload, end);
    // The media header is the one required child: a 'minf' without it is refused, whereas the
    // searches below treat a missing child as normal.
    if (!children.find(headerType) || !children.read(header))
        return failed();
    // The flag is set by the search, before the handler is read. When the data has no handler,
    // Handler keeps its old contents, and the false flag keeps them out of GetSize, Write and
    // PrintAtom.
    hasHandler = children.find(fourCC('h', 'd', 'l', 'r'));
    if (hasHandler && !children.read(handler))
        return failed();
    // The allocation is nothrow, so a lack of memory for the child object arrives as null and
    // becomes a read failure. The data information comes first; if it fails, || stops there and a
    // table from an earlier read stays in place. The sample table gets its handler type on
    // construction, before it reads anything.
    if (!children.readOptional(dataInformation, fourCC('d', 'i', 'n', 'f'), [] { return new (std::nothrow) DataInformationAtom; }) ||
        !children.readOptional(table, fourCC('s', 't', 'b', 'l'), [handlerType] { return new (std::nothrow) SampleTableAtom(handlerType); }))
        return failed();
    // The position is wherever the last search or child read stopped, so it is set to the end for
    // whatever reads the next atom. Children of other types are passed over and not kept, so a
    // later Write does not bring them back.
    buffer.Seek(end, 0);
    return MovAtom::ERROR_OKAY;
}

} // namespace

MovAtom::Error VideoMediaInformationAtom::Read(FileBuffer& buffer)
{
    // Requires a 'vmhd' child and gives the sample table VIDE as its handler type.
    return readMediaInformation(*this, buffer, fourCC('v', 'm', 'h', 'd'), Header, Handler, HasHandler, DataInformation, Table, VIDE, size);
}

uint64_t VideoMediaInformationAtom::GetSize() const
{
    // Sums the parts that Write puts out, under the same conditions, so a child added to one must
    // be added to the other. With 8, 20 and 36 bytes for the base part, header and data
    // information, and no handler or table, the result is 64.
    return MediaInformationAtom::GetSize() + Header.GetSize() + (HasHandler ? Handler.GetSize() : 0) +
           (DataInformation ? DataInformation->GetSize() : 0) + (Table ? Table->GetSize() : 0);
}

MovAtom::Error VideoMediaInformationAtom::Write(FileBuffer& buffer)
{
    // The base part goes first, as the children follow it in the data. Their order is fixed here
    // as header, handler, data information, table, whatever order they were read in. || stops at
    // the first failure, and bytes already written are not taken back here.
    if (MediaInformationAtom::Write(buffer) != ERROR_OKAY || Header.Write(buffer) != ERROR_OKAY ||
        (HasHandler && Handler.Write(buffer) != ERROR_OKAY) ||
        (DataInformation && DataInformation->Write(buffer) != ERROR_OKAY) || (Table && Table->Write(buffer) != ERROR_OKAY))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void VideoMediaInformationAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "VideoMediaInformationAtom");
    MediaInformationAtom::PrintAtom(printer, level + 1);
    Header.PrintAtom(printer, level + 1);
    // HasHandler decides, as Handler is a plain member that exists even when no 'hdlr' was read.
    if (HasHandler)
        Handler.PrintAtom(printer, level + 1);
    if (DataInformation)
        DataInformation->PrintAtom(printer, level + 1);
    if (Table)
        Table->PrintAtom(printer, level + 1);
    printer.end(level, "VideoMediaInformationAtom");
}

uint32_t VideoMediaInformationAtom::GetMediaType() const
{
    // The type is not kept in this class but asked of the table, so an atom without one answers 0.
    return Table ? Table->GetHandlerType() : 0;
}

uint64_t VideoMediaInformationAtom::GetAuxiliaryAtom() const
{
    // Cast to a fixed 64-bit type for the caller; 0 is also the answer without a table.
    return Table ? uint64_t(Table->GetAuxiliaryAtom()) : 0;
}

// Queries about a sample or a property answer ERROR_INVALID_RET_VAL without a table. The
// operations on whole lists (sync samples, composition offsets, sample dependencies,
// time-to-sample rows) answer ERROR_OKAY instead: a getter then leaves the caller's container as
// it was, and a setter stores nothing. To tell an empty list from a missing table, callers need
// another query, such as GetSampleCount. GetSampleAtTime converts its unsigned time to int64_t for
// the table, so 5 stays 5.
MINF_FORWARD(VideoMediaInformationAtom, const, GetVideoSampleInfo, ERROR_INVALID_RET_VAL,
             (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d), (s, a, b, c, d))
MINF_FORWARD(VideoMediaInformationAtom, const, GetVideoSampleInfoEx, ERROR_INVALID_RET_VAL,
             (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint64_t* d, bool* e), (s, a, b, c, d, e))
MINF_FORWARD(VideoMediaInformationAtom, const, GetSyncSamples, ERROR_OKAY, (std::set<uint32_t>* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, , SetSyncSamples, ERROR_OKAY, (const std::set<uint32_t>* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetCompositionOffsets, ERROR_OKAY, (CompositionOffsetRows* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, , SetCompositionOffsets, ERROR_OKAY, (const CompositionOffsetRows* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetSampleDependencies, ERROR_OKAY, (std::vector<uint8_t>* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, , SetSampleDependencies, ERROR_OKAY, (const std::vector<uint8_t>* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetTimeToSampleTable, ERROR_OKAY, (TimeToSampleRows* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, , SetTimeToSampleTable, ERROR_OKAY, (const TimeToSampleRows* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetSampleAtTime, ERROR_INVALID_RET_VAL, (uint64_t t, uint32_t* o), (int64_t(t), o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetSampleSize, ERROR_INVALID_RET_VAL, (uint32_t s, uint32_t* o), (s, o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetCompositionTime, ERROR_INVALID_RET_VAL, (uint32_t s, uint64_t* o), (s, o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetDecodeTime, ERROR_INVALID_RET_VAL, (uint32_t s, uint64_t* o), (s, o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetSampleDeltaRange, ERROR_INVALID_RET_VAL, (uint32_t* a, uint32_t* b), (a, b))
MINF_FORWARD(VideoMediaInformationAtom, const, GetConstantSampleDuration, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetDataFormat, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetSampleCount, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MINF_FORWARD(VideoMediaInformationAtom, const, GetColorParameters, ERROR_INVALID_RET_VAL,
             (uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d), (a, b, c, d))
MINF_FORWARD(VideoMediaInformationAtom, const, GetPixelAspect, ERROR_INVALID_RET_VAL, (int32_t* a, int32_t* b), (a, b))

MovAtom::Error VideoMediaInformationAtom::IsSyncSample(uint32_t sample, bool* out) const
{
    // Not a MINF_FORWARD, since a missing table must still set the caller's flag to true, and that
    // macro can just return a code.
    return isSync(Table.get(), sample, out);
}

bool VideoMediaInformationAtom::HasSamples() const
{
    // get() lends the table for the call; ownership stays with the member.
    return hasSamples(Table.get());
}

// ---------------------------------------------------------------------------------------------
// Sound

SoundMediaInformationAtom::SoundMediaInformationAtom(const SoundMediaInformationAtom& other)
    : MediaInformationAtom(other), Header(other.Header), Handler(other.Handler), HasHandler(other.HasHandler),
      DataInformation(copyOf(other.DataInformation)), Table(copyOf(other.Table))
{
}

// Header, handler and flag are copied by value, the two owned children cloned. The self test
// spares cloning children just to replace them with equal ones.
SoundMediaInformationAtom& SoundMediaInformationAtom::operator=(const SoundMediaInformationAtom& other)
{
    if (this != &other) {
        MediaInformationAtom::operator=(other);
        Header = other.Header;
        Handler = other.Handler;
        HasHandler = other.HasHandler;
        DataInformation = copyOf(other.DataInformation);
        Table = copyOf(other.Table);
    }
    return *this;
}

MovAtom::Error SoundMediaInformationAtom::Read(FileBuffer& buffer)
{
    // Differs from the video read in the required child, 'smhd', and in the handler type given to
    // the table.
    return readMediaInformation(*this, buffer, fourCC('s', 'm', 'h', 'd'), Header, Handler, HasHandler, DataInformation, Table, SOUN, size);
}

uint64_t SoundMediaInformationAtom::GetSize() const
{
    // The handler counts when its flag is set, the same test as in Write; testing the object
    // itself is not possible, since it is a plain member.
    return MediaInformationAtom::GetSize() + Header.GetSize() + (HasHandler ? Handler.GetSize() : 0) +
           (DataInformation ? DataInformation->GetSize() : 0) + (Table ? Table->GetSize() : 0);
}

MovAtom::Error SoundMediaInformationAtom::Write(FileBuffer& buffer)
{
    // An absent optional child is skipped without an error, so an atom that has just its header is
    // written as the base part and that header.
    if (MediaInformationAtom::Write(buffer) != ERROR_OKAY || Header.Write(buffer) != ERROR_OKAY ||
        (HasHandler && Handler.Write(buffer) != ERROR_OKAY) ||
        (DataInformation && DataInformation->Write(buffer) != ERROR_OKAY) || (Table && Table->Write(buffer) != ERROR_OKAY))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void SoundMediaInformationAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SoundMediaInformationAtom");
    MediaInformationAtom::PrintAtom(printer, level + 1);
    Header.PrintAtom(printer, level + 1);
    if (HasHandler)
        Handler.PrintAtom(printer, level + 1);
    if (DataInformation)
        DataInformation->PrintAtom(printer, level + 1);
    if (Table)
        Table->PrintAtom(printer, level + 1);
    printer.end(level, "SoundMediaInformationAtom");
}

uint32_t SoundMediaInformationAtom::GetMediaType() const
{
    // 0 stands for "no table" here, so callers should not take it for a handler type.
    return Table ? Table->GetHandlerType() : 0;
}

uint64_t SoundMediaInformationAtom::GetAuxiliaryAtom() const
{
    return Table ? uint64_t(Table->GetAuxiliaryAtom()) : 0;
}

// Sample, time and format queries go to the table, with ERROR_INVALID_RET_VAL when there is none.
// The list operations use MINF_ANSWER and return ERROR_UNIMPLEMENTED_FUNCTION even when a table
// exists, so neither the table nor the caller's container is touched. Code that handles video and
// sound alike has to expect this difference: without a table, GetSyncSamples gives ERROR_OKAY for
// video and ERROR_UNIMPLEMENTED_FUNCTION for sound.
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundSampleInfo, ERROR_INVALID_RET_VAL,
             (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d), (s, a, b, c, d))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundSampleLocation, ERROR_INVALID_RET_VAL, (uint32_t s, uint64_t* a, uint32_t* b),
             (s, a, b))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundChunkInfo, ERROR_INVALID_RET_VAL, (uint32_t s, uint64_t* a, uint32_t* b),
             (s, a, b))
MINF_ANSWER(SoundMediaInformationAtom, const, GetSyncSamples, ERROR_UNIMPLEMENTED_FUNCTION, (std::set<uint32_t>*))
MINF_ANSWER(SoundMediaInformationAtom, , SetSyncSamples, ERROR_UNIMPLEMENTED_FUNCTION, (const std::set<uint32_t>*))
MINF_ANSWER(SoundMediaInformationAtom, const, GetCompositionOffsets, ERROR_UNIMPLEMENTED_FUNCTION, (CompositionOffsetRows*))
MINF_ANSWER(SoundMediaInformationAtom, , SetCompositionOffsets, ERROR_UNIMPLEMENTED_FUNCTION, (const CompositionOffsetRows*))
MINF_ANSWER(SoundMediaInformationAtom, const, GetSampleDependencies, ERROR_UNIMPLEMENTED_FUNCTION, (std::vector<uint8_t>*))
MINF_ANSWER(SoundMediaInformationAtom, , SetSampleDependencies, ERROR_UNIMPLEMENTED_FUNCTION, (const std::vector<uint8_t>*))
MINF_ANSWER(SoundMediaInformationAtom, const, GetTimeToSampleTable, ERROR_UNIMPLEMENTED_FUNCTION, (TimeToSampleRows*))
MINF_ANSWER(SoundMediaInformationAtom, , SetTimeToSampleTable, ERROR_UNIMPLEMENTED_FUNCTION, (const TimeToSampleRows*))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSampleAtTime, ERROR_INVALID_RET_VAL, (uint64_t t, uint32_t* o), (int64_t(t), o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetCompositionTime, ERROR_INVALID_RET_VAL, (uint32_t s, uint64_t* o), (s, o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetDecodeTime, ERROR_INVALID_RET_VAL, (uint32_t s, uint64_t* o), (s, o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSampleDeltaRange, ERROR_INVALID_RET_VAL, (uint32_t* a, uint32_t* b), (a, b))
MINF_FORWARD(SoundMediaInformationAtom, const, GetConstantSampleDuration, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetDataFormat, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSampleCount, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundChannelCount, ERROR_INVALID_RET_VAL, (int32_t* o), (o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundSampleRate, ERROR_INVALID_RET_VAL, (int32_t* o), (o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundBytesPerSample, ERROR_INVALID_RET_VAL, (int32_t* o), (o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundBitsPerSample, ERROR_INVALID_RET_VAL, (int16_t* o), (o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundBytesPerFrame, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundCompressionId, ERROR_INVALID_RET_VAL, (int16_t* o), (o))
MINF_FORWARD(SoundMediaInformationAtom, const, GetSoundExtensionAtom, ERROR_INVALID_RET_VAL,
             (uint32_t t, void* b, uint64_t n, uint64_t* s), (t, b, n, s))

MovAtom::Error SoundMediaInformationAtom::IsSyncSample(uint32_t sample, bool* out) const
{
    // Asks the table even though GetSyncSamples is refused for sound, so single samples can be
    // tested while the whole list cannot be fetched.
    return isSync(Table.get(), sample, out);
}

bool SoundMediaInformationAtom::HasSamples() const
{
    // An atom whose table counts 0 samples answers false, the same as one without a table.
    return hasSamples(Table.get());
}

// ---------------------------------------------------------------------------------------------
// Base media

BaseMediaInformationAtom::BaseMediaInformationAtom(const BaseMediaInformationAtom& other)
    : MediaInformationAtom(other), Header(other.Header), Handler(copyOf(other.Handler)),
      DataInformation(copyOf(other.DataInformation)), Table(copyOf(other.Table))
{
}

// Handler is cloned here, unlike in the other two kinds, because this kind holds it by pointer and
// uses null in place of a flag.
BaseMediaInformationAtom& BaseMediaInformationAtom::operator=(const BaseMediaInformationAtom& other)
{
    if (this != &other) {
        MediaInformationAtom::operator=(other);
        Header = other.Header;
        Handler = copyOf(other.Handler);
        DataInformation = copyOf(other.DataInformation);
        Table = copyOf(other.Table);
    }
    return *this;
}

// The handler type comes from the caller and goes on to the sample table, where GetMediaType later
// asks for it. The children are searched in the same way as for video and sound, but here none of
// them is required.
MovAtom::Error BaseMediaInformationAtom::ReadTyped(FileBuffer& buffer, uint32_t handlerType)
{
    const int64_t start = buffer.GetPosition();
    // The size has to be checked against the buffer before end is computed from it.
    if (MovAtom::ReadTyped(buffer, MINF) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    const int64_t end = start + int64_t(size);
    ChildReader children(buffer, buffer.GetPosition(), end);
    // Without a 'gmhd' the read goes on and Header keeps the values it had. A 'gmhd' that is
    // present but cannot be read fails the whole atom.
    if (children.find(fourCC('g', 'm', 'h', 'd')) && !children.read(Header))
        return fail(buffer, start);
    // A handler reference that fails to read stays attached until the next read.
    Handler.reset();
    // Done by hand and not with readOptional, which would drop a handler whose read fails.
    if (children.find(fourCC('h', 'd', 'l', 'r'))) {
        Handler.reset(new (std::nothrow) HandlerReferenceAtom);
        if (!Handler || !children.read(*Handler))
            return fail(buffer, start);
    }
    // A failure in the data information skips the table, so an earlier table stays. A failure in
    // the table leaves the header, handler and data information just read in place, although the
    // position goes back to the start.
    if (!children.readOptional(DataInformation, fourCC('d', 'i', 'n', 'f'), [] { return new (std::nothrow) DataInformationAtom; }) ||
        !children.readOptional(Table, fourCC('s', 't', 'b', 'l'), [handlerType] { return new (std::nothrow) SampleTableAtom(handlerType); }))
        return fail(buffer, start);
    // Steps over children of other types and over anything left behind the last child read.
    buffer.Seek(end, 0);
    return ERROR_OKAY;
}

uint64_t BaseMediaInformationAtom::GetSize() const
{
    // The header is counted without a condition, even when the data had no 'gmhd'. Write puts it
    // out in the same way, so the two agree.
    return MediaInformationAtom::GetSize() + Header.GetSize() + (Handler ? Handler->GetSize() : 0) +
           (DataInformation ? DataInformation->GetSize() : 0) + (Table ? Table->GetSize() : 0);
}

MovAtom::Error BaseMediaInformationAtom::Write(FileBuffer& buffer)
{
    // Each pointer is tested before its Write is called, and the order matches the one used for
    // video and sound: header, handler, data information, table.
    if (MediaInformationAtom::Write(buffer) != ERROR_OKAY || Header.Write(buffer) != ERROR_OKAY ||
        (Handler && Handler->Write(buffer) != ERROR_OKAY) || (DataInformation && DataInformation->Write(buffer) != ERROR_OKAY) ||
        (Table && Table->Write(buffer) != ERROR_OKAY))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void BaseMediaInformationAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "BaseMediaInformationAtom");
    MediaInformationAtom::PrintAtom(printer, level + 1);
    Header.PrintAtom(printer, level + 1);
    // The pointer itself tells whether there is a handler, including one left attached by a failed
    // read.
    if (Handler)
        Handler->PrintAtom(printer, level + 1);
    if (DataInformation)
        DataInformation->PrintAtom(printer, level + 1);
    if (Table)
        Table->PrintAtom(printer, level + 1);
    printer.end(level, "BaseMediaInformationAtom");
}

uint32_t BaseMediaInformationAtom::GetMediaType() const
{
    // Gives the type passed to ReadTyped as far as the table reports it, or 0 when no 'stbl' was
    // found.
    return Table ? Table->GetHandlerType() : 0;
}

// Without a table the time code scale, frame duration and frame count answer ERROR_MALFORMED_ATOM,
// the other forwards ERROR_INVALID_RET_VAL, GetTimeCodeDescription included. GetBaseSampleInfo2
// drops its unnamed last parameter and passes the other five on. AddBaseSample is the one forward
// here that is not const; it does not create a missing table but returns the error. Queries not
// listed, such as GetSyncSamples, fall back to the base class and its ERROR_INVALID_RET_VAL.
MINF_FORWARD(BaseMediaInformationAtom, const, GetSampleCount, ERROR_INVALID_RET_VAL, (uint32_t* o), (o))
MINF_FORWARD(BaseMediaInformationAtom, const, GetTimeCodeDescription, ERROR_INVALID_RET_VAL,
             (int32_t* a, int32_t* b, uint8_t* c, char* d, uint32_t e), (a, b, c, d, e))
MINF_FORWARD(BaseMediaInformationAtom, const, GetFirstSampleInfo, ERROR_INVALID_RET_VAL,
             (uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d), (a, b, c, d))
MINF_FORWARD(BaseMediaInformationAtom, const, GetBaseSampleInfo, ERROR_INVALID_RET_VAL,
             (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d), (s, a, b, c, d))
MINF_FORWARD(BaseMediaInformationAtom, const, GetBaseSampleLocation, ERROR_INVALID_RET_VAL, (uint32_t s, uint64_t* a, uint32_t* b),
             (s, a, b))
MINF_FORWARD(BaseMediaInformationAtom, const, GetBaseSampleInfo2, ERROR_INVALID_RET_VAL,
             (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c, uint32_t* d, void*), (s, a, b, c, d))
MINF_FORWARD(BaseMediaInformationAtom, const, GetBaseSampleInfoEx, ERROR_INVALID_RET_VAL,
             (uint32_t s, uint64_t* a, uint32_t* b, uint64_t* c), (s, a, b, c))
MINF_FORWARD(BaseMediaInformationAtom, , AddBaseSample, ERROR_INVALID_RET_VAL, (uint64_t a, uint32_t b), (a, b))
MINF_FORWARD(BaseMediaInformationAtom, const, GetTimeCodeTimeScale, ERROR_MALFORMED_ATOM, (int32_t* o), (o))
MINF_FORWARD(BaseMediaInformationAtom, const, GetTimeCodeFrameDuration, ERROR_MALFORMED_ATOM, (int32_t* o), (o))
MINF_FORWARD(BaseMediaInformationAtom, const, GetTimeCodeFrameCount, ERROR_MALFORMED_ATOM, (uint8_t* o), (o))

bool BaseMediaInformationAtom::HasSamples() const
{
    // Uses the same helper as video and sound, so a missing table, a failed count and a count of 0
    // all give false.
    return hasSamples(Table.get());
}

#undef MINF_FORWARD
#undef MINF_ANSWER

} // namespace MovParserLib
} // namespace Vexan
