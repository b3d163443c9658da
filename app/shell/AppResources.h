#pragma once
// The application's own resource bundle (scenes under ":/qml", pictures under ":/UI").

// Registers the bundle once; later calls do nothing.
void appInitResources();
