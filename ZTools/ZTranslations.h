#pragma once
// User-interface language and the compiled translation files (".qm") of every module.
//
// A translation file is named module + "_" + language (+ "_" + country) + ".qm", for example
// qt_fr.qm or VelmoraVideo_de_DE.qm. A location is either a search-path prefix ending in ":"
// ("Translation:", all folders of that search path in their order) or one folder.

#include <QLocale>
#include <QMap>
#include <QString>

// The locale name to use for `language`: the canonical name of its locale when the location
// holds a file of `moduleName` in the same language (countries are not compared), "en_US"
// otherwise.
QString resolveLanguage(const QString& language, const QString& location, const QString& moduleName);

// Installs one translator per module found at the location, taken from the first folder (in
// search-path order) whose file for `language` loads; the name falls back from language and
// country to language alone and to the bare module name.
void installTranslations(const QString& language, const QString& location);

// The single-file form: `fileName` (module + "_" + language + ".qm") is loaded from each folder
// of the location in turn and every translator that loads is installed, unless the module
// already has one.
void installTranslation(const QString& fileName, const QString& location);

// The modules that have a translator installed (entries are never removed).
QMap<QString, bool> installedTranslationModules();

QLocale localeByName(const QString& name);
QLocale systemLocale();
QLocale localeFor(QLocale::Language language, QLocale::Country country);
// The language's name in that language.
QString nativeLanguageName(QLocale::Language language);
// "%1 (%2)": the locale's language and country, each in its own language.
QString languageDisplayName(const QLocale& locale);

// Writes to `outputPath` a translation source ("TS") file with the contexts and messages of the
// template and, for each message, the translation the translated file gives to the same source
// text (the last one wins when several contexts translate it). An unreadable input counts as an
// empty document. Returns false when the output could not be written; an existing output is
// then left as it was.
bool mergeTranslationFiles(const QString& translatedPath, const QString& templatePath,
                           const QString& outputPath);
