// Both project readers over damaged copies of real projects: byte flips, inserted markup and
// numbers, cuts and repeated blocks, from a fixed seed. A damaged project either loads or is
// refused with an exception; it never crashes, hangs or reads outside its buffers (this test is
// also run under AddressSanitizer).

#include "kernel/tests/document/ProjectFileSupport.h"

#include "ZException.h"

#include <gtest/gtest.h>

#include <random>

using namespace projecttest;

namespace {

QByteArray mutate(QByteArray bytes, std::mt19937& random)
{
    static const char* pieces[] = {"<", ">", "</Match>", "<Point> 1e30 -7 nan 4 </Point>",
                                   "<NbPoints> 2000000000 </NbPoints>", "-2147483648", "999999",
                                   "<Stack> -5 99 </Stack>", "\"", "&", "\0", " ", "<LImage> 77 1 1 </LImage>",
                                   "image1=\"-3\"", "<Options> AAAAEQ== </Options>", "<Param9> 1 </Param9>", "type=\"65535\"", "NaN", "inf"};
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
        const int at = int(random() % uint(bytes.size()));
        switch (random() % 5) {
        case 0:
            bytes[at] = char(random() % 256);
            break;
        case 1: {
            const char* piece = pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
            bytes.insert(at, piece, int(std::strlen(piece) ? std::strlen(piece) : 1));
            break;
        }
        case 2:
            bytes.truncate(at);
            break;
        case 3:
            bytes.remove(at, int(random() % 64));
            break;
        default: {
            const int length = int(random() % 256);
            bytes.insert(at, bytes.mid(at, length));
            break;
        }
        }
    }
    return bytes;
}

TEST(ProjectFuzz, DamagedProjectsLoadOrAreRefused)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    auto def = richDefinition(folder);
    const QString xmlSeed = folder.filePath("seed-xml.pano"), textSeed = folder.filePath("seed-text.pano");
    ASSERT_TRUE(def->Save(xmlSeed, false));
    ASSERT_TRUE(def->Save(textSeed, true));
    const QByteArray seeds[] = {readAll(xmlSeed), readAll(textSeed)};
    const QString target = folder.filePath("fuzz.pano");

    std::mt19937 random(20261219u);
    int loaded = 0, refused = 0;
    for (int round = 0; round < 1000; ++round) {
        writeText(target, mutate(seeds[round % 2], random));
        try {
            QStringList stored, found;
            FactoryFromAppFile::ReadPictureList(target, stored, found);
            FactoryFromAppFile::ReadMatches(target);
            FactoryFromAppFile source(target, def->pictures.size() ? QStringList{
                def->pictures[0]->filePath, def->pictures[1]->filePath, def->pictures[2]->filePath} : QStringList(), false, 0);
            PanoDefFactory factory;
            PanoDef* out = nullptr;
            if (factory.Create(source, out)) {
                std::unique_ptr<PanoDef> owned(out);
                ASSERT_EQ(out->cameras.size(), out->pictures.size());
                ASSERT_EQ(out->colors.size(), out->pictures.size());
                // Whatever was read saves again.
                ASSERT_TRUE(out->Save(folder.filePath("again.pano"), round % 4 < 2));
                ++loaded;
            }
        } catch (const ZException&) {
            ++refused;
        }
    }
    // The damage is varied enough to reach both outcomes.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
