#pragma once
// Process-wide state of the panorama kernel: the kernel default settings record that every new
// panorama definition and every settings load starts from, and the application identity text
// (product name and version) that project writers and render names use.

#include <QString>

class PanoDatas;
class ZSettingsManager;

// Starts the panorama kernel: stores the identity and creates the default record with the
// constructor defaults, or adopts the caller's record (not owned). Later calls only update the
// identity.
void initStitchingKernel(const QString& identity, PanoDatas* adoptDefaults = nullptr);
// Destroys a default record created here.
void exitStitchingKernel();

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
