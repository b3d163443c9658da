// The raw-frame conversion drawn from small frames of every layout, read back against values
// worked out by hand (the integer-exact conversion of chosen samples).

#include "videokernel/tests/gl/GpuPassFixture.h"

#include "gpu/ShaderPrograms.h"
#include "gpu/YuvToRGB.h"

#include <cstdint>
#include <vector>

using gputest::Texel;

namespace {

constexpr int W = 16;
constexpr int H = 8;

int lumaAt(int i, int j) { return (16 + 12 * i + 9 * j) % 256; }
// Planar chroma of chroma column c, row r.
int planarU(int c, int r) { return 40 + 20 * c + 25 * r; }
int planarV(int c, int r) { return 220 - 15 * c - 20 * r; }
// Packed chroma of texel k, row j.
int packedU(int k, int j) { return 40 + 20 * k + 10 * j; }
int packedV(int k, int j) { return 220 - 15 * k - 10 * j; }

// Y plane, then the two chroma planes, two chroma rows to a texture row.
std::vector<uint8_t> planarFrame(bool uFirst)
{
    std::vector<uint8_t> bytes(W * H * 3 / 2);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            bytes[j * W + i] = uint8_t(lumaAt(i, j));
    uint8_t* first = bytes.data() + W * H;
    uint8_t* second = first + W * H / 4;
    for (int r = 0; r < H / 2; ++r)
        for (int c = 0; c < W / 2; ++c) {
            const int at = r * (W / 2) + c;
            first[at] = uint8_t(uFirst ? planarU(c, r) : planarV(c, r));
            second[at] = uint8_t(uFirst ? planarV(c, r) : planarU(c, r));
        }
    return bytes;
}

std::vector<uint8_t> packedFrame(bool yFirst)
{
    std::vector<uint8_t> bytes;
    for (int j = 0; j < H; ++j)
        for (int k = 0; k < W / 2; ++k) {
            const uint8_t y0 = uint8_t(lumaAt(2 * k, j)), y1 = uint8_t(lumaAt(2 * k + 1, j));
            const uint8_t u = uint8_t(packedU(k, j)), v = uint8_t(packedV(k, j));
            if (yFirst)
                bytes.insert(bytes.end(), {y0, u, y1, v});
            else
                bytes.insert(bytes.end(), {u, y0, v, y1});
        }
    return bytes;
}

class YuvToRGBTest : public gputest::GpuPassTest
{
protected:
    void SetUp() override
    {
        GpuPassTest::SetUp();
        if (HasFatalFailure())
            return;
        initGpuShaders();
    }

    void TearDown() override
    {
        if (m_context) {
            m_context->makeCurrent(m_surface.get());
            for (GLuint t : m_luts)
                glDeleteTextures(1, &t);
        }
        GpuPassTest::TearDown();
    }

    // A one-dimensional RGBA float table of n entries, nearest filtering.
    GLuint lut(const std::vector<Texel>& entries)
    {
        GLuint t = 0;
        glGenTextures(1, &t);
        gl->glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_1D, t);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32F, GLsizei(entries.size()), 0, GL_RGBA, GL_FLOAT,
                     entries.data());
        gl->glActiveTexture(GL_TEXTURE0);
        m_luts.push_back(t);
        return t;
    }

    // The identity on the conversion's outputs k / 256: entry i holds i / 256.
    GLuint lut256ths()
    {
        std::vector<Texel> e;
        for (int i = 0; i <= 256; ++i)
            e.push_back({i / 256.0f, i / 256.0f, i / 256.0f, 1});
        return lut(e);
    }

    // The identity on byte values b / 255: entry i holds i / 255.
    GLuint lut255ths()
    {
        std::vector<Texel> e;
        for (int i = 0; i < 256; ++i)
            e.push_back({i / 255.0f, i / 255.0f, i / 255.0f, 1});
        return lut(e);
    }

    // Converts the raw texture (unit 0) into a W x H frame with the table (unit 1).
    std::vector<Texel> convert(const char* code, GLuint raw, GLuint table,
                               const QMatrix3x3& light = QMatrix3x3(), double cx = W / 2.0,
                               double cy = H / 2.0, int radius = 1000)
    {
        QMatrix3x3 zero = light;
        YuvToRGB program(fourCC(code));
        EXPECT_TRUE(program.isLinked()) << program.log().toStdString();
        target(W, H, {-1, -1, -1, -1});
        EXPECT_TRUE(program.bind());
        program.bindQuad();
        bindTexture(0, GL_TEXTURE_RECTANGLE, raw);
        bindTexture(1, GL_TEXTURE_1D, table);
        program.setUniforms(W, H, radius, 0, cx, cy, zero, 1);
        program.drawQuad();
        program.releaseQuad();
        program.release();
        return readBack();
    }

    std::vector<GLuint> m_luts;
};

QMatrix3x3 zeroMatrix()
{
    QMatrix3x3 m;
    m.fill(0.0f);
    return m;
}

Texel k256(int r, int g, int b) { return {r / 256.0f, g / 256.0f, b / 256.0f, 1.0f}; }

TEST_F(YuvToRGBTest, CodesAndUniforms)
{
    const char* const supported[] = {"I420", "YV12", "YUY2", "YUYV", "UYVY",
                                     "RGB3", "ARGB", "BGR3", "BGR4", "BGRA"};
    EXPECT_EQ(fourCC("I420"), uint32_t('I') | uint32_t('4') << 8 | uint32_t('2') << 16 | uint32_t('0') << 24);
    for (const char* code : supported) {
        EXPECT_TRUE(isGpuSupportedFourCC(fourCC(code))) << code;
        YuvToRGB program(fourCC(code));
        ASSERT_TRUE(program.isLinked()) << code << program.log().toStdString();
        QStringList used = {"RAWTex", "texLut", "cx", "cy", "fisheye_radius", "lightCorrection", "matrix"};
        if (QByteArray(code) == "I420" || QByteArray(code) == "YV12")
            used << "width" << "height";
        for (const QString& name : used)
            EXPECT_NE(program.uniformLocation(name), -1) << code << " " << name.toStdString();
        EXPECT_NE(program.attributeLocation("vertex"), -1) << code;
    }
    for (const char* code : {"NV12", "RGBA", "i420", "YUV", ""})
        EXPECT_FALSE(isGpuSupportedFourCC(fourCC(code))) << code;
    // An unknown code takes the channel swap.
    EXPECT_TRUE(YuvToRGB::fragmentSource(fourCC("NV12")).contains("vec4(raw.b, raw.g, raw.r, 1.0)"));
}

TEST_F(YuvToRGBTest, FullRangeNeutralChromaReachesBlackAndWhite)
{
    // Float samples: Y 0 left, 1 right; U = V = 0.5.
    std::vector<float> raw(W * H * 3 / 2, 0.5f);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            raw[j * W + i] = i < W / 2 ? 0.0f : 1.0f;
    const GLuint tex = rectTexture(W, H * 3 / 2, GL_R32F, GL_RED, GL_FLOAT, raw.data());
    const auto px = convert("I420", tex, lut256ths(), zeroMatrix());
    EXPECT_EQ(at(px, 0, 0), (Texel{0, 0, 0, 1}));
    EXPECT_EQ(at(px, 3, 5), (Texel{0, 0, 0, 1}));
    EXPECT_EQ(at(px, 8, 0), (Texel{1, 1, 1, 1}));
    EXPECT_EQ(at(px, 15, 7), (Texel{1, 1, 1, 1}));
}

TEST_F(YuvToRGBTest, ByteFramesOfEveryLayout)
{
    const GLuint table = lut256ths();
    // Planar: pixel (5, 2) and (3, 7) lie on odd chroma rows (read from the right half of the
    // chroma texture rows); (15, 5) has blue beyond 1 (433 / 256), clamped.
    for (bool uFirst : {true, false}) {
        const auto bytes = planarFrame(uFirst);
        const GLuint tex = rectTexture(W, H * 3 / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
        const auto px = convert(uFirst ? "I420" : "YV12", tex, table, zeroMatrix());
        const char* what = uFirst ? "I420" : "YV12";
        EXPECT_EQ(at(px, 9, 1), k256(185, 120, 120)) << what;   // Y 133, U 120, V 160
        EXPECT_EQ(at(px, 5, 2), k256(162, 79, 52)) << what;     // Y 94, U 105, V 170
        EXPECT_EQ(at(px, 3, 7), k256(143, 106, 129)) << what;   // Y 115, U 135, V 145
        EXPECT_EQ(at(px, 15, 5), k256(159, 247, 256)) << what;  // Y 241, U 230, V 75
    }
    // Packed: odd pixels take 1.5 Y1 - 0.5 Y0; (0, 0) has negative green and blue, clamped.
    for (bool yFirst : {true, false}) {
        const auto bytes = packedFrame(yFirst);
        const GLuint tex = rectTexture(W / 2, H, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        for (const char* code : yFirst ? std::vector<const char*>{"YUY2", "YUYV"} : std::vector<const char*>{"UYVY"}) {
            const auto px = convert(code, tex, table, zeroMatrix());
            EXPECT_EQ(at(px, 0, 0), k256(168, 0, 0)) << code;     // Y0 16, U 40, V 220
            EXPECT_EQ(at(px, 1, 0), k256(180, 7, 0)) << code;     // 1.5 * 28 - 0.5 * 16
            EXPECT_EQ(at(px, 7, 3), k256(161, 125, 138)) << code; // 1.5 * 127 - 0.5 * 115
            EXPECT_EQ(at(px, 9, 5), k256(148, 176, 255)) << code; // 1.5 * 169 - 0.5 * 157
        }
    }
    // RGB layouts skip the conversion: the bytes come through a byte-exact table unchanged.
    const GLuint bytesTable = lut255ths();
    std::vector<uint8_t> bgra, argb;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const uint8_t r = uint8_t(10 * i + j), g = uint8_t(200 - 5 * i), b = uint8_t(7 * j), a = 77;
            bgra.insert(bgra.end(), {b, g, r, a});
            argb.insert(argb.end(), {a, r, g, b});
        }
    const Texel rgb32 = {32 / 255.0f, 185 / 255.0f, 14 / 255.0f, 1.0f};
    auto px = convert("BGRA", rectTexture(W, H, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, bgra.data()), bytesTable,
                      zeroMatrix());
    EXPECT_EQ(at(px, 3, 2), rgb32);
    px = convert("ARGB", rectTexture(W, H, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, argb.data()), bytesTable,
                 zeroMatrix());
    EXPECT_EQ(at(px, 3, 2), (Texel{rgb32[0], rgb32[1], rgb32[2], 77 / 255.0f}));
}

TEST_F(YuvToRGBTest, LightCorrectionAndPerChannelTable)
{
    // An RGB frame of 0.375 (96 / 256) everywhere.
    const GLuint tex = floatTexture(W, H, std::vector<Texel>(W * H, {0.375f, 0.375f, 0.375f, 1}));
    const GLuint table = lut256ths();
    // Zero matrix: nothing changes.
    auto px = convert("RGB3", tex, table, zeroMatrix(), 7.5, 4.5, 2);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            ASSERT_EQ(at(px, i, j), (Texel{0.375f, 0.375f, 0.375f, 1})) << i << "," << j;
    // L[0][0] = 1: at pixel (8, 4), z = (1^2 + 0^2) / 2^2 = 0.25, so x 1.25; at the centre
    // pixel (7, 4), z = 0.
    QMatrix3x3 light = zeroMatrix();
    light(0, 0) = 1.0f;
    px = convert("RGB3", tex, table, light, 7.5, 4.5, 2);
    EXPECT_EQ(at(px, 8, 4), k256(120, 120, 120));
    EXPECT_EQ(at(px, 7, 4), k256(96, 96, 96));
    // L[0][1] (column 0, row 1) weighs z^2: x 1.0625.
    light = zeroMatrix();
    light(1, 0) = 1.0f;
    px = convert("RGB3", tex, table, light, 7.5, 4.5, 2);
    EXPECT_EQ(at(px, 8, 4), k256(102, 102, 102));
    // Horizontal shading L[1][1] = 0.5 at sx = 8.5 / 15 - 0.5 = 1 / 15; red and blue also take
    // (1 + L[1][0]) and (1 + L[1][2]).
    light = zeroMatrix();
    light(1, 1) = 0.5f;
    light(0, 1) = 1.0f;
    light(2, 1) = -1.0f;
    px = convert("RGB3", tex, table, light, 7.5, 4.5, 2);
    const Texel shaded = at(px, 8, 4);
    EXPECT_NEAR(shaded[0], 0.375 * (1 + 0.5 / 15 * 2), 1.0 / 256);
    EXPECT_NEAR(shaded[1], 0.375 * (1 + 0.5 / 15), 1.0 / 256);
    EXPECT_EQ(shaded[2], 0.375f);

    // Each channel reads its own channel of the table.
    std::vector<Texel> entries;
    for (int i = 0; i <= 256; ++i)
        entries.push_back({i / 256.0f, (256 - i) / 256.0f, 0.5f, 1});
    px = convert("RGB3", tex, lut(entries), zeroMatrix(), 7.5, 4.5, 2);
    EXPECT_EQ(at(px, 0, 0), (Texel{0.375f, 0.625f, 0.5f, 1}));
}

} // namespace
