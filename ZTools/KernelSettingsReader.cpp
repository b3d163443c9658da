/*
 * Answers typed settings lookups by key from a settings manager, a hash, an XML file or a chain of
 * readers. The hash and XML readers return the caller's default when a key is absent, which is
 * what lets the chain layer several sources. The manager and hash readers keep only a pointer, so
 * the object they were given must outlive them, while the XML reader loads its file once, in its
 * constructor, and answers from the parsed tree.
 */
#include "KernelSettingsReader.h"

#include "ZSettingsManager.h"
#include "ZXmlChecks.h"

#include <QByteArray>
#include <QDomNode>
#include <QFile>
#include <QStringList>
#include <QXmlStreamReader>

// ---- base -------------------------------------------------------------------------------------

bool KernelSettingsReader::getBool(const QString&, bool defaultValue)
{
    // The base knows no keys. Within a chain, returning the default leaves the value found so far
    // unchanged.
    return defaultValue;
}

int KernelSettingsReader::getInt(const QString&, int defaultValue)
{
    return defaultValue;
}

double KernelSettingsReader::getDouble(const QString&, double defaultValue)
{
    return defaultValue;
}

QString KernelSettingsReader::getString(const QString&, const QString& defaultValue)
{
    return defaultValue;
}

// ---- settings manager ---------------------------------------------------------------------------

ZSRFromZSettingsManager::ZSRFromZSettingsManager(ZSettingsManager& manager)
    : m_manager(&manager)
{
}

bool ZSRFromZSettingsManager::getBool(const QString& key, bool defaultValue)
{
    return m_manager->getBool(key, defaultValue);
}

int ZSRFromZSettingsManager::getInt(const QString& key, int defaultValue)
{
    return m_manager->getInt(key, defaultValue);
}

double ZSRFromZSettingsManager::getDouble(const QString& key, double defaultValue)
{
    return m_manager->getDouble(key, defaultValue);
}

QString ZSRFromZSettingsManager::getString(const QString& key, const QString& defaultValue)
{
    return m_manager->getString(key, defaultValue);
}

// ---- hash ---------------------------------------------------------------------------------------

ZSRFromQHash::ZSRFromQHash(const QHash<QString, QVariant>& hash)
    : m_hash(&hash)
{
}

bool ZSRFromQHash::getBool(const QString& key, bool defaultValue)
{
    // Only an absent key gives the default. QVariant turns text into true unless it is empty, "0"
    // or "false", so a stored "off" reads as true.
    const auto it = m_hash->constFind(key);
    return it == m_hash->constEnd() ? defaultValue : it.value().toBool();
}

int ZSRFromQHash::getInt(const QString& key, int defaultValue)
{
    const auto it = m_hash->constFind(key);
    if (it == m_hash->constEnd())
        return defaultValue;
    // A value that is present but does not convert, such as "abc", counts as absent.
    bool ok = false;
    const int v = it.value().toInt(&ok);
    return ok ? v : defaultValue;
}

double ZSRFromQHash::getDouble(const QString& key, double defaultValue)
{
    const auto it = m_hash->constFind(key);
    if (it == m_hash->constEnd())
        return defaultValue;
    bool ok = false;
    const double v = it.value().toDouble(&ok);
    return ok ? v : defaultValue;
}

QString ZSRFromQHash::getString(const QString& key, const QString& defaultValue)
{
    const auto it = m_hash->constFind(key);
    return it == m_hash->constEnd() ? defaultValue : it.value().toString();
}

// ---- XML file -----------------------------------------------------------------------------------

ZSRFromXMLFile::ZSRFromXMLFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    if (file.size() > maxFileSize)
        return;
    // The size reported above may be out of date or meaningless for a special file, so one byte
    // beyond the limit is requested: getting it proves the file is too large.
    QByteArray bytes = file.read(maxFileSize + 1);
    if (bytes.size() > maxFileSize)
        return;
    // Only the text before the first NUL byte is parsed.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString text = QString::fromUtf8(bytes);
    // The DOM builds and frees its tree recursively: a file nested deeper than any settings
    // file is refused rather than risking the stack, with the reason on the standard error and
    // in the log.
    const QString problem = zxml::nestingProblem(text, maxDepth);
    if (!problem.isEmpty()) {
        zxml::logRefusedFile(QStringLiteral("The settings file"), path, problem);
        return;
    }
    // A malformed file leaves whatever the parser built; parse errors are not reported.
    QXmlStreamReader reader(text);
    m_document.setContent(&reader, false);
}

// Walks down from the document element, whose own name is not part of the key: "a/b" finds <b>
// inside <a> inside the root. Empty parts are skipped, so "/a//b" is the same key. Each step needs
// exactly one child of that name; a missing or repeated element makes the lookup fail and leaves
// *text untouched. After a refused file the tree is empty, so such keys are not found.
bool ZSRFromXMLFile::lookup(const QString& key, QString* text) const
{
    QDomElement current = m_document.documentElement();
    const QStringList parts = key.split(QLatin1Char('/'), Qt::SkipEmptyParts, Qt::CaseSensitive);
    for (const QString& part : parts) {
        QDomElement found;
        int matches = 0;
        for (QDomElement child = current.firstChildElement(part); !child.isNull();
             child = child.nextSiblingElement(part)) {
            // A second match already proves the name ambiguous, so the rest need not be visited.
            if (++matches == 1)
                found = child;
            else
                break;
        }
        if (matches != 1)
            return false;
        current = found;
    }
    *text = current.text();
    return true;
}

bool ZSRFromXMLFile::getBool(const QString& key, bool defaultValue)
{
    QString text;
    if (!lookup(key, &text))
        return defaultValue;
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // Other text counts as a decimal number: "2" is true, "0" is false, and "yes" gives the
    // default.
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v != 0 : defaultValue;
}

int ZSRFromXMLFile::getInt(const QString& key, int defaultValue)
{
    QString text;
    if (!lookup(key, &text))
        return defaultValue;
    // Base 10 is fixed, so "010" is 10, while "0x10" and numbers too large for an int give the
    // default.
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : defaultValue;
}

double ZSRFromXMLFile::getDouble(const QString& key, double defaultValue)
{
    QString text;
    if (!lookup(key, &text))
        return defaultValue;
    // "1.5" is accepted, but "1,5" gives the default.
    bool ok = false;
    // QString's number parsing uses the C locale's notation whatever the user's locale is.
    const double v = text.toDouble(&ok);
    return ok ? v : defaultValue;
}

QString ZSRFromXMLFile::getString(const QString& key, const QString& defaultValue)
{
    QString text;
    return lookup(key, &text) ? text : defaultValue;
}

// ---- chain --------------------------------------------------------------------------------------

void ZSRFromZSRs::append(std::unique_ptr<KernelSettingsReader> reader)
{
    // Null readers are dropped here, so the getters can call each entry without a check.
    if (reader)
        m_readers.push_back(std::move(reader));
}

bool ZSRFromZSRs::getBool(const QString& key, bool defaultValue)
{
    bool v = defaultValue;
    for (const auto& reader : m_readers)
        v = reader->getBool(key, v);
    return v;
}

// Each reader receives the previous result as its default, so the last one that has the key wins
// and append order sets the priority. With default 4, a first reader holding 8 and a second
// without the key, the result is 8; if the second holds 2, it is 2. An empty chain returns the
// default.
int ZSRFromZSRs::getInt(const QString& key, int defaultValue)
{
    int v = defaultValue;
    for (const auto& reader : m_readers)
        v = reader->getInt(key, v);
    return v;
}

double ZSRFromZSRs::getDouble(const QString& key, double defaultValue)
{
    double v = defaultValue;
    for (const auto& reader : m_readers)
        v = reader->getDouble(key, v);
    return v;
}

QString ZSRFromZSRs::getString(const QString& key, const QString& defaultValue)
{
    QString v = defaultValue;
    for (const auto& reader : m_readers)
        v = reader->getString(key, v);
    return v;
}
