#pragma once
// Tagging a finished MP4/MOV file with the spherical video V1 box: every video track (a trak
// whose mdia/hdlr names the handler "vide") loses the "uuid" boxes it holds and gains one box
// made of the V1 identifier and the given XML text; the sizes of the track and of the movie
// atom follow, and when the movie atom lies before the media the chunk offsets of every track
// move by the change of its size.
//
// The tagged copy is written to a fresh temporary file in the same folder and renamed over the
// file only when complete; on any failure the file is left as it was.

#include "MovFastStart.h"

#include <QByteArray>
#include <QString>

namespace Vexan {
namespace MovParserLib {

enum class SphericalV1Result {
    Tagged,
    // No video track: nothing to tag, the file is left as it was.
    NoVideoTrack,
    Failed,
};

// The rewrite of path; freeBytes is asked about the file's folder first, and the file must fit
// into what it reports. error receives a short reason on failure.
SphericalV1Result rewriteSphericalV1(const QString& path, const QByteArray& xml, const FreeSpaceQuery& freeBytes,
                                     QString* error = nullptr);

} // namespace MovParserLib
} // namespace Vexan
