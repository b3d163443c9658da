/*
 * Finds compiled Qt translation files in a folder or a search path, chooses a locale name that
 * fits them, and installs translators into the application. Both install functions take the module
 * from the file name, skip it if the shared registry already holds it, and record it only after a
 * load succeeds. That registry lives as long as the process and is read and written under its
 * mutex. Merging two TS sources is separate work that uses neither the registry nor the
 * translators.
 */
#include "ZTranslations.h"

#include "ZFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTranslator>
#include <QXmlStreamWriter>

namespace {

struct ModuleRegistry
{
    QMutex mutex;
    // The keys carry the information: a module counts as installed by being present, and the
    // stored value is always true.
    QMap<QString, bool> modules;
};

ModuleRegistry& registry()
{
    static ModuleRegistry r;
    return r;
}

bool isSearchPathLocation(const QString& location)
{
    // The colon must come last, so a drive path such as C:/lang still counts as a plain folder.
    return location.endsWith(QLatin1Char(':'));
}

// The folders of a location: the search path's folders in order, or the one folder made absolute.
QStringList locationFolders(const QString& location)
{
    // QDir wants the prefix without its colon: "Translation:" is looked up as "Translation". A
    // prefix with no registered folders gives an empty list.
    if (isSearchPathLocation(location))
        return QDir::searchPaths(location.left(location.size() - 1));
    return {QFileInfo(location).absoluteFilePath()};
}

// Absolute paths of the plain ".qm" files of a location, folder by folder, unsorted.
QStringList translationFiles(const QString& location)
{
    const QStringList filters{QStringLiteral("*.qm")};
    const QDir::Filters kinds = QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    if (isSearchPathLocation(location))
        return listSearchPathFiles(location, filters, kinds, QDir::Unsorted);
    QStringList result;
    const QDir dir(QFileInfo(location).absoluteFilePath());
    for (const QFileInfo& entry : dir.entryInfoList(filters, kinds, QDir::Unsorted))
        result << entry.absoluteFilePath();
    return result;
}

// The module name and language of a translation file name.
const QRegularExpression& moduleFilePattern()
{
    // The second group takes either form: VelmoraVideo_de_DE.qm gives module VelmoraVideo and
    // language de_DE, qt_fr.qm gives qt and fr.
    static const QRegularExpression re(QStringLiteral("([0-9a-zA-Z]*)_([a-z]{2}|[a-z]{2}_[A-Z]{2})\\.qm$"));
    return re;
}

bool moduleInstalled(const QString& module)
{
    ModuleRegistry& r = registry();
    // The lock ends with this call. The mutex is not recursive, so holding it into recordModule
    // would deadlock.
    QMutexLocker lock(&r.mutex);
    return r.modules.contains(module);
}

void recordModule(const QString& module)
{
    ModuleRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    r.modules.insert(module, true);
}

// Loads `fileName` from `folder` (with the translator's fallback through shorter names) and
// installs it; false when nothing loads.
bool loadAndInstall(const QString& fileName, const QString& folder)
{
    // Qt keeps only a pointer to an installed translator, so the object must live on after this
    // call. The application owns it as parent; one that fails to load is deleted at once instead
    // of lingering until exit.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(fileName, folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

// Returns a null element when the file cannot be opened, is not well-formed or has another root
// than TS. Looking up children or attributes on a null element gives null or empty results, so
// callers need no check of their own.
QDomElement readTsRoot(const QString& path, QDomDocument& doc)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
        return QDomElement();
    const QDomElement root = doc.documentElement();
    return root.tagName() == QLatin1String("TS") ? root : QDomElement();
}

QString firstChildText(const QDomElement& parent, const QString& name)
{
    return parent.firstChildElement(name).text();
}

} // namespace

QLocale localeByName(const QString& name)
{
    return QLocale(name);
}

QLocale systemLocale()
{
    return QLocale::system();
}

QLocale localeFor(QLocale::Language language, QLocale::Country country)
{
    return QLocale(language, country);
}

QString nativeLanguageName(QLocale::Language language)
{
    return QLocale(language, QLocale::AnyCountry).nativeLanguageName();
}

QString languageDisplayName(const QLocale& locale)
{
    return QStringLiteral("%1 (%2)").arg(locale.nativeLanguageName(), locale.nativeCountryName());
}

QString resolveLanguage(const QString& language, const QString& location, const QString& moduleName)
{
    QLocale wanted = localeByName(language);
    // Escaped so that a character such as "." in the module name matches only itself.
    const QString module = QRegularExpression::escape(moduleName);
    const QRegularExpression pattern(module + QStringLiteral("_([\\w]{2})\\.qm$|") + module
                                         + QStringLiteral("_([\\w]{2})(_[\\w]{2})\\.qm$"),
                                     QRegularExpression::UseUnicodePropertiesOption);
    // Languages are compared, countries are not: a requested fr_CA matches a file for fr_FR.
    // (The native language names differ between regional variants, "français canadien" against
    // "français", so they cannot serve here.) A code naming no language matches nothing.
    const QLocale::Language wantedLanguage = wanted.language();
    bool found = false;
    for (const QString& path : translationFiles(location)) {
        const QRegularExpressionMatch m = pattern.match(path);
        if (!m.hasMatch())
            continue;
        // Only one alternative of the pattern takes part and the groups of the other are empty:
        // _fr.qm gives "fr", _fr_CA.qm gives "fr" + "_CA".
        const QString code = m.captured(1) + m.captured(2) + m.captured(3);
        if (code.isEmpty())
            continue;
        const QLocale::Language fileLanguage = localeByName(code).language();
        // QLocale turns an unknown name into the C locale. Without the first test, an unknown
        // requested language would equal an unknown file code.
        if (fileLanguage != QLocale::C && fileLanguage != QLocale::AnyLanguage && fileLanguage == wantedLanguage)
            found = true;
    }
    if (!found)
        wanted = localeByName(QStringLiteral("en_US"));
    // The name comes from the locale and not from the argument, so a request for "fr" returns
    // "fr_FR".
    return wanted.name();
}

void installTranslations(const QString& language, const QString& location)
{
    for (const QString& path : translationFiles(location)) {
        const QFileInfo info(path);
        const QRegularExpressionMatch m = moduleFilePattern().match(info.fileName());
        if (!m.hasMatch())
            continue;
        const QString module = m.captured(1);
        // A folder usually holds several languages of one module; after the first success the
        // others are passed over. A later call with another language likewise leaves installed
        // modules as they are.
        if (moduleInstalled(module))
            continue;
        // The file found only reveals the module. With language fr_FR, finding qt_de.qm leads to a
        // try of qt_fr_FR.qm in that same folder, then qt_fr.qm, then qt.qm. A failed try records
        // nothing, so the module gets another chance in the next folder.
        const QString fileName = module + QLatin1Char('_') + language + QStringLiteral(".qm");
        if (loadAndInstall(fileName, info.absolutePath()))
            recordModule(module);
    }
}

void installTranslation(const QString& fileName, const QString& location)
{
    const QRegularExpressionMatch m = moduleFilePattern().match(fileName);
    if (!m.hasMatch())
        return;
    const QString module = m.captured(1);
    // Tested once, before the loop, so recording the module for one folder does not stop the
    // following ones. Qt searches the newest translator first, so a text found in several folders
    // comes from the last.
    if (moduleInstalled(module))
        return;
    for (const QString& folder : locationFolders(location)) {
        if (loadAndInstall(fileName, folder))
            recordModule(module);
    }
}

QMap<QString, bool> installedTranslationModules()
{
    ModuleRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    // The copy is made while the lock is held, so the caller can read it without locking.
    return r.modules;
}

bool mergeTranslationFiles(const QString& translatedPath, const QString& templatePath,
                           const QString& outputPath)
{
    QDomDocument translatedDoc;
    const QDomElement translatedRoot = readTsRoot(translatedPath, translatedDoc);
    const QString language = translatedRoot.attribute(QStringLiteral("language"));
    QHash<QString, QString> translations;
    for (QDomElement context = translatedRoot.firstChildElement(QStringLiteral("context"));
         !context.isNull(); context = context.nextSiblingElement(QStringLiteral("context"))) {
        for (QDomElement message = context.firstChildElement(QStringLiteral("message"));
             !message.isNull(); message = message.nextSiblingElement(QStringLiteral("message"))) {
            // Keyed by source text alone, without the context, so a translation also serves
            // messages that stand in a different context of the template.
            translations.insert(firstChildText(message, QStringLiteral("source")),
                                firstChildText(message, QStringLiteral("translation")));
        }
    }

    QDomDocument templateDoc;
    const QDomElement templateRoot = readTsRoot(templatePath, templateDoc);

    // Both inputs are already parsed into memory, so the output may be one of them. QSaveFile
    // writes to a temporary file and replaces the target only on commit.
    QSaveFile out(outputPath);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamWriter xml(&out);
    // Set before the document starts, because the XML declaration names the encoding.
    xml.setCodec("UTF-8");
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE TS>"));
    xml.writeStartElement(QStringLiteral("TS"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.1"));
    xml.writeAttribute(QStringLiteral("language"), language);
    for (QDomElement context = templateRoot.firstChildElement(QStringLiteral("context"));
         !context.isNull(); context = context.nextSiblingElement(QStringLiteral("context"))) {
        xml.writeStartElement(QStringLiteral("context"));
        xml.writeTextElement(QStringLiteral("name"), firstChildText(context, QStringLiteral("name")));
        for (QDomElement message = context.firstChildElement(QStringLiteral("message"));
             !message.isNull(); message = message.nextSiblingElement(QStringLiteral("message"))) {
            const QString source = firstChildText(message, QStringLiteral("source"));
            xml.writeStartElement(QStringLiteral("message"));
            xml.writeTextElement(QStringLiteral("source"), source);
            // A source with no translation yields an empty element, so the message itself is kept.
            xml.writeTextElement(QStringLiteral("translation"), translations.value(source));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // A full disk fails the flush of the buffered tail; the commit alone would rename a cut file
    // over the output.
    if (xml.hasError() || !out.flush()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
