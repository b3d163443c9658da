/*
 * Forwards each value unchanged to a target kept by address, which must therefore outlive the
 * forwarder.
 */
#include "KernelSettingsWriter.h"

void KernelSettingsWriter::setValue(const QString&, const QVariant&)
{
}

ZSettingsManagerWriter::ZSettingsManagerWriter(KernelSettingsWriter& target)
    : m_target(&target)
{
}

void ZSettingsManagerWriter::setValue(const QString& key, const QVariant& value)
{
    m_target->setValue(key, value);
}
