#pragma once
// Process-wide state of the UI kit: its start-up and shut-down, the optional external resource
// file, and the option every file or folder dialog of the system passes to QFileDialog.
// Main thread only.

#include <QFileDialog>

// Registers the kit's built-in resources, creates the option record (system dialogs on) and sets
// the "UI" search path to ":/UI". A second call changes nothing.
void zuiInitialize();
// Frees the option record and unregisters the external resource file when it was registered.
// Does nothing when the kit is not initialised.
void zuiUnloadResources();
// Registers "closure-library.rcc" of the application folder; a failure is logged and a later call
// tries again.
void zuiLoadResources();
// True between zuiInitialize and zuiUnloadResources.
bool zuiIsInitialized();

// The options of every kit-aware file dialog: DontUseNativeDialog when the system dialog is off.
// Only between zuiInitialize and zuiUnloadResources.
QFileDialog::Options zuiFileDialogOptions();
void zuiSetUseSystemDialog(bool useSystemDialog);
