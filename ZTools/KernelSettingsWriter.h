#pragma once
// The one-operation interface through which settings records save their keys, and the writer
// that forwards every value to another writer (in practice the application settings store).

#include <QString>
#include <QVariant>

// A settings record's save routine calls setValue once per field with the field's key (a group
// and a name joined by "/") and its value. The interface's own setValue does nothing.
class KernelSettingsWriter
{
public:
    KernelSettingsWriter() = default;
    virtual ~KernelSettingsWriter() = default;

    virtual void setValue(const QString& key, const QVariant& value);

protected:
    KernelSettingsWriter(const KernelSettingsWriter&) = default;
    KernelSettingsWriter& operator=(const KernelSettingsWriter&) = default;
};

// Passes every value on to the target writer (not owned), so that a save routine can be pointed
// at the settings store through a separate writer object.
class ZSettingsManagerWriter : public KernelSettingsWriter
{
public:
    explicit ZSettingsManagerWriter(KernelSettingsWriter& target);

    void setValue(const QString& key, const QVariant& value) override;

private:
    KernelSettingsWriter* m_target;
};
