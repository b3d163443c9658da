#pragma once
// The application's persistent settings store: a thin layer over the platform settings object
// (QSettings, native format) with an in-memory table of values registered at run time.
//
// Keys are a group and a name joined by "/" ("application/language", "video/presets/usercount").
// Plain getters read the platform store with the caller's default. Cached getters take no
// default: a value held by the platform store wins; otherwise the value registered in the cache
// (by setCachedValue or value) is used, and a key the cache does not know gets an empty entry.
//
// The manager takes no lock and guards neither its cache nor the platform object (the cached
// getters write the cache): callers on several threads serialise their use themselves.

#include "KernelSettingsWriter.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class ZSettingsManager : public KernelSettingsWriter
{
public:
    // Memory-only manager: a platform settings object with the running application's names, but
    // the cached getters read the cache alone.
    ZSettingsManager();
    // Manager over the platform store of the given scope and names (native format).
    ZSettingsManager(QSettings::Scope scope, const QString& organisation, const QString& application);
    ~ZSettingsManager() override;

    ZSettingsManager(const ZSettingsManager&) = delete;
    ZSettingsManager& operator=(const ZSettingsManager&) = delete;

    // Stores the value in the platform store; the cache is not touched.
    void setValue(const QString& key, const QVariant& value) override;
    // True when the platform store holds the key (the cache is not consulted).
    bool contains(const QString& key) const;
    // Writes the changes still pending to the platform store now (no-op for a memory-only one).
    void sync();
    // Registers a value in the cache when it has no entry for the key yet, or always with overwrite.
    void setCachedValue(const QString& key, const QVariant& value, bool overwrite);
    // Registers the default in the cache (without overwriting an entry) and returns the stored
    // value, or the default when the store lacks the key.
    QVariant value(const QString& key, const QVariant& defaultValue);

    // Plain getters: the stored value converted, the default when the key is absent; getInt and
    // getDouble also give the default when the stored value does not convert.
    bool getBool(const QString& key, bool defaultValue) const;
    int getInt(const QString& key, int defaultValue) const;
    double getDouble(const QString& key, double defaultValue) const;
    QString getString(const QString& key, const QString& defaultValue) const;
    QStringList getStringList(const QString& key, const QStringList& defaultValue) const;
    QColor getColor(const QString& key, const QColor& defaultValue) const;
    QByteArray getByteArray(const QString& key, const QByteArray& defaultValue) const;
    QRect getRect(const QString& key, const QRect& defaultValue) const;
    QDateTime getDateTime(const QString& key, const QDateTime& defaultValue) const;

    // Cached getters (see the header comment); a value that does not convert gives 0 for int and
    // double, an empty entry gives false, 0, an empty text or list, an invalid colour, empty
    // bytes, a null rectangle or a null date and time.
    bool getCachedBool(const QString& key);
    int getCachedInt(const QString& key);
    double getCachedDouble(const QString& key);
    QString getCachedString(const QString& key);
    QStringList getCachedStringList(const QString& key);
    QColor getCachedColor(const QString& key);
    QByteArray getCachedByteArray(const QString& key);
    QRect getCachedRect(const QString& key);
    QDateTime getCachedDateTime(const QString& key);

private:
    QVariant storedValue(const QString& key, const QVariant& defaultValue) const;
    QVariant cachedRead(const QString& key);

    std::unique_ptr<QSettings> m_settings;
    bool m_memoryOnly;
    QHash<QString, QVariant> m_cache;
};

// The application name of the settings store: "Dorazad Ozove Rad", one blank and the first two
// numbers of the program version joined by "." ("Dorazad Ozove Rad 2.6" for 2.6.2.400).
QString globalSettingsApplicationName();

// The process-wide settings store (user scope, organisation "Zevra", application
// globalSettingsApplicationName()), built on first use and destroyed at process exit.
ZSettingsManager& globalSettingsManager();
