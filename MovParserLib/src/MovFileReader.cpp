/*
 * Opens a MOV/MP4 file, loads its movie atom into memory, answers queries from it and reads sample
 * data at the positions its tables give. Open leads to ParseMovie, which walks the top-level atoms
 * to the 'moov', reads it whole into movie and, for a fragmented file, appends the samples of the
 * 'moof' boxes behind it to the same tables. Later calls share movie, movieOffset and file, so an
 * Open must have succeeded first. Getters pick a track by media type and number and forward to it;
 * the Read methods look up an offset and size the same way and then go through read(). Failures of
 * the atom, buffer and file layers become codes through reportMovError, and 0 stands for success.
 */
#include "MovFileReader.h"

#include "tables/ChannelLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

namespace Vexan {
namespace MovParserLib {

namespace {
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t INVALID_ARG = MovParser::ERROR_INVALID_ARG;

// Goes through reportMovError, so calling it has the effect of a report even where the caller
// drops the returned code, as IsConstantFrameRate does.
uint32_t atomError(MovAtom::Error e)
{
    return reportMovError(MOV_LAYER_ATOM, e);
}

// The error for a track that a query needs and the movie does not have. Some queries answer a
// missing track differently, with 0 or another atom error, so check the method before relying on
// this code.
uint32_t missing()
{
    return atomError(MovAtom::ERROR_INVALID_RET_VAL);
}

// A time of a damaged table whose microseconds do not fit into 64 bits is refused.
uint32_t toMicroseconds(uint64_t value, uint32_t scale, uint64_t* out)
{
    // value comes in by value, so callers may pass the same variable as input and output, as
    // GetVideoCompositionTime does with *out.
    if (!mediaTimeToMicroseconds(value, scale, out)) {
        *out = 0;
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    }
    return 0;
}

// Reads a big-endian number, the byte order of atom headers and tables: 00 00 01 00 gives 256.
// Four bytes must be readable at p; the bounds check is up to the caller.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Walks sibling atoms in [begin, end) of payload p for the first of that type; its start or -1.
int64_t findChild(const uint8_t* p, uint64_t begin, uint64_t end, uint32_t type)
{
    // The result is the start of the child's header, so its payload begins 8 bytes later. Unlike
    // forEachChild, this walk knows 32-bit sizes only: a size of 0 or 1 is below 8 and ends it
    // with -1. A match whose size runs past end is -1 as well, so callers may use the size of a
    // found child without checking it again.
    uint64_t at = begin;
    while (at + 8 <= end) {
        const uint64_t size = be32(p + at);
        if (be32(p + at + 4) == type)
            return size >= 8 && size <= end - at ? int64_t(at) : -1;
        // Comparing with end - at rather than adding size to at cannot overflow. The lower bound
        // of 8 also keeps the walk moving, since a size of 0 would loop on the same child.
        if (size < 8 || size > end - at)
            return -1;
        at += size;
    }
    return -1;
}
// Defaults of a track's samples in movie fragments: those of its 'trex' in 'mvex', which a
// fragment's 'tfhd' may override.
struct FragmentDefaults
{
    // All zero for a track that has no 'trex'; the fragment header or the rows of a run then have
    // to supply the values.
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
};

// A run without rows takes a few bytes whatever its count says, so the size of its box cannot
// limit it. This cap of 65536 samples does.
constexpr uint32_t kRowlessRun = 1u << 16;
// Samples handed to the tables at a time: a run of 10000 goes in as blocks of 4096, 4096 and 1808.
constexpr uint32_t kRunBlock = 4096;
// Every sample holds a byte at least: a file lists at most its size in samples, and a cut one
// the samples of the fragment its end cuts into beyond those.
constexpr uint64_t kFragmentSamples = uint64_t(1) << 24;
// Added to the file size for the budget of readFragments: a file of 1000000 bytes may list 1000000
// + 1048576 = 2048576 samples, and kFragmentSamples, 16777216, is the ceiling for larger files.
constexpr uint64_t kCutFragmentSamples = uint64_t(1) << 20;

// A sample of a fragment whose flags mark it as no sync sample (sample_is_non_sync_sample).
bool syncFlags(uint32_t flags)
{
    // Only this one bit decides: 0x02000000 is a sync sample, 0x01010000 is not.
    return (flags & 0x10000) == 0;
}

// The children of the payload [begin, end) of p, in order: calls visit(type, start, end) with
// each one's payload; a child whose size runs past end or below its header ends the walk
// (false).
template <class Visit>
bool forEachChild(const uint8_t* p, uint64_t begin, uint64_t end, Visit visit)
{
    // A visitor that returns false stops the walk, and the result is then false too, so a caller
    // cannot tell its own stop from a damaged child. Visitors return true for types they do not
    // care about.
    uint64_t at = begin;
    while (at + 8 <= end) {
        uint64_t size = be32(p + at);
        const uint32_t type = be32(p + at + 4);
        uint64_t header = 8;
        // Size 1 means that the real size follows the type as a 64-bit number, which makes the
        // header 16 bytes long.
        if (size == 1) {
            if (at + 16 > end)
                return false;
            size = uint64_t(be32(p + at + 8)) << 32 | be32(p + at + 12);
            header = 16;
        } else if (size == 0) {
            // Size 0 means that the child reaches to the end of its parent, so it is the last one
            // visited.
            size = end - at;
        }
        // A size below the header would make the payload start after its end, and the walk might
        // not advance. For a 16-byte header, a 64-bit size of 12 is refused here.
        if (size < header || size > end - at)
            return false;
        if (!visit(type, at + header, at + size))
            return false;
        at += size;
    }
    // One to seven bytes left over after the last child are too few for a header, and the payload
    // then counts as not parsed.
    return at == end;
}

// The samples of one movie fragment ('moof' of payload p, size bytes, at moofStart in the file)
// appended to the sample tables of their tracks. False (nothing more to read) for a fragment
// whose boxes do not parse; the runs appended before stay.
bool readFragment(MovieAtom& movie, const std::map<uint32_t, FragmentDefaults>& trex, const uint8_t* p,
                  uint64_t size, uint64_t moofStart, std::map<uint32_t, uint64_t>* durations, uint64_t* budget)
{
    // Starts at the fragment itself, so the value is usable even before a 'traf' has set it.
    uint64_t previousDataEnd = moofStart; // where the data of the traf before ends
    bool firstTraf = true;
    // Two nested walks: the outer one takes the 'traf' boxes, each with the samples of one track,
    // and the inner one the 'trun' boxes of that 'traf'. A false from the inner walk is passed on
    // through the outer one and makes readFragments stop, while runs already added to a table stay
    // there.
    return forEachChild(p, 0, size, [&](uint32_t type, uint64_t begin, uint64_t end) {
        if (type != fourCC('t', 'r', 'a', 'f'))
            return true;
        // The fragment header: the track, its base offset and defaults.
        const int64_t tfhdAt = findChild(p, begin, end, fourCC('t', 'f', 'h', 'd'));
        if (tfhdAt < 0)
            return false;
        // findChild has checked that the header box lies inside the 'traf', so its end is a valid
        // bound for the reads below.
        const uint64_t tfhdEnd = tfhdAt + be32(p + tfhdAt);
        uint64_t at = uint64_t(tfhdAt) + 8;
        // Version, flags and track number take 8 bytes and are required; everything after them
        // depends on the flags.
        if (at + 8 > tfhdEnd)
            return false;
        const uint32_t tfFlags = be32(p + at) & 0xFFFFFF;
        const uint32_t trackId = be32(p + at + 4);
        at += 8;
        // Reads the next optional field and steps past it. The fields have no tags, only a fixed
        // order, so the calls below must stay in that order and none may be left out, or later
        // fields are read from the wrong place.
        const auto field32 = [&](uint32_t* out) {
            if (at + 4 > tfhdEnd)
                return false;
            *out = be32(p + at);
            at += 4;
            return true;
        };
        // The defaults are copied, since the overrides read below hold for this 'traf' alone and
        // must not change those of the track for later fragments.
        const auto defaults = trex.find(trackId);
        FragmentDefaults d = defaults != trex.end() ? defaults->second : FragmentDefaults();
        // Where data offsets count from without an explicit base: the start of the 'moof' for the
        // first 'traf' or when flag 0x20000 asks for it, otherwise the end of the data of the
        // 'traf' before. An explicit base in the header, read next, replaces either.
        uint64_t base = firstTraf || (tfFlags & 0x20000) ? moofStart : previousDataEnd;
        uint32_t skipped = 0;
        if (tfFlags & 0x1) {
            uint32_t high = 0, low = 0;
            if (!field32(&high) || !field32(&low))
                return false;
            base = uint64_t(high) << 32 | low;
        }
        // The value is not used, but its four bytes have to be stepped over to reach the duration,
        // size and flags.
        if ((tfFlags & 0x2) && !field32(&skipped))
            return false;
        // The || operators evaluate left to right, which keeps the order duration, size, flags. A
        // flag that is not set skips its read and leaves the default from the 'trex'.
        if (((tfFlags & 0x8) && !field32(&d.duration)) || ((tfFlags & 0x10) && !field32(&d.size))
            || ((tfFlags & 0x20) && !field32(&d.flags)))
            return false;
        firstTraf = false;
        // Stays null when no track has this number or the track has no media information. Its runs
        // are still parsed then, because the data of a later 'traf' may be placed after theirs.
        SampleTableAtom* table = nullptr;
        for (TrackAtom& track : movie.GetTracks()) {
            if (track.GetTrackID() == trackId && track.GetMedia().GetMediaInformation())
                table = track.GetMedia().GetMediaInformation()->GetSampleTable();
        }
        // Ends up as the end of the last run's data. A 'traf' without runs leaves it at base,
        // which then becomes the starting point of the next one.
        uint64_t dataEnd = base;
        bool firstRun = true;
        // Declared outside the run visitor so that the blocks of all runs of this 'traf' reuse the
        // same memory.
        std::vector<uint32_t> sizes, steps;
        std::vector<int32_t> offsets;
        std::vector<uint8_t> sync;
        const bool parsed = forEachChild(p, begin, end, [&](uint32_t runType, uint64_t runBegin, uint64_t runEnd) {
            if (runType != fourCC('t', 'r', 'u', 'n'))
                return true;
            // The version and flags and the sample count are required, 8 bytes in all.
            if (runBegin + 8 > runEnd)
                return false;
            const uint32_t version = p[runBegin];
            const uint32_t flags = be32(p + runBegin) & 0xFFFFFF;
            const uint32_t count = be32(p + runBegin + 4);
            uint64_t q = runBegin + 8;
            // A run without an offset of its own follows directly on the data of the run before;
            // the first one starts at the base.
            uint64_t start = firstRun ? base : dataEnd;
            if (flags & 0x1) {
                if (q + 4 > runEnd)
                    return false;
                // The offset is signed and counts from base, not from the run before. Widening it
                // through int64_t keeps the sign, so that adding an offset of -16 as an unsigned
                // number wraps round to base - 16.
                start = base + uint64_t(int64_t(int32_t(be32(p + q))));
                q += 4;
            }
            uint32_t firstFlags = 0;
            // These flags are for the first sample of the run only, typically a sync sample at the
            // head of samples whose default flags say non-sync.
            const bool hasFirstFlags = (flags & 0x4) != 0;
            if (hasFirstFlags) {
                if (q + 4 > runEnd)
                    return false;
                firstFlags = be32(p + q);
                q += 4;
            }
            firstRun = false;
            // Bytes per row: four for each of duration, size, flags and composition offset that is
            // present. Run flags 0x301 have duration and size, so a row is 8 bytes and 100 samples
            // need 800. With at most 16 bytes a row and a 32-bit count, the product below fits
            // easily into 64 bits, and the row reads further down need no checks of their own.
            const uint64_t entry = 4 * uint64_t(((flags & 0x100) != 0) + ((flags & 0x200) != 0)
                                                + ((flags & 0x400) != 0) + ((flags & 0x800) != 0));
            // The run's rows must lie in its box before anything is made of its count; a run
            // without rows (every sample as the defaults say) holds at most kRowlessRun, and a
            // file at most kFragmentSamples in all.
            if (entry * count > runEnd - q || (entry == 0 && count > kRowlessRun) || count > *budget)
                return false;
            *budget -= count;
            // An empty run adds nothing and leaves dataEnd alone, so the next run without an
            // offset starts where this one would have.
            if (count == 0)
                return true;
            // Appended in blocks of at most kRunBlock samples (a chunk each), so that what a run
            // claims is made no faster than its rows are read.
            uint64_t blockStart = start;
            uint64_t bytes = 0;
            for (uint32_t first = 0; first < count;) {
                const uint32_t n = std::min(count - first, kRunBlock);
                // sizes, steps and sync are overwritten for each row below. The offsets are
                // written only when the run has them, so they are set back to 0 here; otherwise a
                // run without offsets would inherit those of an earlier one.
                sizes.resize(n);
                steps.resize(n);
                offsets.assign(n, 0);
                sync.resize(n);
                uint64_t blockBytes = 0;
                for (uint32_t j = 0; j < n; ++j) {
                    const uint32_t i = first + j;
                    // The first-sample flags apply to sample 0 of the run, not of each block,
                    // hence the test on i and not on j.
                    uint32_t sampleFlags = i == 0 && hasFirstFlags ? firstFlags : d.flags;
                    steps[j] = d.duration;
                    sizes[j] = d.size;
                    // The four optional columns come in the order duration, size, flags,
                    // composition offset, and q moves past each one read. Reordering these tests
                    // would mix up the columns.
                    if (flags & 0x100)
                        steps[j] = be32(p + q), q += 4;
                    if (flags & 0x200)
                        sizes[j] = be32(p + q), q += 4;
                    if (flags & 0x400) {
                        const uint32_t own = be32(p + q);
                        q += 4;
                        // The first-sample flags win over the row's own for sample 0, but the
                        // row's four bytes are consumed either way so that q stays in step.
                        if (!(i == 0 && hasFirstFlags))
                            sampleFlags = own;
                    }
                    if (flags & 0x800) {
                        const uint32_t raw = be32(p + q);
                        q += 4;
                        // Version 0 offsets are unsigned; those past 31 bits come only from damage.
                        if (version == 0 && raw > uint32_t(std::numeric_limits<int32_t>::max()))
                            return false;
                        // Version 1 offsets are signed, and the cast gives their negative values:
                        // 0xFFFFFC18 becomes -1000, a sample shown 1000 units before its decode
                        // time.
                        offsets[j] = int32_t(raw);
                    }
                    sync[j] = syncFlags(sampleFlags) ? 1 : 0;
                    blockBytes += sizes[j];
                }
                // A block that would end past the largest 64-bit position is refused, so the
                // advance of blockStart below cannot wrap.
                if (blockStart > std::numeric_limits<uint64_t>::max() - blockBytes)
                    return false;
                // Samples of tracks the movie atom does not describe are passed over.
                if (table) {
                    // One call adds one block: its samples lie back to back from blockStart, which
                    // is why the sizes alone are enough to place them.
                    if (table->AddFragmentRun(blockStart, n, sizes.data(), steps.data(), offsets.data(), sync.data())
                        != MovAtom::ERROR_OKAY)
                        return false;
                    // Sums the sample durations per track in media units; readFragments uses the
                    // sums once all fragments are in. An entry exists only for tracks that
                    // received samples.
                    uint64_t& total = (*durations)[trackId];
                    for (uint32_t step : steps)
                        total += step;
                }
                blockStart += blockBytes;
                bytes += blockBytes;
                first += n;
            }
            // Measured from the run's start over all its blocks, so the result does not depend on
            // the block size.
            dataEnd = start + bytes;
            return true;
        });
        // Carried over to the next 'traf', which starts there unless it gives a base or asks for
        // the 'moof'.
        previousDataEnd = dataEnd;
        return parsed;
    });
}

// A byte box of the user data: null and 0 without user data.
using UserBytes = MovAtom::Error (UserDataAtom::*)(const uint8_t**, uint32_t*) const;
uint32_t userBytes(const MovieAtom& movie, UserBytes query, const uint8_t** data, uint32_t* length)
{
    // Either output may be null here and is cleared first. The error of the query itself is
    // dropped: the caller gets 0 in every case and has to look at the outputs to see whether there
    // was anything.
    if (data)
        *data = nullptr;
    if (length)
        *length = 0;
    if (const UserDataAtom* user = movie.GetUserData())
        (user->*query)(data, length);
    return 0;
}
} // namespace

MovFileReader::~MovFileReader()
{
    Close();
}

uint32_t MovFileReader::Open(const char* path)
{
    // A null path becomes an empty QString and is handed on like any other, so the failure comes
    // from FileReader and not from here.
    return Open(path ? QString::fromUtf8(path) : QString());
}

uint32_t MovFileReader::Open(const std::string& path)
{
    return Open(QString::fromStdString(path));
}

// The overload the other two end in. The buffer holds the movie atom only during the parse. When
// the parse fails, the file stays open until Close or the destructor.
uint32_t MovFileReader::Open(const QString& path)
{
    if (const FileReader::Error e = file.Open(path))
        return reportMovError(MOV_LAYER_FILE_READER, e);
    FileBuffer buffer;
    return ParseMovie(buffer);
}

// Closes the file but leaves movie and movieOffset as they are: queries that need only the tables
// keep answering, while those that read or ask for the file size depend on the open file.
uint32_t MovFileReader::Close()
{
    file.Close();
    return 0;
}

// Writes the parsed movie atom into the buffer and parses that copy again. A result of 0 means
// that the written form could be read back; the two movies are not compared, and the copy is only
// printed.
uint32_t MovFileReader::CheckMovieRoundTrip(FileBuffer& buffer)
{
    const uint64_t size = movie.GetSize();
    if (size == 0)
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    if (const GenericBuffer::Error e = buffer.Init(size, nullptr))
        return reportMovError(MOV_LAYER_BUFFER, e);
    if (const MovAtom::Error e = movie.Write(buffer))
        return atomError(e);
    // Writing leaves the position behind the last byte, so the buffer is rewound before the copy
    // is read from it.
    if (const GenericBuffer::Error e = buffer.Seek(0, 0))
        return reportMovError(MOV_LAYER_BUFFER, e);
    MovieAtom copy;
    if (const MovAtom::Error e = copy.Read(buffer))
        return atomError(e);
    copy.Print(0);
    return 0;
}

// The one way in which the Read methods and ParseMovie get bytes from the file: it turns a
// FileReader error into a code of this class. The header walks call file.Read directly, because
// for them a failed read just ends the walk.
uint32_t MovFileReader::read(FileBuffer& buffer, uint64_t position, uint64_t size)
{
    const FileReader::Error e = file.Read(buffer, position, size);
    return e ? reportMovError(MOV_LAYER_FILE_READER, e) : 0;
}

// Steps from atom to atom by their sizes, reading the headers only, so a large 'mdat' costs one
// small read. With 'ftyp' at 0 of 32 bytes and 'mdat' at 32 of 1000 bytes, a 'moov' behind them is
// found at 1032. Both outputs stay 0 unless the atom is found, and the first one of the wanted
// type wins.
uint32_t MovFileReader::findTopLevel(uint32_t wanted, uint64_t* offset, uint64_t* size)
{
    if (!offset || !size)
        return INVALID_ARG;
    *offset = 0;
    *size = 0;
    const uint64_t fileSize = file.GetFileSize();
    uint64_t at = 0;
    bool first = true;
    FileBuffer header;
    for (;;) {
        // The test on fileSize comes first, since fileSize - 8 would wrap for a smaller file. One
        // to seven stray bytes at the end are also named as a read past the end; ending exactly on
        // the last atom is simply a missing movie.
        if (fileSize < 8 || at > fileSize - 8) {
            if (at + 8 > fileSize && at < fileSize)
                printMovErrorName(MOV_LAYER_FILE_READER, FileReader::ERROR_ATTEMPT_TO_READ_PAST_EOF);
            return reportMovError(MOV_LAYER_PARSER, MovParser::ERROR_MISSING_MOVIE_HEADER);
        }
        if (const FileReader::Error e = file.Read(header, at, 8)) {
            printMovErrorName(MOV_LAYER_FILE_READER, e);
            return reportMovError(MOV_LAYER_PARSER, MovParser::ERROR_MISSING_MOVIE_HEADER);
        }
        const uint8_t* p = header.GetData();
        uint64_t atomSize = be32(p);
        // The type has to be taken before the 64-bit size is read, because that read reuses the
        // same buffer.
        const uint32_t type = be32(p + 4);
        // Only the first atom has to be of a known type, as a quick test that this is a movie file
        // at all; later atoms may be anything. The report names an incompatible file, but the
        // caller gets the same code as for a missing movie.
        if (first && type != fourCC('f', 't', 'y', 'p') && type != fourCC('m', 'o', 'o', 'v') &&
            type != fourCC('f', 'r', 'e', 'e') && type != fourCC('w', 'i', 'd', 'e') && type != fourCC('m', 'd', 'a', 't'))
            return reportMovError(MOV_LAYER_PARSER, MovParser::ERROR_FILE_NOT_COMPATIBLE), MovParser::ERROR_MISSING_MOVIE_HEADER;
        first = false;
        uint64_t headerSize = 8;
        if (atomSize == 1) {
            // The 64-bit size sits in the 8 bytes after the type, so the header needs 16 bytes of
            // file.
            if (at > fileSize - 16 || file.Read(header, at + 8, 8) != FileReader::ERROR_OKAY) {
                printMovErrorName(MOV_LAYER_FILE_READER, FileReader::ERROR_ATTEMPT_TO_READ_PAST_EOF);
                return reportMovError(MOV_LAYER_PARSER, MovParser::ERROR_MISSING_MOVIE_HEADER);
            }
            atomSize = uint64_t(be32(header.GetData())) << 32 | be32(header.GetData() + 4);
            headerSize = 16;
        }
        // Size 0 (to the end of the file) or a size below its own header cannot be walked past.
        if (atomSize < headerSize)
            return reportMovError(MOV_LAYER_PARSER, MovParser::ERROR_MISSING_MOVIE_HEADER);
        // The found atom is returned before its size is compared with the file, so an atom cut off
        // by the end of the file is still found. Callers must check the size themselves, as
        // ParseMovie does.
        if (type == wanted) {
            *offset = at;
            *size = atomSize;
            return 0;
        }
        if (atomSize > fileSize - at)
            return reportMovError(MOV_LAYER_PARSER, MovParser::ERROR_MISSING_MOVIE_HEADER);
        // The size is at least the header and at most what is left of the file, so the position
        // grows with each step, cannot overflow, and the loop ends.
        at += atomSize;
    }
}

uint32_t MovFileReader::FindMovieAtom(uint64_t* offset, uint64_t* size)
{
    return findTopLevel(fourCC('m', 'o', 'o', 'v'), offset, size);
}

uint32_t MovFileReader::FindMediaData(uint64_t* offset, uint64_t* size)
{
    return findTopLevel(fourCC('m', 'd', 'a', 't'), offset, size);
}

// Finds, reads and parses the movie atom, then adds the fragments. The buffer receives the whole
// atom and is needed only for the parse.
uint32_t MovFileReader::ParseMovie(FileBuffer& buffer)
{
    uint64_t offset = 0, size = 0;
    // Whatever went wrong in the walk, the result is one code; the details were reported on the
    // way. On success offset is at least 8 below the file size, so the subtraction in the next
    // test cannot wrap.
    if (FindMovieAtom(&offset, &size) != 0)
        return MovParser::ERROR_MISSING_MOVIE_HEADER;
    // A movie atom running past the file or too large to hold is refused before it is read.
    if (size > file.GetFileSize() - offset || size > MaxMovieSize)
        return reportMovError(MOV_LAYER_PARSER, MovParser::ERROR_MISSING_MOVIE_HEADER);
    if (const uint32_t e = read(buffer, offset, size))
        return e;
    if (const MovAtom::Error e = movie.Read(buffer))
        return atomError(e);
    // Set only after a successful parse. GetVideoMatrixFileOffset adds it to turn a position
    // inside the movie atom into one in the file.
    movieOffset = offset;
    // A fragmented file (as recording apps write to survive a crash) keeps its samples in movie
    // fragments after the movie atom.
    if (movie.GetOtherChildren().count(fourCC('m', 'v', 'e', 'x')))
        readFragments(offset + size);
    return 0;
}

// Call only when movie has an 'mvex' child, since at() throws without one; ParseMovie checks that
// first. There is no result: damage in the fragments ends the reading quietly and keeps the
// samples gathered up to there, so Open still succeeds.
void MovFileReader::readFragments(uint64_t from)
{
    // The tracks' defaults: the 'trex' boxes of 'mvex'.
    std::map<uint32_t, FragmentDefaults> trex;
    const UnparsedAtom& extends = movie.GetOtherChildren().at(fourCC('m', 'v', 'e', 'x'));
    const uint8_t* x = extends.GetPayload();
    if (x)
        forEachChild(x, 0, extends.GetPayloadSize(), [&](uint32_t type, uint64_t begin, uint64_t end) {
            // The payload holds version and flags, track number, sample description index,
            // duration, size and flags, four bytes each, hence the minimum of 24. The description
            // index at offset 8 is not used. A second 'trex' for the same track overwrites the
            // first.
            if (type == fourCC('t', 'r', 'e', 'x') && end - begin >= 24) {
                FragmentDefaults& d = trex[be32(x + begin + 4)];
                d.duration = be32(x + begin + 12);
                d.size = be32(x + begin + 16);
                d.flags = be32(x + begin + 20);
            }
            return true;
        });
    // The top-level boxes after the movie atom: each 'moof' read whole, the rest passed over.
    // A file cut off before its end gives the fragments up to the one its end cuts into; what
    // a fragment lists beyond the end stays listed, as the tables of a cut file list it.
    const uint64_t fileSize = file.GetFileSize();
    std::map<uint32_t, uint64_t> durations;
    // One budget for the whole file, counted down by readFragment. Without it, many small runs
    // without rows could together claim far more samples than the file can hold.
    uint64_t budget = std::min(kFragmentSamples, fileSize + kCutFragmentSamples);
    FileBuffer header, box;
    // The test for at least 8 bytes guards the subtraction. The start is the end of the movie
    // atom, so fragments in front of it are not looked at.
    for (uint64_t at = from; fileSize >= 8 && at <= fileSize - 8;) {
        if (file.Read(header, at, 8) != FileReader::ERROR_OKAY)
            break;
        uint64_t atomSize = be32(header.GetData());
        const uint32_t type = be32(header.GetData() + 4);
        if (atomSize == 1) {
            if (at > fileSize - 16 || file.Read(header, at + 8, 8) != FileReader::ERROR_OKAY)
                break;
            atomSize = uint64_t(be32(header.GetData())) << 32 | be32(header.GetData() + 4);
            if (atomSize < 16)
                break;
        } else if (atomSize < 8) {
            break; // to the end of the file (size 0), or damaged
        }
        if (type == fourCC('m', 'o', 'o', 'f')) {
            // A fragment is read only when it is whole in the file, and its size is limited before
            // memory is made for it.
            if (atomSize > fileSize - at || atomSize > MaxFragmentSize)
                break;
            if (file.Read(box, at, atomSize) != FileReader::ERROR_OKAY)
                break;
            // readFragment wants the payload without its header, but also the file position of the
            // header, from which data offsets count.
            const uint64_t headerSize = be32(box.GetData()) == 1 ? 16 : 8;
            if (!readFragment(movie, trex, box.GetData() + headerSize, atomSize - headerSize, at, &durations, &budget))
                break;
        }
        // A last 'mdat' cut off by the end of the file stops here, after the 'moof' in front of it
        // has been read, so its samples are already listed. GetVideoSampleCountInFile sorts out
        // which of them are really there.
        if (atomSize > fileSize - at)
            break;
        at += atomSize;
    }
    // The media durations the movie atom leaves at 0 are those of the fragments' samples.
    for (TrackAtom& track : movie.GetTracks()) {
        // The duration is only ever raised: a listed 0 with 90000 units in the fragments becomes
        // 90000, while a listed 120000 stays. Tracks without fragment samples are not in the map
        // and keep their value.
        const auto found = durations.find(track.GetTrackID());
        uint64_t listed = 0;
        if (found != durations.end() && track.GetMediaDuration(&listed) == MovAtom::ERROR_OKAY
            && listed < found->second)
            track.SetMediaDuration(found->second);
    }
}

// The queries of the video section work on the first 'vide' track only. The pointer goes into the
// track list of movie, so it must not be kept over another Open.
const TrackAtom* MovFileReader::video() const
{
    const int32_t i = movie.FindTrack(VIDE, 0);
    return i < 0 ? nullptr : &movie.GetTracks()[size_t(i)];
}

// The counterpart of video() for sound, where n picks one of several tracks. Null when FindTrack
// finds none.
const TrackAtom* MovFileReader::sound(uint32_t n) const
{
    const int32_t i = movie.FindTrack(SOUN, n);
    return i < 0 ? nullptr : &movie.GetTracks()[size_t(i)];
}

// ---------------------------------------------------------------------------------------------
// Movie level

uint32_t MovFileReader::GetCreationTime(uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    // Times are held in 64 bits, but the result keeps only the low 32.
    uint64_t t = 0;
    const MovAtom::Error e = movie.GetCreationTime(&t);
    *out = uint32_t(t);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetModificationTime(uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    uint64_t t = 0;
    const MovAtom::Error e = movie.GetModificationTime(&t);
    *out = uint32_t(t);
    return e ? atomError(e) : 0;
}

// out must have room for 256 bytes, which are cleared first so that a failed query leaves an empty
// string. The two overloads below bring such an array of their own and set their result only on
// success.
uint32_t MovFileReader::GetTrackHandlerName(uint32_t index, char* out) const
{
    if (!out)
        return INVALID_ARG;
    std::memset(out, 0, 256);
    const MovAtom::Error e = movie.GetTrackHandlerName(index, out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetTrackHandlerName(uint32_t index, std::string& out) const
{
    char text[256];
    const uint32_t e = GetTrackHandlerName(index, text);
    if (e == 0)
        out = text;
    return e;
}

uint32_t MovFileReader::GetTrackHandlerName(uint32_t index, QString& out) const
{
    char text[256];
    const uint32_t e = GetTrackHandlerName(index, text);
    if (e == 0)
        out = QString::fromUtf8(text);
    return e;
}

// Works in two calls: with a null destination it gives the size alone, and then with a buffer of
// that size the bytes. A movie without a 'meta' child is an error, and outSize is 0 after any
// failure.
uint32_t MovFileReader::GetMovieMetaAtomData(void* destination, uint64_t capacity, uint64_t* outSize) const
{
    // A null destination is a size query, which needs somewhere to put the size.
    if (!destination && !outSize)
        return INVALID_ARG;
    if (outSize)
        *outSize = 0;
    const auto& others = movie.GetOtherChildren();
    const auto meta = others.find(fourCC('m', 'e', 't', 'a'));
    if (meta == others.end())
        return atomError(MovAtom::ERROR_INVALID_ARG);
    uint64_t size = 0;
    const MovAtom::Error e = meta->second.GetData(static_cast<uint8_t*>(destination), destination ? capacity : 0, &size);
    if (outSize)
        *outSize = e ? 0 : size;
    return e ? atomError(e) : 0;
}

// The caller gets its own object assigned from the movie's, not a pointer to it. Missing user data
// is an error here, whereas the byte queries such as GetLens return 0 for it.
uint32_t MovFileReader::GetUserData(UserDataAtom* target) const
{
    if (!target)
        return INVALID_ARG;
    if (!movie.GetUserData())
        return atomError(MovAtom::ERROR_ATOM_NOT_FOUND);
    *target = *movie.GetUserData();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Video track

#define VIDEO_QUERY(call)                                                                            \
    const TrackAtom* t = video();                                                                    \
    if (!t)                                                                                          \
        return missing();                                                                            \
    const MovAtom::Error e = t->call;                                                                \
    return e ? atomError(e) : 0

uint32_t MovFileReader::GetVideoSampleCount(uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    // The macro ends the method: it looks up the video track, makes the call on it and returns. It
    // has to be the last statement, and since it declares t and e, those names must still be free.
    VIDEO_QUERY(GetSampleCount(out));
}

// Counts the samples that can be shown without a gap from a file that may be cut off. Take four
// samples with composition times 0, 300, 100 and 200 of which only the first two are in the file:
// the earliest missing time is 100, so only the one at 0 counts and the result is 1, not 2.
uint32_t MovFileReader::GetVideoSampleCountInFile(uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = video();
    if (!t)
        return missing();
    const SampleTableAtom* table =
        t->GetMedia().GetMediaInformation() ? t->GetMedia().GetMediaInformation()->GetSampleTable() : nullptr;
    uint32_t count = 0;
    if (!table || table->GetSampleCount(&count) != MovAtom::ERROR_OKAY)
        return missing();
    // The samples whose data lie whole inside the file, and the earliest composition time of
    // those it lacks: a sample decoded ahead of pictures shown before it (a reordered P frame)
    // does not stand in for them.
    const uint64_t fileSize = file.GetFileSize();
    std::vector<uint64_t> shown;
    // The largest value stands for nothing missing, so in a complete file the final count takes in
    // the samples of the whole track.
    uint64_t firstMissing = std::numeric_limits<uint64_t>::max();
    for (uint32_t n = 0; n < count; ++n) {
        uint64_t offset = 0, time = 0;
        uint32_t size = 0;
        if (table->GetSampleLocation(n, &offset, &size) != MovAtom::ERROR_OKAY
            || table->GetCompositionTime(n, &time) != MovAtom::ERROR_OKAY)
            return atomError(MovAtom::ERROR_MALFORMED_ATOM);
        // The first test makes the subtraction in the second one valid. A sample that ends exactly
        // at the end of the file is still whole.
        if (offset <= fileSize && size <= fileSize - offset)
            shown.push_back(time);
        else
            firstMissing = std::min(firstMissing, time);
    }
    *out = uint32_t(std::count_if(shown.begin(), shown.end(), [firstMissing](uint64_t t) { return t < firstMissing; }));
    return 0;
}

// In milliseconds: 90000 units at a time scale of 30000 are 3 seconds and give 3000. With a time
// scale of 0 nothing can be converted, and the raw media duration comes back as a success.
uint32_t MovFileReader::GetVideoDuration(uint64_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = video();
    if (!t)
        return missing();
    uint64_t duration = 0;
    uint32_t scale = 0;
    if (const MovAtom::Error e = t->GetMediaDuration(&duration))
        return atomError(e);
    if (const MovAtom::Error e = t->GetMediaTimeScale(&scale))
        return atomError(e);
    if (scale == 0) {
        *out = duration;
        return 0;
    }
    // Milliseconds past 64 bits come only from a damaged header.
    if (!wholeTimeToUint64(double(duration) / double(scale) * 1000.0, out))
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    return 0;
}

uint32_t MovFileReader::GetVideoFrameTiming(uint32_t* duration, uint32_t* timeScale) const
{
    if (!duration || !timeScale)
        return INVALID_ARG;
    *duration = 0;
    *timeScale = 0;
    VIDEO_QUERY(GetSampleTiming(duration, timeScale));
}

// Frames per second, rounded to three decimals: a scale of 30000 and a duration of 1001 give
// 29.97002..., returned as 29.97, and 24000 with 1001 gives 23.976. It rests on the single frame
// timing of GetVideoFrameTiming, so ask IsConstantFrameRate whether that holds for the whole
// track. out is not touched when it fails.
uint32_t MovFileReader::GetVideoFrameRate(double* out) const
{
    if (!out)
        return INVALID_ARG;
    uint32_t duration = 0, scale = 0;
    if (const uint32_t e = GetVideoFrameTiming(&duration, &scale))
        return e;
    if (duration == 0 || scale == 0)
        return MOV_LAYER_FILE_READER;
    *out = std::round(double(scale) / double(duration) * 1000.0) / 1000.0;
    return 0;
}

// A missing track or an unreadable table counts as constant: the error is reported, but the answer
// is true.
bool MovFileReader::IsConstantFrameRate() const
{
    const TrackAtom* t = video();
    if (!t) {
        missing();
        return true;
    }
    uint32_t smallest = 0, largest = 0;
    if (const MovAtom::Error e = t->GetSampleDeltaRange(&smallest, &largest)) {
        atomError(e);
        return true;
    }
    // Durations one unit apart still count as constant, because rounding to the time scale causes
    // that: 24 frames per second at a scale of 1000 alternate between 41 and 42. Durations of 33
    // and 35 are already variable.
    return largest - smallest < 2;
}

uint32_t MovFileReader::GetVideoCodec(uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    VIDEO_QUERY(GetDataFormat(out));
}

uint32_t MovFileReader::GetVideoVendor(uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    VIDEO_QUERY(GetVideoVendor(out));
}

uint32_t MovFileReader::GetVideoDimensions(uint32_t* width, uint32_t* height) const
{
    if (!width || !height)
        return INVALID_ARG;
    *width = *height = 0;
    VIDEO_QUERY(GetVideoDimensions(width, height));
}

uint32_t MovFileReader::GetVideoDepth(uint16_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    VIDEO_QUERY(GetVideoDepth(out));
}

uint32_t MovFileReader::GetVideoPixelAspect(int32_t* horizontal, int32_t* vertical) const
{
    if (!horizontal || !vertical)
        return INVALID_ARG;
    *horizontal = *vertical = 0;
    VIDEO_QUERY(GetPixelAspect(horizontal, vertical));
}

// A movie without a video track is no error here: the result is 0 and out keeps what the caller
// had in it.
uint32_t MovFileReader::GetVideoHandlerName(std::string& out) const
{
    const TrackAtom* t = video();
    if (!t)
        return 0;
    char text[256] = {};
    if (const MovAtom::Error e = t->GetHandlerName(text))
        return atomError(e);
    out = text;
    return 0;
}

// All five outputs are required, and they are cleared before the lookup, so a failure does not
// leave values of an earlier call in them.
uint32_t MovFileReader::GetVideoSampleInfo(uint32_t n, uint64_t* offset, uint32_t* size, uint64_t* compositionTime,
                                           uint64_t* decodeTime, bool* sync) const
{
    if (!offset || !size || !compositionTime || !decodeTime || !sync)
        return INVALID_ARG;
    *offset = *compositionTime = *decodeTime = 0;
    *size = 0;
    *sync = false;
    const MovAtom::Error e = movie.GetVideoSampleInfoEx(n, offset, size, compositionTime, decodeTime, sync);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetVideoSampleSize(uint32_t n, uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    VIDEO_QUERY(GetSampleSize(n, out));
}

// In microseconds: a composition time of 3003 at a scale of 30000 is 0.1001 seconds and gives
// 100100. GetVideoDecodeTime converts the decode time in the same way.
uint32_t MovFileReader::GetVideoCompositionTime(uint32_t n, uint64_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = video();
    if (!t)
        return missing();
    uint32_t scale = 0;
    if (const MovAtom::Error e = t->GetCompositionTime(n, out))
        return atomError(e);
    if (const MovAtom::Error e = t->GetMediaTimeScale(&scale))
        return atomError(e);
    return toMicroseconds(*out, scale, out);
}

uint32_t MovFileReader::GetVideoDecodeTime(uint32_t n, uint64_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = video();
    if (!t)
        return missing();
    uint32_t scale = 0;
    if (const MovAtom::Error e = t->GetDecodeTime(n, out))
        return atomError(e);
    if (const MovAtom::Error e = t->GetMediaTimeScale(&scale))
        return atomError(e);
    return toMicroseconds(*out, scale, out);
}

// Without a video track the answer is true with result 0. With one, GetVideoSampleInfo clears the
// flag before its lookup, so a bad sample number gives false together with the error.
uint32_t MovFileReader::IsVideoSyncSample(uint32_t n, bool* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = true;
    if (!video())
        return 0;
    uint64_t offset = 0, ct = 0, dt = 0;
    uint32_t size = 0;
    return GetVideoSampleInfo(n, &offset, &size, &ct, &dt, out);
}

uint32_t MovFileReader::GetVideoSampleAtTime(uint64_t mediaTime, uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    VIDEO_QUERY(GetSampleAtTime(mediaTime, out));
}

// In microseconds, taken from the track's edit. GetSoundStartTime and GetMetadataStartTime return
// media units instead, so the values must not be compared directly.
uint32_t MovFileReader::GetVideoStartTime(uint64_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = video();
    if (!t)
        return missing();
    int64_t mediaTime = 0;
    uint32_t scale = 0;
    // No edit, or a negative media time, which the format uses for an empty edit, means a start at
    // 0 and is no error.
    if (t->GetEditMediaTime(&mediaTime) != MovAtom::ERROR_OKAY || mediaTime < 0)
        return 0;
    if (const MovAtom::Error e = t->GetMediaTimeScale(&scale))
        return atomError(e);
    return toMicroseconds(uint64_t(mediaTime), scale, out);
}

uint32_t MovFileReader::GetVideoAVCC(AVCCAtom* target) const
{
    if (!target)
        return INVALID_ARG;
    const TrackAtom* t = video();
    // A missing track is reported as a malformed atom here, not through missing(). GetVideoHVCC,
    // GetVideoProjectionType and GetVideoProjectionPose do the same.
    if (!t)
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    const MovAtom::Error e = t->GetVideoAVCC(target);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetVideoHVCC(HVCCAtom* target) const
{
    if (!target)
        return INVALID_ARG;
    const TrackAtom* t = video();
    if (!t)
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    const MovAtom::Error e = t->GetVideoHVCC(target);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetVideoStereoMode(int32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    VIDEO_QUERY(GetStereoMode(out));
}

uint32_t MovFileReader::GetVideoProjectionType(int32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = video();
    if (!t)
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    const MovAtom::Error e = t->GetProjectionType(out);
    return e ? atomError(e) : 0;
}

// Without a video track this returns 0 and does not touch *out, so the caller should pass an empty
// container. The same holds for the composition offset, dependency and time-to-sample queries that
// follow.
uint32_t MovFileReader::GetVideoSyncSamples(std::set<uint32_t>* out) const
{
    if (!out)
        return INVALID_ARG;
    const TrackAtom* t = video();
    if (!t)
        return 0;
    const MovAtom::Error e = t->GetSyncSamples(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetVideoCompositionOffsets(TrackAtom::CompositionOffsetRows* out) const
{
    if (!out)
        return INVALID_ARG;
    const TrackAtom* t = video();
    if (!t)
        return 0;
    const MovAtom::Error e = t->GetCompositionOffsets(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetVideoSampleDependencies(std::vector<uint8_t>* out) const
{
    if (!out)
        return INVALID_ARG;
    const TrackAtom* t = video();
    if (!t)
        return 0;
    const MovAtom::Error e = t->GetSampleDependencies(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetVideoTimeToSampleTable(TrackAtom::TimeToSampleRows* out) const
{
    if (!out)
        return INVALID_ARG;
    const TrackAtom* t = video();
    if (!t)
        return 0;
    const MovAtom::Error e = t->GetTimeToSampleTable(out);
    return e ? atomError(e) : 0;
}

// out must hold 32 bytes. A name that fills all of them has no ending zero, which is why the
// std::string overload passes an array of 33.
uint32_t MovFileReader::GetVideoCompressorName(char out[32]) const
{
    if (!out)
        return INVALID_ARG;
    std::memset(out, 0, 32);
    VIDEO_QUERY(GetVideoCompressorName(out));
}

// Translates the color codes of the file into a smaller numbering of its own. The file values 1,
// 1, 1 and 0 come out as 3, 3, 2 and 0. Codes without a counterpart give 0, the same as the
// cleared outputs, so a 0 with a successful result means a value that is not represented.
uint32_t MovFileReader::GetVideoColorInfo(uint8_t* primaries, uint8_t* transfer, uint8_t* matrix, uint8_t* fullRange) const
{
    if (!primaries || !transfer || !matrix || !fullRange)
        return INVALID_ARG;
    *primaries = *transfer = *matrix = *fullRange = 0;
    const TrackAtom* t = video();
    if (!t)
        return missing();
    uint16_t a = 0, b = 0, c = 0, d = 0;
    if (const MovAtom::Error e = t->GetColorParameters(&a, &b, &c, &d))
        return atomError(e);
    *primaries = a == 1 ? 3 : a == 5 ? 2 : a == 6 ? 1 : 0;
    *transfer = b == 1 ? 3 : 0;
    *matrix = c == 1 ? 2 : c == 6 ? 1 : 0;
    *fullRange = d == 1 ? 1 : 0;
    return 0;
}

// Needs a destination, so unlike GetMovieMetaAtomData it cannot be called for the size alone.
uint32_t MovFileReader::GetVideoExtensionAtom(uint32_t type, void* destination, uint64_t capacity, uint64_t* outSize) const
{
    if (!destination)
        return INVALID_ARG;
    VIDEO_QUERY(GetVideoExtensionAtom(type, destination, capacity, outSize));
}

uint32_t MovFileReader::GetVideoMatrix(uint32_t out[9]) const
{
    if (!out)
        return INVALID_ARG;
    VIDEO_QUERY(GetTrackMatrix(out));
}

uint32_t MovFileReader::GetVideoCompressorName(std::string& out) const
{
    char text[33] = {};
    const uint32_t e = GetVideoCompressorName(text);
    if (e == 0)
        out = text;
    return e;
}

// The track gives the position inside the movie atom and movieOffset is added to get the position
// in the file: 200 in a movie atom at 1032 gives 1232.
uint32_t MovFileReader::GetVideoMatrixFileOffset(uint64_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = video();
    if (!t)
        return missing();
    uint64_t inMovie = 0;
    if (const MovAtom::Error e = t->GetTrackHeaderValue(&inMovie))
        return atomError(e);
    *out = inMovie + movieOffset;
    return 0;
}

uint32_t MovFileReader::GetVideoProjectionPose(float* yaw, float* pitch, float* roll) const
{
    const TrackAtom* t = video();
    if (!t)
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    const MovAtom::Error e = t->GetProjectionPose(yaw, pitch, roll);
    return e ? atomError(e) : 0;
}

#undef VIDEO_QUERY

// ---------------------------------------------------------------------------------------------
// Sound tracks

#define SOUND_TRACK(n)                                                                               \
    const TrackAtom* t = sound(n);                                                                   \
    if (!t)                                                                                          \
    return atomError(MovAtom::ERROR_INVALID_ARG)

uint32_t MovFileReader::GetSoundHandlerName(uint32_t n, std::string& out) const
{
    const TrackAtom* t = sound(n);
    if (!t)
        return 0;
    char text[256] = {};
    if (const MovAtom::Error e = t->GetHandlerName(text))
        return atomError(e);
    out = text;
    return 0;
}

// Each output may be null when it is not wanted; the others are cleared before the track is looked
// up. A failure part way leaves the values already found in place.
uint32_t MovFileReader::GetSoundChannels(uint32_t n, uint32_t* channels, uint32_t* sampleRate, uint32_t* format) const
{
    for (uint32_t* p : {channels, sampleRate, format})
        if (p)
            *p = 0;
    // Declares t and returns from the method when there is no such sound track, with an invalid
    // argument as the error, since n is what was wrong. The macro leaves out its last semicolon,
    // so it has to be written here.
    SOUND_TRACK(n);
    if (channels) {
        int32_t c = 0;
        if (const MovAtom::Error e = t->GetSoundChannelCount(&c))
            return atomError(e);
        *channels = uint32_t(c);
    }
    if (sampleRate) {
        // The movie holds the rate as a floating-point number; the conversion cuts off the
        // fraction, so 22254.5 gives 22254.
        double rate = 0;
        if (const MovAtom::Error e = movie.GetSoundSampleRate(n, &rate))
            return atomError(e);
        *sampleRate = uint32_t(rate);
    }
    if (format)
        if (const MovAtom::Error e = t->GetDataFormat(format))
            return atomError(e);
    return 0;
}

uint32_t MovFileReader::GetSoundSampleRate(uint32_t n, uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    double rate = 0;
    // No SOUND_TRACK here: the movie looks up track n itself, and its error is the one returned.
    if (const MovAtom::Error e = movie.GetSoundSampleRate(n, &rate))
        return atomError(e);
    *out = uint32_t(rate);
    return 0;
}

uint32_t MovFileReader::GetSoundFormat(uint32_t n, uint32_t* format, int16_t* compressionId) const
{
    if (format)
        *format = 0;
    if (compressionId)
        *compressionId = 0;
    SOUND_TRACK(n);
    if (format)
        if (const MovAtom::Error e = t->GetDataFormat(format))
            return atomError(e);
    if (compressionId)
        if (const MovAtom::Error e = t->GetSoundCompressionId(compressionId))
            return atomError(e);
    return 0;
}

uint32_t MovFileReader::GetSoundSampleCount(uint32_t n, uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    SOUND_TRACK(n);
    const MovAtom::Error e = t->GetSampleCount(out);
    return e ? atomError(e) : 0;
}

// In the track's media units, while GetVideoDuration gives milliseconds.
uint32_t MovFileReader::GetSoundDuration(uint32_t n, uint64_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    SOUND_TRACK(n);
    const MovAtom::Error e = t->GetMediaDuration(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetSoundChunkInfo(uint32_t n, uint32_t chunk, uint64_t* offset, uint32_t* size) const
{
    if (!offset || !size)
        return INVALID_ARG;
    *offset = 0;
    *size = 0;
    SOUND_TRACK(n);
    const MovAtom::Error e = t->GetSoundChunkInfo(chunk, offset, size);
    return e ? atomError(e) : 0;
}

// Each use defines a whole method that checks and clears its output and forwards to one query of
// the track. The type given must be the one the query writes, because the output pointer is passed
// straight through. The queries below with two names differ from the track's method only in that
// name.
#define SOUND_VALUE(name, type, call)                                                                \
    uint32_t MovFileReader::name(uint32_t n, type* out) const                                        \
    {                                                                                                \
        if (!out)                                                                                    \
            return INVALID_ARG;                                                                      \
        *out = 0;                                                                                    \
        SOUND_TRACK(n);                                                                              \
        const MovAtom::Error e = t->call(out);                                                       \
        return e ? atomError(e) : 0;                                                                 \
    }

SOUND_VALUE(GetSoundChannelCount, int32_t, GetSoundChannelCount)
SOUND_VALUE(GetSoundBytesPerSample, int32_t, GetSoundBytesPerSample)
SOUND_VALUE(GetSoundBitsPerSample, int16_t, GetSoundBitsPerSample)
SOUND_VALUE(GetSoundBytesPerFrame, uint32_t, GetSoundBytesPerFrame)
SOUND_VALUE(GetSoundSampleDuration, uint32_t, GetConstantSampleDuration)
SOUND_VALUE(HasSoundSpatialAudio, int32_t, HasSpatialAudio)

#undef SOUND_VALUE

uint32_t MovFileReader::GetSoundStartTime(uint32_t n, uint64_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    SOUND_TRACK(n);
    // Media units, not microseconds. No readable edit or a time of 0 or below leaves the start at
    // 0 and is no error.
    int64_t mediaTime = 0;
    if (t->GetEditMediaTime(&mediaTime) == MovAtom::ERROR_OKAY && mediaTime > 0)
        *out = uint64_t(mediaTime);
    return 0;
}

uint32_t MovFileReader::GetSoundSpatialAudio(uint32_t n, int32_t* first, int32_t* second) const
{
    if (!first || !second)
        return INVALID_ARG;
    *first = *second = 0;
    SOUND_TRACK(n);
    const MovAtom::Error e = t->GetSpatialAudio(first, second);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetSoundDecoderConfig(uint32_t n, std::vector<uint8_t>* out) const
{
    if (!out)
        return INVALID_ARG;
    out->clear();
    SOUND_TRACK(n);
    const MovAtom::Error e = t->GetSoundDecoderConfig(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetSoundChannelLayout(uint32_t n, std::vector<uint8_t>* out) const
{
    if (!out)
        return INVALID_ARG;
    out->clear();
    SOUND_TRACK(n);
    // Two calls: the first has no destination and gives the size, the second fetches the bytes. A
    // track without a 'chan' atom is normal and gives 0 with an empty vector. A size above 65536
    // bytes is treated in the same way, so a damaged size does not make a large allocation.
    uint64_t size = 0;
    if (t->GetSoundExtensionAtom(fourCC('c', 'h', 'a', 'n'), nullptr, 0, &size) != MovAtom::ERROR_OKAY || size == 0
        || size > (1 << 16))
        return 0;
    out->resize(size_t(size));
    // The second call has to deliver exactly the size of the first. Otherwise the vector is
    // emptied, so callers get a whole payload or none.
    if (t->GetSoundExtensionAtom(fourCC('c', 'h', 'a', 'n'), out->data(), out->size(), &size) != MovAtom::ERROR_OKAY
        || size != out->size())
        out->clear();
    return 0;
}

uint32_t MovFileReader::GetSoundChannelMask(uint32_t n, uint64_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    // An empty layout is passed on too, so ChannelLayoutMask has to accept 0 bytes with a pointer
    // that may be null.
    std::vector<uint8_t> payload;
    if (const uint32_t e = GetSoundChannelLayout(n, &payload))
        return e;
    *out = ChannelLayoutMask(payload.data(), payload.size());
    return 0;
}

uint32_t MovFileReader::GetSoundDescriptionValues(uint32_t n, SoundDescriptionValues* values) const
{
    if (!values)
        return INVALID_ARG;
    SOUND_TRACK(n);
    const MovAtom::Error e = t->GetSoundDescriptionValues(values);
    return e ? atomError(e) : 0;
}

// Takes no track number and looks at sound track 0 only.
uint32_t MovFileReader::GetSoundExtensionAtom(uint32_t type, void* destination, uint64_t capacity, uint64_t* outSize) const
{
    if (!destination)
        return INVALID_ARG;
    SOUND_TRACK(0);
    const MovAtom::Error e = t->GetSoundExtensionAtom(type, destination, capacity, outSize);
    return e ? atomError(e) : 0;
}

#undef SOUND_TRACK

// ---------------------------------------------------------------------------------------------
// Text and metadata tracks

const TrackAtom* MovFileReader::nth(uint32_t mediaType, uint32_t n) const
{
    // What video() and sound() do for their types, for any media type; null when there is no track
    // n of it.
    const int32_t i = movie.FindTrack(mediaType, n);
    return i < 0 ? nullptr : &movie.GetTracks()[size_t(i)];
}

uint32_t MovFileReader::GetTextHandlerName(uint32_t n, std::string& out) const
{
    const TrackAtom* t = nth(fourCC('t', 'e', 'x', 't'), n);
    // A missing text track is an error here, while the video, sound and time code versions of this
    // query return 0 for it.
    if (!t)
        return missing();
    char text[256] = {};
    if (const MovAtom::Error e = t->GetHandlerName(text))
        return atomError(e);
    out = text;
    return 0;
}

uint32_t MovFileReader::GetTextTiming(uint32_t n, uint32_t* duration, uint32_t* timeScale) const
{
    if (!duration || !timeScale)
        return INVALID_ARG;
    *duration = *timeScale = 0;
    const TrackAtom* t = nth(fourCC('t', 'e', 'x', 't'), n);
    if (!t)
        return missing();
    const MovAtom::Error e = t->GetSampleTiming(duration, timeScale);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetTextSampleCount(uint32_t n, uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = nth(fourCC('t', 'e', 'x', 't'), n);
    if (!t)
        return missing();
    const MovAtom::Error e = t->GetSampleCount(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetMetadataSampleCount(uint32_t n, uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    // This 'meta' is the media type of a track, not the 'meta' child of the movie that
    // GetMovieMetaAtomData returns.
    const TrackAtom* t = nth(fourCC('m', 'e', 't', 'a'), n);
    if (!t)
        return missing();
    const MovAtom::Error e = t->GetSampleCount(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetMetadataTiming(uint32_t n, uint32_t* duration, uint32_t* timeScale) const
{
    if (!duration || !timeScale)
        return INVALID_ARG;
    *duration = *timeScale = 0;
    const TrackAtom* t = nth(fourCC('m', 'e', 't', 'a'), n);
    if (!t)
        return missing();
    const MovAtom::Error e = t->GetSampleTiming(duration, timeScale);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetMetadataStartTime(uint32_t n, uint64_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = nth(fourCC('m', 'e', 't', 'a'), n);
    if (!t)
        return missing();
    // As for sound, the result is in media units, and 0 without a usable edit.
    int64_t mediaTime = 0;
    if (t->GetEditMediaTime(&mediaTime) == MovAtom::ERROR_OKAY && mediaTime > 0)
        *out = uint64_t(mediaTime);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Timecode

uint32_t MovFileReader::GetTimeCodeHandlerName(std::string& out) const
{
    const TrackAtom* t = nth(fourCC('t', 'm', 'c', 'd'), 0);
    if (!t)
        return 0;
    char text[256] = {};
    if (const MovAtom::Error e = t->GetHandlerName(text))
        return atomError(e);
    out = text;
    return 0;
}

uint32_t MovFileReader::GetTimeCodeFrameCount(uint8_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = movie.GetTimeCodeTrack();
    if (!t)
        return missing();
    const MovAtom::Error e = t->GetTimeCodeFrameCount(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetTimeCodeTimeScale(int32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = movie.GetTimeCodeTrack();
    if (!t)
        return missing();
    const MovAtom::Error e = t->GetTimeCodeTimeScale(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetTimeCodeFrameDuration(int32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const TrackAtom* t = movie.GetTimeCodeTrack();
    if (!t)
        return missing();
    const MovAtom::Error e = t->GetTimeCodeFrameDuration(out);
    return e ? atomError(e) : 0;
}

// Builds the label of the first frame in three steps: the description gives the counting rate, the
// first sample gives the frame number, and both together with the drop-frame flag make the label.
// Reads from the file, so the reader must still be open.
uint32_t MovFileReader::ReadStartTimeCode(StartTimeCode* record)
{
    if (!record)
        return INVALID_ARG;
    *record = StartTimeCode();
    const TrackAtom* t = movie.GetTimeCodeTrack();
    if (!t)
        return missing();
    int32_t scale = 0, frameDuration = 0;
    uint8_t frameCount = 0;
    char name[1024] = {};
    // One byte less than the array is offered, so the zero at its end survives a name of full
    // length.
    if (const MovAtom::Error e = t->GetTimeCodeDescription(&scale, &frameDuration, &frameCount, name, sizeof name - 1))
        return atomError(e);
    // Frames are counted at the rounded rate, which must be a whole number of 1 to 255 frames per
    // second: a frame duration or time scale of 0 or below, or a rate outside that range, makes
    // the time code unreadable.
    if (frameDuration <= 0 || scale <= 0)
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    // Rounds to the nearest whole rate: 30000 / 1001 is 29.97, plus 0.5 is 30.47, cut to 30. In
    // the same way 24000 / 1001 gives 24. A rate of 0.5 just passes as 1, and 255.5 is refused
    // because it would become 256.
    const double rounded = double(scale) / double(frameDuration) + 0.5;
    if (!(rounded >= 1.0 && rounded < 256.0))
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    const uint32_t F = uint32_t(rounded);
    uint64_t chunkOffset = 0, inChunk = 0;
    uint32_t chunkSize = 0, sampleSize = 0;
    if (const MovAtom::Error e = t->GetFirstSampleInfo(&chunkOffset, &chunkSize, &inChunk, &sampleSize))
        return atomError(e);
    SampleBuffer buffer;
    // The sample's place is that of its chunk plus the bytes in front of it within the chunk.
    if (const uint32_t e = read(buffer, chunkOffset + inChunk, sampleSize))
        return e;
    // The sample's first four bytes are the frame number, big-endian.
    uint8_t bytes[4];
    if (const GenericBuffer::Error e = buffer.Read(bytes, 4))
        return reportMovError(MOV_LAYER_BUFFER, e);
    // A drop-frame count (the description's flag, at 30 or 60 frames per second and their
    // multiples) skips 2 or 4 frame numbers at the start of every minute but each tenth.
    uint32_t flags = 0;
    const MediaInformationAtom* information = t->GetMedia().GetMediaInformation();
    const SampleTableAtom* table = information ? information->GetSampleTable() : nullptr;
    // The flag alone is not enough: dropFrameLabels must also know the rate, or a stray flag on 24
    // frames per second would skip numbers. By the drop-frame rule, frame 1800 at 30 per second
    // reads 00:01:00;02 and not 00:01:00:00.
    const bool drop = table && table->GetSampleDescriptionAtom().GetTimeCodeFlags(&flags) == MovAtom::ERROR_OKAY &&
                      (flags & 1) != 0 && dropFrameLabels(F) != 0;
    setTimeCodeLabel(*record, be32(bytes), F, drop);
    record->framesPerSecond = int32_t(F);
    // Kept, so that a copied time code is written with the same counting.
    record->value = drop ? 1 : 0;
    record->name = QString::fromUtf8(name);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Camera-maker user data

uint32_t MovFileReader::IsVexanFile(bool* out) const
{
    // Three tests in turn, each of which can settle the answer: the handler name of the first
    // track, a firmware version in the user data, and the encoding-tool text in its 'meta' atom. A
    // test that finds nothing or meets damaged data is no error; the result is 0 and *out stays
    // false.
    if (!out)
        return INVALID_ARG;
    *out = false;
    // Any file may be probed: a first track without a handler name (as this system's own
    // writer makes them) is not the maker's by its name, and nothing is printed for it.
    char name[256] = {};
    if (movie.GetTrackHandlerName(0, name) == MovAtom::ERROR_OKAY && std::strstr(name, "Vexan")) {
        *out = true;
        return 0;
    }
    const UserDataAtom* user = movie.GetUserData();
    if (!user)
        return 0;
    const char* firmware = nullptr;
    if (user->GetFirmwareVersion(&firmware) == MovAtom::ERROR_OKAY && firmware) {
        *out = true;
        return 0;
    }
    // The iTunes-style encoding-tool item of a kept 'meta' atom.
    uint64_t size = 0;
    if (user->GetUnparsedAtomData(fourCC('m', 'e', 't', 'a'), nullptr, 0, &size) != MovAtom::ERROR_OKAY)
        return 0;
    // The lower bound covers the fixed offsets read below, the upper one limits the allocation.
    if (size < 32 || size > MaxMovieSize)
        return 0;
    std::vector<uint8_t> payload(size);
    uint64_t got = 0;
    if (user->GetUnparsedAtomData(fourCC('m', 'e', 't', 'a'), payload.data(), size, &got) != MovAtom::ERROR_OKAY ||
        got != size)
        return 0;
    const uint8_t* p = payload.data();
    // The payload starts with 4 bytes of version and flags. The handler atom follows, so its type
    // is at 8 and the kind of metadata it declares at 20.
    if (be32(p + 8) != fourCC('h', 'd', 'l', 'r') || be32(p + 20) != fourCC('m', 'd', 'i', 'r'))
        return 0;
    // Searches byte by byte for the list instead of walking the atoms, so whatever lies between
    // the handler and the list does not matter. at stands for the start of the size field, four
    // bytes before the type. The first match decides, since all paths behind it return.
    for (uint64_t at = 28; at + 8 <= size; ++at) {
        if (be32(p + at + 4) != fourCC('i', 'l', 's', 't'))
            continue;
        const uint64_t listSize = be32(p + at);
        if (listSize < 8 || listSize > size - at)
            return 0;
        const int64_t tool = findChild(p, at + 8, at + listSize, fourCC(char(0xA9), 't', 'o', 'o'));
        if (tool < 0)
            return 0;
        // findChild has checked the item against the end of the list, so this end is a valid bound
        // for the search inside it.
        const uint64_t toolEnd = uint64_t(tool) + be32(p + tool);
        const int64_t data = findChild(p, uint64_t(tool) + 8, toolEnd, fourCC('d', 'a', 't', 'a'));
        if (data < 0)
            return 0;
        const uint64_t dataSize = be32(p + data);
        // A 'data' atom has 8 bytes of header, 4 of type and 4 of locale before its value. The
        // minimum of 16 makes the subtraction below valid, and type 1 means UTF-8 text.
        if (dataSize < 16 || be32(p + data + 8) != 1)
            return 0;
        // The whole text has to match, unlike the handler name above, which only has to contain
        // the mark. Its five letters need a 'data' atom of exactly 21 bytes.
        static const char mark[] = "Vexan";
        *out = dataSize - 16 == sizeof mark - 1 && std::memcmp(p + data + 16, mark, sizeof mark - 1) == 0;
        return 0;
    }
    return 0;
}

uint32_t MovFileReader::GetFirmwareVersion(const char** out) const
{
    if (!out)
        return INVALID_ARG;
    *out = nullptr;
    // Without a version the result is still 0, so callers have to test the pointer for null.
    if (const UserDataAtom* user = movie.GetUserData())
        user->GetFirmwareVersion(out);
    return 0;
}

uint32_t MovFileReader::GetCameraID(const uint8_t** data, uint32_t* length) const
{
    return userBytes(movie, &UserDataAtom::GetCameraID, data, length);
}

uint32_t MovFileReader::GetCameraSettingsData(const uint8_t** data, uint32_t* length) const
{
    return userBytes(movie, &UserDataAtom::GetCameraSettingsData, data, length);
}

uint32_t MovFileReader::GetLens(const uint8_t** data, uint32_t* length) const
{
    return userBytes(movie, &UserDataAtom::GetLens, data, length);
}

uint32_t MovFileReader::GetFOV(const uint8_t** data, uint32_t* length) const
{
    return userBytes(movie, &UserDataAtom::GetFOV, data, length);
}

// Returns 0 in every case and does not clear values, so without user data they stay as the caller
// set them. Initialize them before the call.
uint32_t MovFileReader::GetCameraSettings(CameraSettingsValues* values) const
{
    if (const UserDataAtom* user = movie.GetUserData())
        user->GetCameraSettings(values);
    return 0;
}

uint32_t MovFileReader::GetRigInfoValues(RigInfoValues* values) const
{
    if (!values)
        return INVALID_ARG;
    const UserDataAtom* user = movie.GetUserData();
    if (!user)
        return atomError(MovAtom::ERROR_ATOM_NOT_FOUND);
    const MovAtom::Error e = user->GetRigInfo(values);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetShotInfoValues(ShotInfoValues* values) const
{
    if (!values)
        return INVALID_ARG;
    const UserDataAtom* user = movie.GetUserData();
    if (!user)
        return atomError(MovAtom::ERROR_ATOM_NOT_FOUND);
    const MovAtom::Error e = user->GetShotInfo(values);
    return e ? atomError(e) : 0;
}

// Packs the rig values into three words for callers that want a plain identifier; rigSize and
// nodeId may be null. Any failure to read the values, also a damaged atom, is returned as an atom
// not found.
uint32_t MovFileReader::GetRigInfo(uint32_t id[3], uint32_t* rigSize, uint16_t* nodeId) const
{
    if (!id)
        return INVALID_ARG;
    id[0] = id[1] = id[2] = 0;
    if (rigSize)
        *rigSize = 0;
    if (nodeId)
        *nodeId = 0;
    RigInfoValues v;
    const UserDataAtom* user = movie.GetUserData();
    if (!user || user->GetRigInfo(&v) != MovAtom::ERROR_OKAY)
        return atomError(MovAtom::ERROR_ATOM_NOT_FOUND);
    // The 64-bit number is split with its high half first. The third word takes the type in its
    // lowest byte and the three firmware numbers above it: type 2 with 1, 4 and 7 gives
    // 0x07040102.
    id[0] = uint32_t(v.rig_primary_node_esn >> 32);
    id[1] = uint32_t(v.rig_primary_node_esn);
    id[2] = uint32_t(v.rig_type) | uint32_t(v.rig_fw[0]) << 8 | uint32_t(v.rig_fw[1]) << 16 | uint32_t(v.rig_fw[2]) << 24;
    if (rigSize)
        *rigSize = v.rig_size;
    if (nodeId)
        *nodeId = v.node_id;
    return 0;
}

// The same form as GetRigInfo: two words for the 64-bit number, high half first, and the start of
// the capture as the third.
uint32_t MovFileReader::GetShotInfo(uint32_t id[3], uint16_t* chapter) const
{
    if (!id)
        return INVALID_ARG;
    id[0] = id[1] = id[2] = 0;
    if (chapter)
        *chapter = 0;
    ShotInfoValues v;
    const UserDataAtom* user = movie.GetUserData();
    if (!user || user->GetShotInfo(&v) != MovAtom::ERROR_OKAY)
        return atomError(MovAtom::ERROR_ATOM_NOT_FOUND);
    id[0] = uint32_t(v.rig_primary_camera_esn >> 32);
    id[1] = uint32_t(v.rig_primary_camera_esn);
    id[2] = v.capture_start_timstamp;
    if (chapter)
        *chapter = v.chapter_number;
    return 0;
}

uint32_t MovFileReader::GetMarkletTagCount(uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const UserDataAtom* user = movie.GetUserData();
    if (!user)
        return atomError(MovAtom::ERROR_ATOM_NOT_FOUND);
    const MovAtom::Error e = user->GetMarkletTagCount(out);
    return e ? atomError(e) : 0;
}

uint32_t MovFileReader::GetMarkletTag(uint8_t n, uint32_t* out) const
{
    if (!out)
        return INVALID_ARG;
    *out = 0;
    const UserDataAtom* user = movie.GetUserData();
    if (!user)
        return atomError(MovAtom::ERROR_ATOM_NOT_FOUND);
    const MovAtom::Error e = user->GetMarkletTag(n, out);
    return e ? atomError(e) : 0;
}

// ---------------------------------------------------------------------------------------------
// Sample reading

uint32_t MovFileReader::ReadVideoSample(uint32_t n, SampleBuffer& buffer)
{
    uint64_t offset = 0, ct = 0, dt = 0;
    uint32_t size = 0;
    bool sync = false;
    // The table lookup comes first because it gives the place to read. The times and the sync flag
    // are put on the buffer only after a successful read, so after a failure they are not those of
    // sample n.
    if (const uint32_t e = GetVideoSampleInfo(n, &offset, &size, &ct, &dt, &sync))
        return e;
    if (const uint32_t e = read(buffer, offset, size))
        return e;
    buffer.compositionTime = int64_t(ct);
    buffer.decodeTime = int64_t(dt);
    buffer.syncSample = sync;
    return 0;
}

uint32_t MovFileReader::ReadVideoSampleInto(uint32_t n, void* destination, uint64_t capacity, uint64_t* outSize)
{
    if (!destination)
        return INVALID_ARG;
    if (outSize)
        *outSize = 0;
    // The size is checked before any data is read, so a destination that is too small is refused
    // untouched.
    uint32_t size = 0;
    if (const uint32_t e = GetVideoSampleSize(n, &size))
        return e;
    if (size > capacity)
        return atomError(MovAtom::ERROR_INVALID_ARG);
    SampleBuffer buffer;
    if (const uint32_t e = ReadVideoSample(n, buffer))
        return e;
    std::memcpy(destination, buffer.GetData(), size);
    if (outSize)
        *outSize = size;
    return 0;
}

// Finds how much can be read in one piece from sample first on, at most to the end of its chunk.
// With a chunk at 1000 of 4096 bytes, the sample 1024 bytes into it and 4 bytes a sample, 3072
// bytes are left: a request for 1000 samples gives 768, at offset 2024. A success gives at least
// one sample for a count above 0, and the loops of ReadSoundSampleRange depend on that to end.
uint32_t MovFileReader::soundRun(uint32_t n, uint32_t first, uint32_t count, uint64_t* offset, uint32_t* samples,
                                 uint64_t* bytes) const
{
    uint64_t chunkOffset = 0, inChunk = 0;
    uint32_t chunkSize = 0, z = 0;
    if (const MovAtom::Error e = movie.GetSoundSampleInfo(n, first, &chunkOffset, &chunkSize, &inChunk, &z))
        return atomError(e);
    // From the sample on, the sample information gives the rest of its chunk when the entry
    // gives bytes per frame (frames of one size), else the sample alone; less than one sample's
    // bytes there is a damaged table.
    if (z == 0 || inChunk >= chunkSize || chunkSize - inChunk < z)
        return atomError(MovAtom::ERROR_MALFORMED_ATOM);
    *offset = chunkOffset + inChunk;
    *samples = uint32_t(std::min<uint64_t>(count, (chunkSize - inChunk) / z));
    *bytes = uint64_t(*samples) * z;
    return 0;
}

// Reads one run only, so it may deliver fewer samples than asked for. A caller that needs them all
// goes on from first + *outRead, or uses ReadSoundSampleRange.
uint32_t MovFileReader::ReadSoundSamples(uint32_t n, uint32_t first, uint32_t count, uint32_t* outRead, SampleBuffer& buffer)
{
    if (outRead)
        *outRead = 0;
    uint64_t offset = 0, bytes = 0;
    uint32_t samples = 0;
    if (const uint32_t e = soundRun(n, first, count, &offset, &samples, &bytes))
        return e;
    if (const uint32_t e = read(buffer, offset, bytes))
        return e;
    if (outRead)
        *outRead = samples;
    return 0;
}

uint32_t MovFileReader::ReadSoundSampleRange(uint32_t n, uint32_t first, uint32_t count, void* destination,
                                             uint64_t capacity, uint32_t* outDone, uint64_t* outBytes)
{
    if (outDone)
        *outDone = 0;
    if (outBytes)
        *outBytes = 0;
    // The sum is formed in 64 bits, so it cannot wrap, and the limit keeps first + done in the
    // loops below within 32 bits.
    if (!destination || uint64_t(first) + count > 0xFFFFFFFFull)
        return INVALID_ARG;
    // The whole range is sized before anything is read: a range that does not fit is refused
    // with the destination untouched.
    uint64_t total = 0;
    // Adds up the runs without reading them. In the example at soundRun, 1000 samples are a run of
    // 768 and, if the next chunk holds enough, one of 232: 3072 + 928 = 4000 bytes.
    for (uint32_t done = 0; done < count;) {
        uint64_t offset = 0, bytes = 0;
        uint32_t samples = 0;
        if (const uint32_t e = soundRun(n, first + done, count - done, &offset, &samples, &bytes))
            return e;
        total += bytes;
        done += samples;
    }
    if (total > capacity)
        return atomError(MovAtom::ERROR_INVALID_ARG);
    // Each run goes right after the bytes of the samples before it.
    uint8_t* const out = static_cast<uint8_t*>(destination);
    uint64_t placed = 0;
    uint32_t done = 0;
    uint32_t result = 0;
    SampleBuffer buffer;
    while (done < count) {
        uint64_t offset = 0, bytes = 0;
        uint32_t samples = 0;
        // Asks for the same runs as the first pass. A failure here leaves the loop instead of
        // returning, so that the counts below are still set.
        if ((result = soundRun(n, first + done, count - done, &offset, &samples, &bytes)) != 0 ||
            (result = read(buffer, offset, bytes)) != 0)
            break;
        // The buffer must hold exactly the run before it is copied. placed never exceeds capacity,
        // so the subtraction is valid, and the test holds the copy inside the destination whatever
        // the first pass found.
        if (uint64_t(buffer.GetDataSize()) != bytes || bytes > capacity - placed) {
            result = atomError(MovAtom::ERROR_MALFORMED_ATOM);
            break;
        }
        std::memcpy(out + placed, buffer.GetData(), size_t(bytes));
        placed += bytes;
        done += samples;
    }
    // Set after a failure as well: the first outBytes bytes of the destination are then good
    // samples, and outDone tells the caller where it could go on.
    if (outDone)
        *outDone = done;
    if (outBytes)
        *outBytes = placed;
    return result;
}

uint32_t MovFileReader::ReadSoundChunk(uint32_t n, uint32_t chunk, SampleBuffer& buffer)
{
    uint64_t offset = 0;
    uint32_t size = 0;
    if (const uint32_t e = GetSoundChunkInfo(n, chunk, &offset, &size))
        return e;
    return read(buffer, offset, size);
}

// mediaTime goes to the track's lookup as it is, without the conversion to microseconds that the
// time getters make.
uint32_t MovFileReader::ReadVideoSampleAtTime(uint64_t mediaTime, SampleBuffer& buffer)
{
    uint32_t n = 0;
    if (const uint32_t e = GetVideoSampleAtTime(mediaTime, &n))
        return e;
    return ReadVideoSample(n, buffer);
}

uint32_t MovFileReader::ReadTextSample(uint32_t n, uint32_t sample, SampleBuffer& buffer)
{
    uint64_t offset = 0;
    uint32_t size = 0;
    // The movie looks up the track and the sample together, so a wrong number of either comes back
    // as its error.
    if (const MovAtom::Error e = movie.GetTextSampleLocation(n, sample, &offset, &size))
        return atomError(e);
    return read(buffer, offset, size);
}

uint32_t MovFileReader::ReadMetadataSample(uint32_t n, uint32_t sample, SampleBuffer& buffer)
{
    uint64_t offset = 0, time = 0;
    uint32_t size = 0;
    if (const MovAtom::Error e = movie.GetMetadataSampleInfoEx(n, sample, &offset, &size, &time))
        return atomError(e);
    if (const uint32_t e = read(buffer, offset, size))
        return e;
    // The lookup gives a single time, which serves as both composition and decode time, and each
    // metadata sample is marked as a sync sample. As in ReadVideoSample, this happens only after
    // the read has succeeded.
    buffer.compositionTime = buffer.decodeTime = int64_t(time);
    buffer.syncSample = true;
    return 0;
}

} // namespace MovParserLib
} // namespace Vexan
