/*
 * Expands a shader source that includes only the projection library and checks that the math
 * library comes in through it, with no include line left.
 */
#include "camera/ZProjection.h"
#include "ZShaderLoader.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

TEST(ShaderLoader, ProjectionLibraryBringsTheMathLibrary)
{
    initProjectionShaders();
    const QString math = loadShaderFile(QStringLiteral(":/Shader/Shaders/warp_math.fsh"));
    // Every string contains the empty one, so an empty library would make the contains check below
    // pass for nothing.
    ASSERT_FALSE(math.isEmpty());
    QBuffer buffer;
    buffer.setData("#version 120\n#include \":/Shader/Shaders/warp_projection.fsh\"\n");
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const QString text = expandIncludes(buffer);
    EXPECT_TRUE(text.startsWith(QStringLiteral("#version 120\n")));
    EXPECT_TRUE(text.contains(math));
    EXPECT_TRUE(text.contains(QStringLiteral("#define PROJECTION_AZIMUTAL 10")));
    EXPECT_TRUE(text.contains(QStringLiteral("#define OUT_ZONE 1e5")));
    EXPECT_FALSE(text.contains(QStringLiteral("#include")));
}

} // namespace
