#pragma once
// Rewriting a finished MOV/MP4 file with its movie atom first ("fast start"), for players that
// stream the file: [ftyp][moov][the rest], or [moov][the rest] without ftyp, every chunk offset
// of the movie's sample tables shifted by the movie atom's size.
//
// The copy is written to a fresh temporary file in the same folder and renamed over the file
// only when complete; on any failure the file is left byte for byte as it was and the copy is
// removed.

#include <QString>

#include <cstdint>
#include <functional>

namespace Vexan {
namespace MovParserLib {

// Free bytes of the volume holding a folder, -1 when they cannot be told.
using FreeSpaceQuery = std::function<int64_t(const QString& folder)>;

// statvfs of the folder: free blocks x fragment size, -1 on failure.
int64_t movVolumeFreeBytes(const QString& folder);

enum class FastStartResult {
    Rewritten,
    Failed,
    // A chunk-offset atom runs past the movie atom: the file is left as it was.
    TableOverrun,
};

// The rewrite of path; freeBytes is asked about the file's folder first, and the file must fit
// into what it reports once more.
FastStartResult rewriteFastStart(const QString& path, const FreeSpaceQuery& freeBytes);

} // namespace MovParserLib
} // namespace Vexan
