#pragma once
// The application's own preferences (keys "application/..." other than window and recent-file
// state) and three texts about the graphics card that are found at start-up and never stored.
//
// One record is published while the application runs (globalApplicationSettings): the start-up
// creates, resets and loads it, the shut-down saves and destroys it. Pages, the main window, the
// preview, the timeline and the batch queue read and write its fields directly, on the GUI thread.

#include <QString>
#include <QStringList>

class KernelSettingsWriter;
class ZSettingsManager;

struct ApplicationSettings
{
    QStringList tempFolders;              // "application/tempFolders"
    QString language;                     // "application/language"
    int cpu = 0;                          // "application/cpu"
    QString theme;                        // "application/theme": a style-sheet file name
    bool systemDialog = true;             // "application/systemDialog"
    bool alwaysCheckBeta = false;         // "application/alwaysCheckBeta"
    bool displayMotion = true;            // "application/displayMotion"
    int previewSize = 1024;               // "application/previewSize"
    bool editPanoCutMode = true;          // "application/editPanoCutMode"
    bool showVmgVersion = true;           // "application/showVmgVersion"
    int maxRenderSize = 16384;            // "application/maxRenderSize"
    QString dataLocation;                 // "application/dataLocation"
    int historyLimit = 20;                // "application/historyLimit" (stored as text)
    bool syncUpdates = false;             // "application/syncUpdates"
    QString gpuProperties;                // run time only: OpenGL report of the graphics card
    QString gpuMissingFeatures;           // run time only: missing graphics features, if any
    QString gpuRenderer;                  // run time only: OpenGL renderer string
    bool soundRenderDoneEnable = true;    // "application/soundRenderDoneEnable"
    QString soundRenderDoneFullFilename;  // "application/soundRenderDoneFullFilename"
    bool disableUsageStatistics = false;  // "application/disableUsageStatistics"

    // Every field to its default: one temporary folder (the system's), the system locale's
    // name, the physical core count, the dark theme, the writable application-data folder;
    // the run-time texts and the sound file become empty.
    void reset();
    // Copies the published record (when there is one), then reads the seventeen stored keys,
    // each with the field's current value as the default. The run-time texts are left alone.
    void load(ZSettingsManager& store);
    // Writes the seventeen stored keys, in the order load reads them.
    void save(KernelSettingsWriter& writer) const;
};

// The published record; null before the start-up creates it and after the shut-down.
extern ApplicationSettings* globalApplicationSettings;
