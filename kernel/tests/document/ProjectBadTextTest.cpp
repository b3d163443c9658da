// Projects in both layouts holding what XML cannot carry or nested without end: the save fails
// with its reason and keeps the old file, the readers refuse the file with a clear error.

#include "kernel/tests/document/ProjectFileSupport.h"

#include "ZException.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

// The message of the exception the loading of the project throws, or "loaded".
QString loadError(const QString& project)
{
    // A load can fail by throwing or by returning null. The null case gets a text of its own, so a
    // test that expects a certain reason fails with a readable message when none was given.
    try {
        return load(project) ? QStringLiteral("loaded") : QStringLiteral("refused without a message");
    } catch (const ZException& e) {
        return e.message();
    }
}

TEST(ProjectBadText, ANameXmlCannotCarryFailsTheSaveInBothLayouts)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    auto def = richDefinition(folder);
    const struct
    {
        const char* what;
        QString name;
        const char* code;
    } cases[] = {
        {"NUL", folder.filePath(QStringLiteral("a")) + QChar(0) + QStringLiteral("b.png"), "U+0000"},
        {"control character", folder.filePath(QStringLiteral("a\x01")), "U+0001"},
        // Encoding would silently replace it, so the names are checked before they are encoded.
        {"lone surrogate", folder.filePath(QStringLiteral("a")) + QChar(0xD800) + QStringLiteral("b.png"), "U+D800"},
    };
    for (const bool legacyText : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (legacyText ? " (text layout)" : " (XML layout)"));
            const QString path = folder.filePath(QStringLiteral("p.pano"));
            // The previous round left a bad name in the definition, so a good one is put back
            // first. Saving it gives this layout a valid file, which the failed save below must
            // leave untouched.
            def->pictures[2]->filePath = folder.filePath(QStringLiteral("c.png"));
            ASSERT_TRUE(def->Save(path, legacyText));
            const QByteArray before = readAll(path);
            def->pictures[2]->filePath = c.name;
            // Set by hand so that the check after the failed save means something: the flag must
            // survive, because the changes are still not on disk.
            def->modified = true;
            QString error;
            EXPECT_FALSE(def->Save(path, legacyText, &error));
            EXPECT_TRUE(error.contains(QLatin1String("XML cannot carry"))) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(c.code))) << error.toStdString();
            EXPECT_TRUE(def->modified);
            EXPECT_EQ(readAll(path), before);
            EXPECT_TRUE(load(path) != nullptr);
        }
    }
}

TEST(ProjectBadText, ReadersRefuseCharactersXmlCannotCarry)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    auto def = richDefinition(folder);
    const QString xml = folder.filePath(QStringLiteral("x.pano")), text = folder.filePath(QStringLiteral("t.pano"));
    ASSERT_TRUE(def->Save(xml, false));
    ASSERT_TRUE(def->Save(text, true));
    const QByteArray name("c.png");
    const struct
    {
        const char* what;
        QByteArray replacement;
        const char* code;
    } cases[] = {
        {"reference to NUL", "c&#0;.png", "U+0000"},
        {"reference to U+0001", "c&#1;.png", "U+0001"},
        {"hexadecimal reference to a surrogate", "c&#xD800;.png", "U+D800"},
        {"raw U+0001", "c\x01.png", "U+0001"},
        {"reference beyond Unicode", "c&#x110000;.png", "U+110000"},
    };
    for (const QString& project : {xml, text}) {
        const QByteArray saved = readAll(project);
        // Without this check a name missing from the file would leave the replacements without
        // effect, and the final case would load an unchanged project and prove nothing.
        ASSERT_TRUE(saved.contains(name));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in " + QFileInfo(project).fileName().toStdString());
            // QByteArray::replace changes the object it is called on, so it works on a copy and
            // each case starts from the bytes as saved.
            writeText(project, QByteArray(saved).replace(name, c.replacement));
            const QString error = loadError(project);
            EXPECT_TRUE(error.contains(QLatin1String("XML cannot carry"))) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(c.code))) << error.toStdString();
        }
        // A raw NUL ends the text for both readers: the XML layout is then refused as cut short.
        if (project == xml) {
            // The length 6 has to be given, since a QByteArray made from a plain C string would
            // stop at the NUL and hold only the c.
            writeText(project, QByteArray(saved).replace(name, QByteArray("c\0.png", 6)));
            EXPECT_TRUE(loadError(project).contains(QLatin1String("can not be read"))) << loadError(project).toStdString();
        }
        // Characters XML can carry, raw or as references, still read.
        writeText(project, QByteArray(saved).replace(name, "&#99;.png"));
        EXPECT_EQ(loadError(project), QStringLiteral("loaded"));
    }
}

TEST(ProjectBadText, DeepNestingIsRefusedBeforeTheTreeIsBuilt)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    auto def = richDefinition(folder);
    const QString xml = folder.filePath(QStringLiteral("x.pano")), text = folder.filePath(QStringLiteral("t.pano"));
    ASSERT_TRUE(def->Save(xml, false));
    ASSERT_TRUE(def->Save(text, true));
    const int levels = 50000;
    // Every opened element is closed again, so the inserted text is well formed and its depth is
    // the only reason to refuse it. At 50000 levels a reader that descends by recursion could run
    // out of stack.
    const QByteArray nest = QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels);
    for (const QString& project : {xml, text}) {
        SCOPED_TRACE(QFileInfo(project).fileName().toStdString());
        QByteArray bytes = readAll(project);
        // The two layouts spell the picture element differently, so the first spelling is tried
        // and then the other. If neither occurs, the position is -1 and the assertion stops the
        // test before the insertion.
        const int at = bytes.indexOf("<Image>") >= 0 ? bytes.indexOf("<Image>") : bytes.indexOf("<image");
        ASSERT_GT(at, 0);
        bytes.insert(at, nest);
        writeText(project, bytes);
        const QString error = loadError(project);
        EXPECT_TRUE(error.contains(QLatin1String("nested deeper than"))) << error.toStdString();
    }
}

} // namespace
