// Picture saves onto a volume that fills up during the write: every writable format fails with
// the free-space message, the previous file stays byte for byte, no temporary file is left and
// the process goes on. The volume is a 64 KiB tmpfs, which only root can mount.

#include "ZException.h"
#include "ZImage.h"
#include "SmallVolume.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

#include <unistd.h>

namespace {

using ztest::SmallVolume;

// Noise compresses poorly: every format's file is far larger than the volume.
ZImage noisePicture()
{
    ZImage image(512, 512, ZImage::RGB, 8, true);
    std::mt19937 generator(7);
    for (int y = 0; y < image.height(); ++y) {
        uint8_t* line = image.line(y);
        for (int x = 0; x < image.width() * 3; ++x)
            line[x] = uint8_t(generator());
    }
    return image;
}

} // namespace

TEST(PictureSaveFullDisk, SaveOverAnExistingFileFailsCleanlyAndKeepsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the small tmpfs needs root; run the test as root to check full-disk saves";
    SmallVolume volume;
    if (!volume.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << volume.error() << ")";

    const ZImage picture = noisePicture();
    const QByteArray old(4096, 'p');
    for (const char* format : {"jpg", "png", "bmp", "tga", "tif", "psd", "psb", "exr", "hdr", "dpx"}) {
        SCOPED_TRACE(format);
        const QString path = volume.path() + QStringLiteral("/picture.") + QLatin1String(format);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(old), old.size());
        }
        try {
            ZImage(picture).save(path, QLatin1String(format), -1, QString());
            ADD_FAILURE() << "the save reported success";
        } catch (const ZException& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Not enough free space on \"%1\"").arg(volume.path())))
                << e.message().toStdString();
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old);
        f.close();
        EXPECT_EQ(QDir(volume.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("picture.") + QLatin1String(format)});
        QFile::remove(path);
    }
}
