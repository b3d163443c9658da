#pragma once
// Readers through which a settings record's single load routine reads its fields from the
// settings store, a hash of values, an XML file, or an ordered chain of other readers.
//
// Every getter takes a key (a group and a name joined by "/") and a default, and returns the
// value found or the default; the base class answers nothing. Readers cache nothing and take no
// lock: a reader is used by the one thread that runs the load.

#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

class ZSettingsManager;

class KernelSettingsReader
{
public:
    KernelSettingsReader() = default;
    virtual ~KernelSettingsReader() = default;

    KernelSettingsReader(const KernelSettingsReader&) = delete;
    KernelSettingsReader& operator=(const KernelSettingsReader&) = delete;

    virtual bool getBool(const QString& key, bool defaultValue);
    virtual int getInt(const QString& key, int defaultValue);
    virtual double getDouble(const QString& key, double defaultValue);
    virtual QString getString(const QString& key, const QString& defaultValue);
};

// Reads the settings manager (not owned) through its plain getters.
class ZSRFromZSettingsManager : public KernelSettingsReader
{
public:
    explicit ZSRFromZSettingsManager(ZSettingsManager& manager);

    bool getBool(const QString& key, bool defaultValue) override;
    int getInt(const QString& key, int defaultValue) override;
    double getDouble(const QString& key, double defaultValue) override;
    QString getString(const QString& key, const QString& defaultValue) override;

private:
    ZSettingsManager* m_manager;
};

// Reads the caller's hash, which is referred to (not copied) and must outlive the reader.
class ZSRFromQHash : public KernelSettingsReader
{
public:
    explicit ZSRFromQHash(const QHash<QString, QVariant>& hash);

    bool getBool(const QString& key, bool defaultValue) override;
    int getInt(const QString& key, int defaultValue) override;
    double getDouble(const QString& key, double defaultValue) override;
    QString getString(const QString& key, const QString& defaultValue) override;

private:
    const QHash<QString, QVariant>* m_hash;
};

// Reads an XML settings file, loaded once at construction: one element per key part below a
// root element whose name plays no part, the value as the innermost element's text. The key
// path is walked child by child: each part must name exactly one direct child element of the
// element of the previous part. A missing, unreadable, oversized or too deeply nested file gives
// an empty document.
class ZSRFromXMLFile : public KernelSettingsReader
{
public:
    // Files larger than this are not read (settings files are a few kilobytes).
    static constexpr qint64 maxFileSize = 64 * 1024 * 1024;
    // Files whose elements nest deeper than this are not read either.
    static constexpr int maxDepth = 1000;

    explicit ZSRFromXMLFile(const QString& path);

    bool getBool(const QString& key, bool defaultValue) override;
    int getInt(const QString& key, int defaultValue) override;
    double getDouble(const QString& key, double defaultValue) override;
    QString getString(const QString& key, const QString& defaultValue) override;

private:
    // The value text of the key; false when the path does not lead to exactly one element.
    bool lookup(const QString& key, QString* text) const;

    QDomDocument m_document;
};

// An ordered chain of readers, owned by the chain. Each reader in turn gets the value so far as
// its default, so the last reader that answers a key wins; an empty chain gives the default.
class ZSRFromZSRs : public KernelSettingsReader
{
public:
    ZSRFromZSRs() = default;

    // Appends a reader at the end of the chain; the chain takes ownership.
    void append(std::unique_ptr<KernelSettingsReader> reader);
    // Builds a reader of type T in place at the end of the chain and returns it.
    template <typename T, typename... Args>
    T& emplace(Args&&... args)
    {
        auto reader = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *reader;
        append(std::move(reader));
        return ref;
    }
    int count() const { return static_cast<int>(m_readers.size()); }

    bool getBool(const QString& key, bool defaultValue) override;
    int getInt(const QString& key, int defaultValue) override;
    double getDouble(const QString& key, double defaultValue) override;
    QString getString(const QString& key, const QString& defaultValue) override;

private:
    std::vector<std::unique_ptr<KernelSettingsReader>> m_readers;
};
