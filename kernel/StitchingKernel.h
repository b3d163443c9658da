#pragma once
// Process-wide state of the panorama kernel: the default records that every new panorama
// definition, group and settings load starts from (panorama settings, kernel tuning values,
// group detection settings), and the application identity text (product name and version) that
// project writers and render names use.
//
// The records are written only by the main thread (start-up, settings pages) and read without a
// lock from every thread.

#include <QString>

class PanoDatas;
class ZSettingsManager;

// Starts the panorama kernel. Every call stores the identity and registers the resource bundles
// of the kernel and the libraries below it. The first call also starts the image library (one
// reference of its start-up count) and resets the kernel default, kernel tuning and group
// records to their built-in defaults. Later calls change nothing else.
void initStitchingKernel(const QString& identity);
// Ends the panorama kernel when it was started: drops the image library reference taken by the
// start-up and deletes the three records. Without a start-up it does nothing.
void exitStitchingKernel();
// True between initStitchingKernel and exitStitchingKernel.
bool stitchingKernelStarted();

// The kernel default record; made with the constructor defaults on first use when the kernel
// was not started.
PanoDatas& defaultPanoDatas();
// The identity text given at start-up; empty before.
QString applicationIdentity();

// Start-up of the application: loads the kernel default record from the settings store, but
// only when the store already holds "pano/projection" (a store that never saved the record
// keeps the constructor defaults, whatever other keys it has). True when it loaded.
bool loadKernelDefaults(ZSettingsManager& settings);
// Shut-down of the application: writes the kernel default record to the settings store.
void saveKernelDefaults(ZSettingsManager& settings);
