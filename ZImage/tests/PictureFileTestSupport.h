#pragma once
// Helpers of the picture-file tests: the image library started around each test, a scratch
// folder, external tools (ImageMagick, exiftool, oiiotool) and small fixtures made on the spot.

#include "ZException.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cstring>
#include <functional>

namespace pictest {

// Runs a tool and returns its standard output; fails the test when the tool is missing or
// does not succeed.
inline QString run(const QString& program, const QStringList& args)
{
    const QString exe = QStandardPaths::findExecutable(program);
    EXPECT_FALSE(exe.isEmpty()) << "missing tool " << program.toStdString();
    if (exe.isEmpty())
        return QString();
    QProcess p;
    p.start(exe, args);
    p.waitForFinished(-1);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A small ICC profile: header, a table of one tag and that tag (the media white point), 164
// bytes.
inline QByteArray minimalIccProfile()
{
    QByteArray icc(164, '\0');
    auto put = [&icc](int at, const char* four) { std::memcpy(icc.data() + at, four, 4); };
    auto put32 = [&icc](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            icc[at + i] = char(v >> (24 - 8 * i));
    };
    put32(0, 164);
    icc[8] = 0x02;
    icc[9] = 0x10;
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    put32(128, 1);
    put(132, "wtpt");
    put32(136, 144);
    put32(140, 20);
    put(144, "XYZ ");
    put32(152, 0xF351);   // D50 white point in s15Fixed16
    put32(156, 0x10000);
    put32(160, 0x116CC);
    return icc;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Every sample of the image set from its position (a pattern that any shift or swap breaks).
inline void fillPattern(ZImage& img)
{
    const int channels = img.componentsPerPixel();
    for (int y = 0; y < img.height(); ++y) {
        uint8_t* p = img.line(y);
        for (int x = 0; x < img.width(); ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = (x * 7 + y * 13 + c * 71) % 256;
                switch (img.bitsPerComponent()) {
                case 8: p[x * channels + c] = uint8_t(v); break;
                case 16: { const uint16_t s = uint16_t(v * 257 + c); std::memcpy(p + 2 * (x * channels + c), &s, 2); break; }
                default: { const float s = float(v) / 255.0f + 0.001f * float(c); std::memcpy(p + 4 * (x * channels + c), &s, 4); break; }
                }
            }
    }
}

// Same geometry and the same samples line by line (padding ignored).
inline ::testing::AssertionResult samePixels(const ZImage& a, const ZImage& b)
{
    if (a.isEmpty() || b.isEmpty())
        return ::testing::AssertionFailure() << "empty image";
    if (a.width() != b.width() || a.height() != b.height() || a.bitmapType() != b.bitmapType()
        || a.bitsPerComponent() != b.bitsPerComponent())
        return ::testing::AssertionFailure() << "geometry " << a.width() << "x" << a.height() << " type " << a.bitmapType()
                                             << " bits " << a.bitsPerComponent() << " vs " << b.width() << "x" << b.height()
                                             << " type " << b.bitmapType() << " bits " << b.bitsPerComponent();
    const std::size_t bytes = std::size_t(a.width()) * a.bytesPerPixel();
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.line(y), b.line(y), bytes) != 0)
            return ::testing::AssertionFailure() << "line " << y << " differs";
    return ::testing::AssertionSuccess();
}

// The image library started for the test, with a scratch folder.
class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initImageIO(nullptr);
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override { exitImageIO(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

// The exception thrown by body (a default one when nothing is thrown).
template <class Body>
ZException thrown(Body&& body)
{
    try {
        body();
    } catch (const ZException& e) {
        return e;
    }
    ADD_FAILURE() << "no ZException thrown";
    return ZException();
}

} // namespace pictest
