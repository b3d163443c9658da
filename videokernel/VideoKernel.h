#pragma once
// Process-wide services of the video kernel: the default project rules, the rig check of a set
// of input videos and the sensor read-out ratio of the rig's cameras.

#include <QString>
#include <QStringList>

#include <functional>

class PanoVideoDatas;

// The default rules every new video project starts from; null until initVideoKernel.
extern PanoVideoDatas* globalPanoVideoDatas;

// Creates the default rules record with its defaults (once) and keeps the version text.
void initVideoKernel(const QString& version);
// Deletes the default rules record.
void stopVideoKernel();
// The version text of start-up; the library's own version when none was given.
QString videoKernelVersion();

// True when the paths are the six files of one rig recording: every file carries the rig
// records with a rig size of 6 and the rig and shot identities of the first file.
bool inspectInputVideos(const QStringList& paths);

// The rig check reads the maker's records of the files. Until that reader is part of the
// kernel the check is a replaceable function; without one no set of videos is a rig.
using InputVideosInspector = std::function<bool(const QStringList&)>;
void setInputVideosInspector(InputVideosInspector inspector);

// Sensor read-out time as a fraction of the frame time for the rig's cameras at a frame rate
// and frame width; 0 for a width the rig does not record.
double rollingShutterRatio(double fps, int width);
