#pragma once
// The packet grid of an MPEG transport stream file: packets of one size (188 bytes, or 192 for
// the Blu-ray flavour with its 4-byte arrival time first), each with its 0x47 sync byte at the
// same offset.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ztest {

struct TransportPackets
{
    bool read = false;      // the file could be read and is not empty
    qint64 bytes = 0;       // its size
    bool whole = false;     // a whole number of packets
    int unsynced = 0;       // packets without their sync byte
};

inline TransportPackets scanTransportPackets(const QString& path, int packetSize, int syncOffset)
{
    TransportPackets out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray bytes = file.readAll();
    out.bytes = bytes.size();
    out.read = !bytes.isEmpty();
    out.whole = bytes.size() % packetSize == 0;
    for (int at = syncOffset; at < bytes.size(); at += packetSize)
        out.unsynced += bytes[at] != char(0x47);
    return out;
}

} // namespace ztest
