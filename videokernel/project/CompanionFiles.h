#pragma once
// Frame pictures of the reference panorama and the videos they come from.
//
// The picture of video V for sample i (0 for the single reference frame) is "V.jpg", or
// "V.i.jpg" for a later sample, the video's full path with its extension. A recording in
// chapters has the companion files of its first chapter file ("a.mp4.jpg" beside "a.mp4" for
// "<chaptered>/v/a.mp4;/v/b.mp4</chaptered>"). When the video's
// folder cannot be written (a memory card), the picture goes to one of the process's temporary
// folders under the same file name; the two process-wide redirection maps remember where, in
// both directions, until the program ends. They may be read and filled by any thread at once,
// and an entry, once in, never changes.
//
// The project queries look into a project file before it is opened and list the videos and
// pictures it needs that are missing, so that the user can say where they went.

#include <QString>
#include <QStringList>

#include <functional>

// The file a video's companion files are named after: the first chapter file of a chaptered
// name, else the video itself.
QString companionBaseOf(const QString& videoPath);

// The video with `map` applied to its path: to each chapter path of a chaptered name (the name
// made again of the mapped chapters, in order), else to the whole path.
QString mapVideoPaths(const QString& videoPath, const std::function<QString(const QString&)>& map);

// Whether a file may be written: called with the file itself when it exists, else with the
// folder that would hold it.
using FrameImageWritableTest = std::function<bool(const QString& path)>;

// Replaces the writability test (an empty function restores the file system's answer). The
// test is shared by every thread; set it while no frame picture path is being asked for.
void setFrameImageWritableTest(FrameImageWritableTest test);

// Where the frame picture of the video for the sample is written.
QString frameImageName(const QString& videoPath, int sample);

// The cleaned wanted path when it can be written there, else the same file name in a
// temporary folder (the same one on every later request); the wanted path when no temporary
// folder has room.
QString writableFrameImagePath(const QString& wantedPath);

// The videos a picture may come from, in the order they are to be tried. picturePath is
// cleaned and, for a redirected picture, replaced by its wanted path.
QStringList companionFileCandidates(QString& picturePath);

// The video the picture was taken from; empty when none of its candidates is there.
QString findCompanionFile(const QString& picturePath);

// The video of `videos` whose companion files are those of `file`: `file` itself when listed,
// else the chaptered recording whose first chapter it is; `file` when neither.
QString videoOfCompanionFile(const QString& file, const QStringList& videos);
// The video of `videos` the picture was taken from (findCompanionFile, then
// videoOfCompanionFile); empty when none of its candidates is there.
QString findCompanionVideo(const QString& picturePath, const QStringList& videos);

// The videos of the project file that do not exist (the list is emptied first).
void missingProjectVideos(const QString& projectFile, QStringList& missing);
// The pictures of the project's reference panorama that are missing and cannot be rebuilt from
// an existing video or one of missingVideos (the list is emptied first).
void missingProjectPictures(const QString& projectFile, const QStringList& missingVideos,
                            QStringList& missing);
// Appends the missing videos, then the missing pictures.
void missingProjectFiles(const QString& projectFile, QStringList& missing);
