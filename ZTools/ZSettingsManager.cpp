/*
 * Reads and writes settings through a QSettings object and keeps a separate table of registered
 * defaults beside it. The plain getters go through storedValue and see only the platform object,
 * while the cached getters go through cachedRead, which consults the table when the platform
 * object has no value or the manager is memory-only. value() links the two paths: it registers the
 * caller's default, so that a later cached getter finds it without being given one. Defaults
 * therefore have to be registered before the first cached read of a key.
 */
#include "ZSettingsManager.h"

#include "ZAppVersion.h"
#include "ZVersion.h"
#include "ZXmlChecks.h"

// The flag affects only cachedRead and sync; setValue, contains and the plain getters still work
// on the platform object.
ZSettingsManager::ZSettingsManager()
    : m_settings(new QSettings())
    , m_memoryOnly(true)
{
}

ZSettingsManager::ZSettingsManager(QSettings::Scope scope, const QString& organisation,
                                   const QString& application)
    : m_settings(new QSettings(QSettings::NativeFormat, scope, organisation, application))
    , m_memoryOnly(false)
{
    // A damaged file is read for what it still holds, and its user is told which file and why.
    // The file is read on first use, and only then says whether it is damaged.
    (void)m_settings->allKeys();
    // Neither error stops construction: the manager stays usable, and keys that could not be read
    // give the callers' defaults.
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::FormatError)
        zxml::logRefusedFile(QStringLiteral("The settings file"), m_settings->fileName(),
                             QStringLiteral("it is damaged: only the settings that still read are used"));
    else if (status == QSettings::AccessError)
        zxml::logRefusedFile(QStringLiteral("The settings file"), m_settings->fileName(),
                             QStringLiteral("it cannot be opened"));
}

ZSettingsManager::~ZSettingsManager() = default;

void ZSettingsManager::setValue(const QString& key, const QVariant& value)
{
    // A cached getter sees the new value at once, since the platform store wins there; on a
    // memory-only manager it keeps returning the table's entry.
    m_settings->setValue(key, value);
}

void ZSettingsManager::sync()
{
    // QSettings::sync also loads changes that other processes have made to the store in the
    // meantime.
    if (m_settings && !m_memoryOnly)
        m_settings->sync();
}

bool ZSettingsManager::contains(const QString& key) const
{
    return m_settings->contains(key);
}

void ZSettingsManager::setCachedValue(const QString& key, const QVariant& value, bool overwrite)
{
    if (overwrite || !m_cache.contains(key))
        m_cache.insert(key, value);
}

QVariant ZSettingsManager::value(const QString& key, const QVariant& defaultValue)
{
    // The first registered default stays. If the store lacks the key, value(key, 5) followed by
    // value(key, 7) returns 7 the second time, but getCachedInt(key) still gives 5.
    setCachedValue(key, defaultValue, false);
    return m_settings->value(key, defaultValue);
}

QVariant ZSettingsManager::storedValue(const QString& key, const QVariant& defaultValue) const
{
    return m_settings->value(key, defaultValue);
}

bool ZSettingsManager::getBool(const QString& key, bool defaultValue) const
{
    // Text converts by QVariant's rule: empty, "0" and "false" in any case give false, and other
    // text gives true.
    return storedValue(key, QVariant(defaultValue)).toBool();
}

int ZSettingsManager::getInt(const QString& key, int defaultValue) const
{
    bool ok = false;
    const int v = storedValue(key, QVariant(defaultValue)).toInt(&ok);
    // toInt gives 0 on failure, which could pass for a real setting; the flag tells them apart.
    // Stored text "abc" with default 3 gives 3.
    return ok ? v : defaultValue;
}

double ZSettingsManager::getDouble(const QString& key, double defaultValue) const
{
    bool ok = false;
    const double v = storedValue(key, QVariant(defaultValue)).toDouble(&ok);
    return ok ? v : defaultValue;
}

QString ZSettingsManager::getString(const QString& key, const QString& defaultValue) const
{
    return storedValue(key, QVariant(defaultValue)).toString();
}

QStringList ZSettingsManager::getStringList(const QString& key, const QStringList& defaultValue) const
{
    return storedValue(key, QVariant(defaultValue)).toStringList();
}

QColor ZSettingsManager::getColor(const QString& key, const QColor& defaultValue) const
{
    // The default covers only an absent key; a stored value that does not convert gives an invalid
    // colour.
    return storedValue(key, QVariant(defaultValue)).value<QColor>();
}

QByteArray ZSettingsManager::getByteArray(const QString& key, const QByteArray& defaultValue) const
{
    return storedValue(key, QVariant(defaultValue)).toByteArray();
}

QRect ZSettingsManager::getRect(const QString& key, const QRect& defaultValue) const
{
    return storedValue(key, QVariant(defaultValue)).toRect();
}

QDateTime ZSettingsManager::getDateTime(const QString& key, const QDateTime& defaultValue) const
{
    return storedValue(key, QVariant(defaultValue)).toDateTime();
}

QVariant ZSettingsManager::cachedRead(const QString& key)
{
    if (!m_memoryOnly && m_settings->contains(key))
        return m_settings->value(key, QVariant());
    auto it = m_cache.find(key);
    // The empty entry counts as present, so a later setCachedValue without overwrite, or value(),
    // will not replace it.
    if (it == m_cache.end())
        it = m_cache.insert(key, QVariant());
    return it.value();
}

bool ZSettingsManager::getCachedBool(const QString& key)
{
    return cachedRead(key).toBool();
}

int ZSettingsManager::getCachedInt(const QString& key)
{
    return cachedRead(key).toInt();
}

double ZSettingsManager::getCachedDouble(const QString& key)
{
    return cachedRead(key).toDouble();
}

QString ZSettingsManager::getCachedString(const QString& key)
{
    return cachedRead(key).toString();
}

QStringList ZSettingsManager::getCachedStringList(const QString& key)
{
    return cachedRead(key).toStringList();
}

QColor ZSettingsManager::getCachedColor(const QString& key)
{
    return cachedRead(key).value<QColor>();
}

QByteArray ZSettingsManager::getCachedByteArray(const QString& key)
{
    return cachedRead(key).toByteArray();
}

QRect ZSettingsManager::getCachedRect(const QString& key)
{
    return cachedRead(key).toRect();
}

QDateTime ZSettingsManager::getCachedDateTime(const QString& key)
{
    return cachedRead(key).toDateTime();
}

QString globalSettingsApplicationName()
{
    // The version is part of the store's name, so 2.6.2 and 2.6.3 share their settings while 2.7
    // opens a separate store.
    return QStringLiteral("Dorazad Ozove Rad ")
           + ZVersion(applicationVersionText(), false).shortText();
}

ZSettingsManager& globalSettingsManager()
{
    // The language makes this first construction thread-safe, but not the calls made on the
    // manager afterwards.
    static ZSettingsManager manager(QSettings::UserScope, QStringLiteral("Zevra"),
                                    globalSettingsApplicationName());
    return manager;
}
