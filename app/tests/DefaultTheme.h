#pragma once
// The program's theme over the application while it lives, applied as the start-up applies it
// (the application settings' theme, the dark "style_sheet.qss" unless changed, and the icons
// drawn for it), so that windows and dialogs under test look, and their pictures for review show,
// what a user sees.

#include "shell/AppResources.h"
#include "shell/QSSStyle.h"
#include "ZuiInitialize.h"
#include "ZuiThemeIcons.h"

#include <QApplication>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

class DefaultTheme
{
public:
    explicit DefaultTheme(const QString& themeFile = QStringLiteral("style_sheet.qss"))
    {
        // The kit's pictures and the themes are found through "UI:", as in the program.
        zuiInitialize();
        appInitResources();
        m_style.reset(newThemeStyle(themeFile));
        const QString sheet = loadStyleText(*m_style);
        EXPECT_FALSE(sheet.isEmpty()) << "no theme " << themeFile.toStdString();
        qApp->setStyleSheet(sheet);
        zuiSetLightTheme(isLightTheme(themeFile));
    }
    ~DefaultTheme()
    {
        qApp->setStyleSheet(QString());
        zuiSetLightTheme(false);
    }
    DefaultTheme(const DefaultTheme&) = delete;
    DefaultTheme& operator=(const DefaultTheme&) = delete;

private:
    std::unique_ptr<QSSStyle> m_style;
};
