/*
 * Tests the camera and lens lookups against text files found through Qt's "Data" search prefix.
 * Each test first points the prefix at a fixture folder, then creates the databases. Cameras load
 * on their first lookup, while lenses need an explicit load. Unknown answers are -1 in both, but
 * several matching cameras are settled by file order, whereas several matching lenses count as
 * unknown.
 */
#include "camera/CameraDatabase.h"

#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Points the "Data" search prefix at a fixture folder for the lifetime of a test.
class DataFolder
{
public:
    // Search paths are global to the process. The initialiser saves the old list before the body
    // replaces it, and the destructor puts it back so that later tests are not affected.
    explicit DataFolder(const QString& folder)
        : previous(QDir::searchPaths(QStringLiteral("Data")))
    {
        QDir::setSearchPaths(QStringLiteral("Data"), {folder});
    }
    ~DataFolder() { QDir::setSearchPaths(QStringLiteral("Data"), previous); }

private:
    QStringList previous;
};

} // namespace

TEST(CameraDatabase, CropFactorFirstMatchIgnoringCase)
{
    const DataFolder data(ztest::dataPath(QStringLiteral("cameradb")));
    CameraProperties cameras;
    // The entry's text is looked for inside the picture's text, so "Canon" matches "CANON INC.".
    // The A400 picture also contains "A40" and gets 6.0 only because the A400 line comes first.
    // The -1 rows include lines that were rejected when the file was read.
    struct Case { const char* maker; const char* model; float crop; } cases[] = {
        {"Canon", "Canon PowerShot A400", 6.0f},
        {"Canon", "Canon PowerShot A40", 6.5f},
        {"CANON INC.", "canon powershot a400", 6.0f},
        {"Canon", "Canon EOS 5D Mark II", 1.0f},
        {"Canon", "EOS 20D", -1.0f},   // four fields
        {"Canon", "EOS 30D", -1.0f},   // two fields
        {"Canon", "EOS 40D", -1.0f},   // not a number
        {"x", "y", 1.5f},
        {"NIKON CORPORATION", "NIKON D90 ", 1.53f}, // brand and model keep their spaces
        {"NIKON CORPORATION", "NIKON D90", -1.0f},
        {"Pentax", "K-5", -1.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cameras.cropFactor(QString::fromLatin1(c.maker), QString::fromLatin1(c.model)),
                  c.crop)
            << c.maker << " / " << c.model;
    EXPECT_TRUE(cameras.isLoaded());
    // Rejected lines leave no entry behind. The assertion stops the test here because the next
    // checks index entry 3.
    ASSERT_EQ(cameras.cameraEntries().size(), 5);
    EXPECT_EQ(cameras.cameraEntries().at(3).brand, QStringLiteral("x"));
    EXPECT_EQ(cameras.cameraEntries().at(3).model, QStringLiteral("y"));
    EXPECT_TRUE(cameras.contains(QStringLiteral("Canon EOS"), QStringLiteral("eos")));
    EXPECT_FALSE(cameras.contains(QStringLiteral("Canon EOS"), QStringLiteral("Nikon")));
}

// With the A40 line first, the A400 picture stops at that entry and gets 6.5 instead of 6.0.
TEST(CameraDatabase, FileOrderDecides)
{
    const DataFolder data(ztest::dataPath(QStringLiteral("cameradb_reversed")));
    CameraProperties cameras;
    EXPECT_EQ(cameras.cropFactor(QStringLiteral("Canon"), QStringLiteral("Canon PowerShot A400")),
              6.5f);
}

TEST(CameraDatabase, LensTypes)
{
    const DataFolder data(ztest::dataPath(QStringLiteral("cameradb")));
    LensIDProperties lenses;
    // Nothing is found before the file is loaded.
    EXPECT_EQ(lenses.lensType(QStringLiteral("NIKON"), QStringLiteral("10.5 10.5 140")), -1);
    // The second load must not append the file again, which would double the count and make every
    // lens ambiguous.
    lenses.load();
    lenses.load();
    ASSERT_EQ(lenses.lensEntries().size(), 7);

    // Lens identifiers are searched the other way round from camera models: the picture's text is
    // looked for inside the entry. A longer text therefore narrows the result: "17 35" fits two
    // lenses and gives -1, while "17 35 21" fits one. A missing type is 0, which differs from no
    // match.
    struct Case { const char* maker; const char* lensId; int type; } cases[] = {
        {"NIKON CORPORATION", "10.5 10.5 140", 1},
        {"nikon", "24 24 150 3.5 3.5", 2}, // 2.7 truncated
        {"Nikon", "50 50 1", 0},           // three cells
        {"Nikon", "35 35 7", 0},           // empty type cell
        {"Nikon", "85 85 9", -1},          // five cells: ignored
        {"Nikon", "17 35", -1},            // two entries match
        {"Nikon", "17 35 21", 0},
        {"Canon", "10.5 10.5 140", -1},    // other brand
        {"SIGMA", "15 15 4", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lenses.lensType(QString::fromLatin1(c.maker), QString::fromLatin1(c.lensId)),
                  c.type)
            << c.maker << " / " << c.lensId;

    // The same text for which lensType answers -1 yields both names here, in the order shown.
    EXPECT_EQ(lenses.lensNames(QStringLiteral("Nikon"), QStringLiteral("17 35")),
              QStringList({QStringLiteral("AF-S Zoom-Nikkor 17-35mm f/2.8D IF-ED"),
                           QStringLiteral("Second lens of the same range")}));
    const QVector<LensEntry> found = lenses.lookup(QStringLiteral("Nikon"), QStringLiteral("150"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().name, QStringLiteral("PC-E Nikkor 24mm f/3.5D ED"));
}

TEST(CameraDatabase, MissingFilesAnswerUnknown)
{
    const DataFolder data(ztest::dataPath(QStringLiteral("no-such-folder")));
    CameraProperties cameras;
    LensIDProperties lenses;
    EXPECT_EQ(cameras.cropFactor(QStringLiteral("Canon"), QStringLiteral("Canon PowerShot A400")),
              -1.0f);
    // Loaded means that a load was attempted, not that it found anything.
    EXPECT_TRUE(cameras.isLoaded());
    lenses.load();
    EXPECT_TRUE(lenses.isLoaded());
    EXPECT_EQ(lenses.lensType(QStringLiteral("Nikon"), QStringLiteral("10.5")), -1);
    EXPECT_TRUE(lenses.lensNames(QStringLiteral("Nikon"), QString()).isEmpty());

    // The failure is not retried once the files appear.
    QDir::setSearchPaths(QStringLiteral("Data"), {ztest::dataPath(QStringLiteral("cameradb"))});
    EXPECT_EQ(cameras.cropFactor(QStringLiteral("x"), QStringLiteral("y")), -1.0f);
}

// The databases shipped with the image library: every data line is accepted, and within a brand
// no model name is shadowed by an earlier one it contains.
TEST(CameraDatabase, ShippedFilesAreWellFormed)
{
    const QString folder = ztest::dataPath(QStringLiteral("../../../ZImage/data"));
    const DataFolder data(folder);

    // Counts data lines independently of the parser: text from a # onward is dropped, then lines
    // left empty are skipped. If the parser rejects a line, its entry count falls below this one.
    auto dataLines = [&](const QString& name) {
        QStringList lines;
        for (QString line : QString::fromUtf8(ztest::readAll(folder + QLatin1Char('/') + name))
                                .split(QLatin1Char('\n'))) {
            // indexOf gives -1 when there is no #, and truncating at a negative position would
            // empty the line, so the full size is used instead.
            line.truncate(line.indexOf(QLatin1Char('#')) < 0 ? line.size()
                                                             : line.indexOf(QLatin1Char('#')));
            if (!line.isEmpty())
                lines << line;
        }
        return lines;
    };

    CameraProperties cameras;
    cameras.load();
    const QVector<CameraEntry>& entries = cameras.cameraEntries();
    ASSERT_GT(entries.size(), 100);
    EXPECT_EQ(entries.size(), dataLines(QStringLiteral("cameras.txt")).size());
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_GE(entries[i].cropFactor, 0.6f) << entries[i].model.toStdString();
        EXPECT_LE(entries[i].cropFactor, 18.0f) << entries[i].model.toStdString();
        // Only later entries are compared with earlier ones, because the first match wins. "A40"
        // before "A400" would hide the second, while the opposite order is fine. A repeated model
        // name is caught too.
        for (int j = i + 1; j < entries.size(); ++j) {
            if (entries[i].brand == entries[j].brand) {
                EXPECT_FALSE(entries[j].model.contains(entries[i].model, Qt::CaseInsensitive))
                    << entries[j].model.toStdString() << " is shadowed by "
                    << entries[i].model.toStdString();
            }
        }
    }
    struct Case { const char* maker; const char* model; float crop; } cases[] = {
        {"Canon", "Canon EOS 5D Mark II", 1.0f},
        {"Canon", "Canon EOS 80D", 1.61f},
        {"Canon", "Canon EOS REBEL T7i", 1.61f},
        {"NIKON CORPORATION", "NIKON D7000", 1.53f},
        {"SONY", "DSC-RX100M3", 2.73f},
        {"OLYMPUS CORPORATION", "E-M10MarkII", 2.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(cameras.cropFactor(QString::fromLatin1(c.maker), QString::fromLatin1(c.model)),
                        c.crop)
            << c.model;

    LensIDProperties lenses;
    lenses.load();
    ASSERT_GT(lenses.lensEntries().size(), 20);
    EXPECT_EQ(lenses.lensEntries().size(), dataLines(QStringLiteral("lensid.txt")).size());
    // A type of -1 would be indistinguishable from the answer for an unknown lens, so the stored
    // values must stay within 0 to 2.
    for (const LensEntry& lens : lenses.lensEntries()) {
        EXPECT_GE(lens.type, 0) << lens.name.toStdString();
        EXPECT_LE(lens.type, 2) << lens.name.toStdString();
    }
    EXPECT_EQ(lenses.lensType(QStringLiteral("NIKON CORPORATION"), QStringLiteral("10.5 10.5")), 1);
    EXPECT_EQ(lenses.lensType(QStringLiteral("Canon"), QStringLiteral("24 24 3.5")), 2);
    // A picture without a lens identifier searches the empty text, which every line of its brand
    // contains: a brand with a single line would give all its pictures that line's type.
    for (const LensEntry& lens : lenses.lensEntries()) {
        EXPECT_GE(lenses.lookup(lens.brand, QString()).size(), 2) << lens.brand.toStdString();
        EXPECT_EQ(lenses.lensType(lens.brand, QString()), -1) << lens.brand.toStdString();
    }
}
