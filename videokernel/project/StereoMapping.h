#pragma once
// Prepares a working copy of the reference panorama for one eye of a stereo render.

#include <QList>
#include <QStringList>

class PanoDef;

// Eye codes: 0 left, 1 right; 2, 3 and 4 (the over/under, side-by-side and anaglyph layouts)
// keep every picture and move no camera; any other code keeps only the pictures of videos
// that feed both eyes.
//
// Pictures are matched to videos by their frame picture name ("<video>.jpg", the first chapter's
// for a recording in chapters). Each layer entry
// of a matched picture is shown or hidden by its video's stereo assignment (0 both eyes, 1
// left, 2 right, 3-6 both eyes split in one frame). When a video holds both eyes in one frame,
// the panorama cuts iso, every picture gets one mask point at its centre shifted by
// interocular x scale towards the eye's half, and every matched camera turns by half the
// convergence (degrees), opposite for the two eyes. Camera centres stay as they are.
// Nothing changes when the lists differ in length.
void mapCamerasToVideos(PanoDef& pano, const QStringList& videoFiles,
                        const QList<int>& stereoAssignments, int eye, double interocular,
                        double convergence);
