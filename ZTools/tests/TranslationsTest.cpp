/*
 * Exercises the lookup of Qt translation files, their installation per module and the merging of
 * .ts documents. The fixture registers a search prefix over three folders for the length of one
 * test, while installed translators and the map of installed modules live on in the process. The
 * tests that install therefore expect success for different modules, so that they do not disturb
 * each other. The merge tests stand apart from this and work on files in temporary folders or on a
 * small mounted volume.
 */
#include "ZTranslations.h"

#include "SmallVolume.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The macro must expand to a string literal, since it is joined with the text after it at compile
// time.
QString compiledFolder(const char* name)
{
    return QStringLiteral(ZEVRA_TEST_BINARY_DIR "/translations/") + QLatin1String(name);
}

// QCoreApplication::translate() returns the source text when no installed translator knows it. A
// result equal to the argument therefore means that no translation is in place: "Shared" stays
// "Shared" until its file is installed.
QString translated(const char* source)
{
    return QCoreApplication::translate("ZTranslationsTest", source);
}

// The three folders of the translation search path, in the application's order: the user's own
// translations, those of the installation and the built-in ones.
class Translations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order of the list is the order of the search, so a file in the user folder hides one
        // of the same name in the other two.
        QDir::setSearchPaths(QStringLiteral("ZTestTranslation"),
                             {compiledFolder("user"), compiledFolder("install"), compiledFolder("builtin")});
    }
    // An empty list removes the prefix again; search paths are global to the process and would
    // otherwise reach later tests.
    void TearDown() override { QDir::setSearchPaths(QStringLiteral("ZTestTranslation"), {}); }

    // The colon at the end makes this a search prefix for QDir instead of a folder name.
    const QString location = QStringLiteral("ZTestTranslation:");
};

TEST_F(Translations, ResolvesTheLanguageOfAnAvailableModuleFile)
{
    struct Case
    {
        const char* requested;
        const char* module;
        const char* expected;
    };
    // The language alone has to match: "de_AT" keeps its country, a bare "de" gains one and
    // becomes "de_DE", and a language without a file for the module falls back to "en_US".
    // "Velmora.ideo" would find the files of VelmoraVideo if its dot were taken as a wildcard.
    const Case cases[] = {
        {"de", "VelmoraVideo", "de_DE"},
        {"de_DE", "VelmoraVideo", "de_DE"},
        {"de_AT", "VelmoraVideo", "de_AT"}, // countries are not compared
        {"fr_CA", "VelmoraVideo", "fr_CA"}, // from the built-in folder
        {"it", "VelmoraVideo", "en_US"},
        {"", "VelmoraVideo", "en_US"},
        {"de", "Panel", "de_DE"},           // a file with language and country
        {"fr", "Panel", "en_US"},
        {"de", "Missing", "en_US"},
        {"de", "Velmora.ideo", "en_US"},    // the module name is literal text
        {"de", "notes", "en_US"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveLanguage(QLatin1String(c.requested), location, QLatin1String(c.module)),
                  QLatin1String(c.expected))
            << c.requested << " " << c.module;
    }
    // A plain folder as the location.
    EXPECT_EQ(resolveLanguage(QStringLiteral("fr"), compiledFolder("user"), QStringLiteral("VelmoraVideo")),
              QStringLiteral("en_US"));
    // The same request as before gives another answer, because a plain folder is searched alone.
    EXPECT_EQ(resolveLanguage(QStringLiteral("fr"), compiledFolder("builtin"), QStringLiteral("VelmoraVideo")),
              QStringLiteral("fr_FR"));
    // An unregistered prefix leads to no files and so to the English fallback, not to an error.
    EXPECT_EQ(resolveLanguage(QStringLiteral("de"), QStringLiteral("NoSuchSearchPath:"), QStringLiteral("VelmoraVideo")),
              QStringLiteral("en_US"));
}

// Installed translators stay for the rest of the process, so the whole sequence is one test.
TEST_F(Translations, InstallsEachModuleOnceFromTheFirstFolderThatLoads)
{
    // The expected texts spell out module, language and folder, so each lookup shows which file
    // was loaded.
    installTranslations(QStringLiteral("de_DE"), location);
    // Language-only files through the name fallback, the user folder first.
    EXPECT_EQ(translated("VelmoraVideo"), QStringLiteral("VelmoraVideo de user"));
    EXPECT_EQ(translated("qt"), QStringLiteral("qt de user"));
    // The installation's file with language and country comes before the built-in one.
    EXPECT_EQ(translated("Panel"), QStringLiteral("Panel de_DE install"));
    EXPECT_EQ(translated("Extra"), QStringLiteral("Extra de builtin"));
    // Only French files exist for this module; files without a language are ignored.
    EXPECT_EQ(translated("Shared"), QStringLiteral("Shared"));
    EXPECT_EQ(translated("notes"), QStringLiteral("notes"));

    QMap<QString, bool> modules = installedTranslationModules();
    // value() gives false for a key that is absent, so this fails both for a module without an
    // entry and for one marked as not installed.
    for (const char* m : {"VelmoraVideo", "qt", "Panel", "Extra"})
        EXPECT_TRUE(modules.value(QLatin1String(m))) << m;
    // Not even an entry may exist here, as the French run below still has to find this module
    // open.
    EXPECT_FALSE(modules.contains(QStringLiteral("Shared")));
    EXPECT_FALSE(modules.contains(QStringLiteral("notes")));

    // A later run adds the modules still open and leaves the installed ones alone; the user
    // folder's file wins over the built-in one of the same module.
    installTranslations(QStringLiteral("fr_FR"), location);
    EXPECT_EQ(translated("Shared"), QStringLiteral("Shared fr user"));
    // A French file for this module exists in the built-in folder, as the language test shows. Qt
    // asks the translator installed last first, so a second one for the module would show up here.
    EXPECT_EQ(translated("VelmoraVideo"), QStringLiteral("VelmoraVideo de user"));
    EXPECT_TRUE(installedTranslationModules().value(QStringLiteral("Shared")));
}

// The module is the part of the file name before the language: "Single_de.qm" is recorded as
// "Single".
TEST_F(Translations, InstallsASingleFileByName)
{
    installTranslation(QStringLiteral("notes.qm"), compiledFolder("builtin"));
    EXPECT_FALSE(installedTranslationModules().contains(QStringLiteral("notes")));
    // A call that installs nothing must leave no entry behind; the same file name from another
    // folder has to succeed afterwards.
    installTranslation(QStringLiteral("Single_de.qm"), compiledFolder("user"));
    EXPECT_FALSE(installedTranslationModules().contains(QStringLiteral("Single")));

    installTranslation(QStringLiteral("Single_de.qm"), compiledFolder("single"));
    EXPECT_TRUE(installedTranslationModules().value(QStringLiteral("Single")));
    EXPECT_EQ(translated("Single"), QStringLiteral("Single de single"));
}

TEST(TranslationNames, LanguagesDisplayInTheirOwnLanguage)
{
    EXPECT_EQ(languageDisplayName(localeByName(QStringLiteral("de_DE"))), QStringLiteral("Deutsch (Deutschland)"));
    EXPECT_EQ(languageDisplayName(localeFor(QLocale::French, QLocale::France)), QStringLiteral("français (France)"));
    EXPECT_EQ(nativeLanguageName(QLocale::German), QStringLiteral("Deutsch"));
    // A language without a country is completed with one, here Germany.
    EXPECT_EQ(localeByName(QStringLiteral("de")).name(), QStringLiteral("de_DE"));
}

TEST(TranslationMerge, KeepsTheTemplateAndTakesTranslationsBySource)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("merged.ts"));
    // The arguments are the translations, the template and the output, in this order.
    ASSERT_TRUE(mergeTranslationFiles(ztest::dataPath(QStringLiteral("merge/translated.ts")),
                                      ztest::dataPath(QStringLiteral("merge/template.ts")), output));
    // The whole documents are compared as text, so a change in layout or in the order of messages
    // fails as well.
    EXPECT_EQ(QString::fromUtf8(ztest::readAll(output)),
              QString::fromUtf8(ztest::readAll(ztest::dataPath(QStringLiteral("merge/expected.ts")))));
}

TEST(TranslationMerge, UnreadableInputsGiveAnEmptyDocument)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("merged.ts"));
    // A missing first input is no failure: the call succeeds and writes the template's messages
    // without translations. The template is a document already merged, to show that its own
    // translations are not carried over.
    ASSERT_TRUE(mergeTranslationFiles(dir.filePath(QStringLiteral("missing.ts")),
                                      ztest::dataPath(QStringLiteral("merge/expected.ts")), output));
    const QString merged = QString::fromUtf8(ztest::readAll(output));
    EXPECT_TRUE(merged.contains(QStringLiteral("<TS version=\"2.1\" language=\"\">")));
    EXPECT_TRUE(merged.contains(QStringLiteral("<translation></translation>")));
    EXPECT_FALSE(merged.contains(QStringLiteral("Ouvrir")));

    // A document whose root is not "TS" has no contexts.
    QFile notTs(dir.filePath(QStringLiteral("other.xml")));
    ASSERT_TRUE(notTs.open(QIODevice::WriteOnly));
    notTs.write("<other><context><name>X</name></context></other>");
    // Closing flushes the buffered bytes before the merge opens the file by its name.
    notTs.close();
    // The template decides which contexts are written. The output, which is also the first input
    // here, held messages before and must hold no context afterwards.
    ASSERT_TRUE(mergeTranslationFiles(output, notTs.fileName(), output));
    EXPECT_FALSE(QString::fromUtf8(ztest::readAll(output)).contains(QStringLiteral("<context>")));
}

TEST(TranslationMerge, UnwritableOutputReportsFailureAndKeepsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A missing parent folder stops root as well, which a write-protected folder would not.
    const QString output = dir.filePath(QStringLiteral("no/such/folder/merged.ts"));
    EXPECT_FALSE(mergeTranslationFiles(ztest::dataPath(QStringLiteral("merge/translated.ts")),
                                       ztest::dataPath(QStringLiteral("merge/template.ts")), output));
    EXPECT_FALSE(QFile::exists(output));
}

TEST(TranslationMerge, AFullDiskFailsAndKeepsTheOldOutput)
{
    // GTEST_SKIP returns from the test, so nothing below runs without root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small volume needs root";
    ztest::SmallVolume volume;
    ASSERT_TRUE(volume.mounted()) << volume.error();
    const QString output = volume.path() + QStringLiteral("/merged.ts");
    {
        // The inner scope closes the file, so that the three bytes are on the volume before it is
        // filled up.
        QFile old(output);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        ASSERT_EQ(old.write("old"), 3);
    }
    volume.fill();
    EXPECT_FALSE(mergeTranslationFiles(ztest::dataPath(QStringLiteral("merge/translated.ts")),
                                       ztest::dataPath(QStringLiteral("merge/template.ts")), output));
    // The old content survives only if the output is not truncated before the new document has
    // been written in full.
    EXPECT_EQ(ztest::readAll(output), QByteArray("old"));
    // Hidden and system files are listed too, so a temporary file left by the failed merge would
    // appear as a third entry. entryList() sorts by name, which fixes the order expected here.
    EXPECT_EQ(QDir(volume.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("filler"), QStringLiteral("merged.ts")}));
}

} // namespace
