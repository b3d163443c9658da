#pragma once
// Process-wide services of the video kernel: start-up and shut-down of both kernels with the
// video program's defaults, the default project rules, the rig check of a set of input videos
// and the sensor read-out ratio of the rig's cameras.

#include "decode/RigFileInfo.h"

#include <QString>
#include <QStringList>

struct GroupDatas;
class PanoDatas;
class PanoVideoDatas;

// The default rules every new video project starts from; null until initVideoKernel.
extern PanoVideoDatas* globalPanoVideoDatas;

// Starts the video kernel and the panorama kernel under it. Every call stores the application
// text (product name, a blank, the version) and the version text (four numbers separated by
// points) and registers the video kernel's resources. The first call also starts the panorama
// kernel, publishes the default VideoKernelSettings, creates globalPanoVideoDatas and gives the
// panorama, picture-loading and group records and the detector factory the video defaults.
void initVideoKernel(const QString& application, const QString& version);
// Ends the panorama kernel, then, when started, deletes the video kernel's records.
void stopVideoKernel();
bool videoKernelStarted();
// The version text written into saved projects: the one given at start-up, or the program's own
// version when none was given.
QString videoKernelVersion();
// The application text: the stitching software named in rendered videos.
QString videoKernelApplication();

// The video program's panorama defaults: a default record with the video values set.
void applyVideoPanoDefaults(PanoDatas& datas);
// The video program's group detection defaults.
GroupDatas videoGroupDefaults();

// True when the paths are one recording of the six-camera rig: exactly six entries (a chaptered
// entry stands for its chapter files), every file readable by the reader with a rig size of 6
// and the rig and shot identities of the first file. Nothing is read unless there are six
// entries; without a reader no set of videos is a rig.
bool inspectInputVideos(const QStringList& paths, const RigFileInfoReader& readInfo);

// Sensor read-out time as a fraction of the frame time for the rig's cameras at a frame rate
// and frame width; 0 for a width the rig does not record.
double rollingShutterRatio(double fps, unsigned int width);
