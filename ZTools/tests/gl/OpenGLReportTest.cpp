/*
 * Compares the text of ZSystemInfo::openGLReport with what the current context itself answers, so
 * the expectations fit whatever driver runs the test. It asks once without a context, then makes
 * an offscreen one current and checks the labels, some values and the extension list.
 */
#include "ZSystemInfo.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

TEST(OpenGLReport, LabelsValuesAndSortedExtensions)
{
    EXPECT_TRUE(ZSystemInfo::openGLReport().isEmpty()); // no current context

    QOpenGLContext context;
    ASSERT_TRUE(context.create()) << "no OpenGL context";
    QOffscreenSurface surface;
    // Takes the format the context really got, which may differ from the one asked for;
    // makeCurrent needs the two to be compatible.
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));

    const QString report = ZSystemInfo::openGLReport();
    QOpenGLFunctions* gl = context.functions();
    auto glText = [gl](GLenum name) {
        return QString::fromLatin1(reinterpret_cast<const char*>(gl->glGetString(name)));
    };

    // Nine "label: value \r\n" lines, extensions continuing on tab-indented lines.
    const QStringList lines = report.split(QStringLiteral("\r\n"));
    // Nine labelled lines plus the empty piece after the last line break make 10; each further
    // extension adds one.
    ASSERT_GE(lines.size(), 10);
    EXPECT_TRUE(lines.last().isEmpty());
    const char* labels[] = {"OGL Version", "Render", "Vendor", "Shader Version", "MaxTextureSize",
                            "MaxTextureUnits", "MaxColorAttachement", "MaxRenderBufferSize", "Extentions"};
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(lines[i].startsWith(QLatin1String(labels[i]) + QLatin1String(": "))) << lines[i].toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("OGL Version: ") + glText(GL_VERSION) + QLatin1Char(' '));
    EXPECT_EQ(lines[1], QStringLiteral("Render: ") + glText(GL_RENDERER) + QLatin1Char(' '));
    GLint maxTexture = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    EXPECT_GT(maxTexture, 0);
    EXPECT_EQ(lines[4], QStringLiteral("MaxTextureSize: %1 ").arg(maxTexture));

    // The extension list: sorted, one per line after the first, each continuation with a tab.
    const int start = report.indexOf(QStringLiteral("Extentions: ")) + 12;
    // Starts behind the 12 characters of the label, at the first extension.
    QString list = report.mid(start);
    ASSERT_TRUE(list.endsWith(QStringLiteral(" \r\n")));
    // Cuts the closing space, \r and \n, which would otherwise stick to the last name.
    list.chop(3);
    const QStringList reported = list.split(QStringLiteral("\r\n\t"));
    QStringList expected = glText(GL_EXTENSIONS).split(QLatin1Char(' '));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported, expected);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_GT(reported.size(), 3);
    context.doneCurrent();
}
