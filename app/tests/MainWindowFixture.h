#pragma once
// What every test of the main window builds its window in: a settings folder of the suite's own,
// the kit started, jobs without a GPU renderer, fresh application and player settings and the
// video kernel (unless the test's project fixture starts it), and the default theme applied as
// the start-up applies it, so that the window looks (and its pictures for review show) what a
// user sees. A test adds its own set-up after SetUp and its own tear-down before TearDown.

#include "mainwindow/MainWindow.h"
#include "app/tests/DefaultTheme.h"
#include "settings/ApplicationSettings.h"

#include "gpu/GpuRenderer.h"
#include "jobs/PanoVideo.h"
#include "players/LibVlcSettings.h"
#include "VideoKernel.h"
#include "ZSettingsManager.h"
#include "ZuiInitialize.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class MainWindowFixture : public ::testing::Test
{
protected:
    // The name and version the video kernel is started under.
    struct KernelName
    {
        QString application;
        QString version;
    };

    // Without a name the kernel is left to whoever else starts it.
    explicit MainWindowFixture(std::optional<KernelName> kernel = KernelName{QStringLiteral("App 1.0"),
                                                                             QStringLiteral("1.0.0.0")})
        : kernel(std::move(kernel))
    {
    }

    static void SetUpTestSuite()
    {
        // Before the process's settings store is first built, so that it lies in this folder.
        static QTemporaryDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    }

    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        zuiInitialize();
        if (kernel)
            initVideoKernel(kernel->application, kernel->version);
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        application.reset();
        application.dataLocation = data.path();
        globalApplicationSettings = &application;
        globalLibVlcSettings = &vlc;
        theme = std::make_unique<DefaultTheme>(application.theme);
    }

    void TearDown() override
    {
        window.reset();
        globalApplicationSettings = nullptr;
        globalLibVlcSettings = nullptr;
        PanoVideo::setRendererFactory({});
        if (kernel)
            stopVideoKernel();
        theme.reset();
    }

    // Every stored window key back to a first run: default geometry, docks and splitters.
    static void forgetWindowLayout()
    {
        ZSettingsManager& store = globalSettingsManager();
        for (const char* key : {"application/geometry", "application/windowState", "application/splitterState",
                                "application/splitter_2State"})
            store.setValue(QLatin1String(key), QByteArray());
    }

    QTemporaryDir data;
    ApplicationSettings application;
    LibVlcSettings vlc;
    std::unique_ptr<MainWindow> window;

private:
    std::optional<KernelName> kernel;
    std::unique_ptr<DefaultTheme> theme;
};
