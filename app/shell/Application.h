#pragma once
// The process's Qt application object: the single-instance peer, the settings records loaded at
// start-up and saved at shut-down, the resource search paths and default presets, the style
// sheet, the translation, usage analytics and the main window.

#include "platform/singleinstance/ZSingleInstance.h"

#include "ZProfiler.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QString>

#include <functional>

class MainWindow;
class ZSettingsManager;
class QSSStyle;
class UIStyleSheetEditor;

// The program's names: the product, its short version and the identity of its settings store.
QString applicationProductName();
QString applicationShortVersion();   // the first two parts of the version, "2.6"
QString applicationDisplayName();    // product + " " + short version
QString applicationInstanceId();     // "Zevra - " + display name

// A "-batch" start takes no part in the single-instance hand-off: it neither receives the
// command lines of later starts nor hands its own to a running window.
class Application : public QtSingleApplication, public ZProfiler
{
    Q_OBJECT

public:
    Application(const QString& identifier, int& argc, char** argv);
    ~Application() override;

    // What the application object asks of Qt before Qt's own start-up, so that it holds for
    // every application of the program (and for tests that build their own application object
    // when they call it first): all OpenGL contexts share their textures with one another. A
    // Quick widget then keeps its context and scene when its panel moves to another window
    // (floated, docked, full screen), and the textures the preview renderer makes in a context
    // shared with it stay valid wherever it is shown.
    static void setStartAttributes();

    // Everything between construction and the event loop, in its fixed order.
    void startup();
    // Cleans the temporary folders, saves every settings record and deletes the main window.
    void shutdown();
    // The program's status after its event loop returned loopResult: 1 when a "-batch" start
    // could not queue or render its project, or when a termination request ended the program.
    int exitStatus(int loopResult) const;
    // Copies the files of source into destination (created when missing), sorted by name, links
    // skipped; overwrite removes an existing file first; recursive descends into subfolders.
    // Writes every settings record to the store in the shut-down's order: player, H.264 writer
    // (nothing), project rules, video kernel, user encoder presets, audio synchronisation, the
    // application record, the default panorama settings.
    static void saveSettingsRecords(ZSettingsManager& store);
    static void copyPresets(const QString& source, const QString& destination, bool recursive, bool overwrite);
    // The memory pool's size for an amount of available memory: min(1000, bytes / 3 in MiB).
    static int poolSizeMiB(qint64 availableBytes);

    const QList<QSSStyle*>& styles() const { return m_styles; }
    MainWindow* mainWindow() const { return m_mainWindow; }
    // The assembled style sheet of the styles, in list order.
    QString styleSheetText() const;

    // Seams of the start-up and shut-down: the available memory in bytes (MemFree + Buffers +
    // Cached) and the settings store the records are loaded from and saved to (the process's
    // own store unless replaced).
    std::function<qint64()> availableMemory;
    ZSettingsManager* settingsStore;
    // The command line the start-up acts on (the program name first): the process's arguments
    // unless replaced, as the entry does with their paths made absolute.
    QStringList commandLine;

public slots:
    void initializeAnalytics();
    void desinitializeAnalytics();
    void openStyleSheetEditor();

protected:
    bool event(QEvent* event) override;

private:
    void checkGraphics();

    QList<QSSStyle*> m_styles;
    QNetworkAccessManager m_network;
    MainWindow* m_mainWindow = nullptr;
    UIStyleSheetEditor* m_styleEditor = nullptr;
};
