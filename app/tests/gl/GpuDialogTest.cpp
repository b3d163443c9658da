// The GPU information dialog with the report of a real OpenGL context put into the
// application's record, as the start-up fills it.

#include "settings/ApplicationSettings.h"
#include "settings/UIGpuSettings.h"

#include "ZSystemInfo.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTextEdit>

#include <gtest/gtest.h>

// Captures a live context's report and renderer name, lends the report to the dialog through the
// global settings pointer, then checks the text the dialog shows.
TEST(GpuDialog, ShowsTheOpenGLReportOfTheStartUp)
{
    QOpenGLContext context;
    ASSERT_TRUE(context.create()) << "no OpenGL context";
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));
    ApplicationSettings settings;
    settings.reset();
    settings.gpuProperties = ZSystemInfo::openGLReport();
    // glGetString needs a current context, so the name is copied before doneCurrent().
    const QString renderer =
        QString::fromLatin1(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)));
    context.doneCurrent();
    ASSERT_FALSE(settings.gpuProperties.isEmpty());

    // The pointer is set only while the constructor runs, so the dialog must take its texts there;
    // clearing it keeps no global reference to this local object.
    globalApplicationSettings = &settings;
    UIGpuSettings dialog;
    globalApplicationSettings = nullptr;
    const QString shown = dialog.textEditProperties->toPlainText();
    QString expected = settings.gpuProperties;
    // toPlainText() separates lines with "\n" alone, so "a\r\nb" must become "a\nb" to match.
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(shown.trimmed(), expected.trimmed());
    EXPECT_TRUE(shown.contains(QStringLiteral("Render: ") + renderer)) << shown.toStdString();
    EXPECT_EQ(dialog.textEditFeatures->toPlainText(), QStringLiteral("There are no missing features."));
}
