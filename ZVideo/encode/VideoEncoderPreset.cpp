/*
 * Builds the built-in presets from the codec layer's list and moves preset lists to and from
 * key-value stores. The reading and writing logic sits in readVideoPresets and writeVideoPresets;
 * the load, save, import and export functions just choose the reader or writer. Position carries
 * meaning: the first eight entries are taken as built-ins and the rest as user presets, so that
 * order must be kept. Sizes, rate lists and limits are not stored but come from the codec list
 * again on each read.
 */
#include "encode/VideoEncoderPreset.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "XMLKernelSettingsWriter.h"
#include "ZCodecPresets.h"
#include "ZException.h"
#include "ZSettingsManager.h"

#include <QDomDocument>

namespace {

// The names of the built-in presets in the codec layer's list, in index order.
const char* const BuiltinNames[builtinVideoEncoderPresetCount] = {
    "H.264 Baseline", "H.264 Main", "H.264 High", "H.264 4K", "H.264 4K Cinema", "H.264 4K UHDTV",
    "BD H.264 Low Resolution", "BD H.264 High Resolution",
};

const QString Root = QStringLiteral("video/presets/");

// The ceiling of the video bit rate from the H.264 level (times ten). Levels below 4 are the
// 3.x levels of the High profile, whose ceiling is 25 Mbit/s.
int levelCeiling(int levelId)
{
    // Level 31 gives 25 Mbit/s, 41 gives 62.5 and 51 gives 300; 40 and 50 themselves belong to the
    // higher step.
    return levelId < 40 ? 25000000 : levelId < 50 ? 62500000 : 300000000;
}

QVector<double> distinct(const std::vector<double>& rates)
{
    QVector<double> out;
    // The first occurrence stays, so the order of the codec list survives. The comparison is
    // exact: 29.97 and 30000/1001 would both be kept.
    for (double r : rates)
        if (!out.contains(r))
            out.append(r);
    return out;
}

QString builtinPrefix(const VideoEncoderPreset& p)
{
    // replace edits in place, hence the copy of the name. "H.264 4K UHDTV" gives
    // "video/presets/H.264_4K_UHDTV".
    return Root + QString(p.name).replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString userPrefix(int j)
{
    // j counts the user presets from 0, not the positions in the list.
    return Root + QStringLiteral("user%1").arg(j);
}

void readOverrides(VideoEncoderPreset& p, KernelSettingsReader& reader, const QString& prefix)
{
    // p must already hold the values to fall back on, since they are passed as the defaults.
    p.frameRate = reader.getDouble(prefix + QStringLiteral("/framerate"), p.frameRate);
    p.standard = reader.getInt(prefix + QStringLiteral("/standard"), p.standard);
    p.videoBitRate = reader.getInt(prefix + QStringLiteral("/videobitrate"), p.videoBitRate);
    p.audioBitRate = reader.getInt(prefix + QStringLiteral("/audiobitrate"), p.audioBitRate);
}

void writeOverrides(const VideoEncoderPreset& p, KernelSettingsWriter& writer, const QString& prefix)
{
    // The key endings must match those in readOverrides, or a saved value would be lost on the
    // next read.
    writer.setValue(prefix + QStringLiteral("/framerate"), p.frameRate);
    writer.setValue(prefix + QStringLiteral("/standard"), p.standard);
    writer.setValue(prefix + QStringLiteral("/videobitrate"), p.videoBitRate);
    writer.setValue(prefix + QStringLiteral("/audiobitrate"), p.audioBitRate);
}

} // namespace

QVector<VideoEncoderPreset> builtinVideoEncoderPresets()
{
    const CodecPresetList& codecs = userCodecPresetList();
    int indexes[builtinVideoEncoderPresetCount];
    for (int i = 0; i < builtinVideoEncoderPresetCount; ++i) {
        // The result follows the order of BuiltinNames, not that of the codec list, so "H.264
        // Baseline" has index 0 wherever the codec list holds it.
        indexes[i] = codecs.indexOf(BuiltinNames[i]);
        if (indexes[i] < 0)
            throw ZException(QStringLiteral("Can not create encoding preset number %1 over %2").arg(i).arg(codecs.size()),
                             QStringLiteral("ZVideoEncoderPreset"));
    }
    QVector<VideoEncoderPreset> list;
    for (int index : indexes) {
        const CodecPreset& c = codecs.at(index);
        VideoEncoderPreset p;
        p.name = p.basePresetName = QString::fromStdString(c.name);
        p.standard = 1;
        p.frameRate = p.palFrameRate = c.palFrameRate;
        p.ntscFrameRate = c.ntscFrameRate;
        p.palFrameRates = distinct(c.palFrameRates);
        p.ntscFrameRates = distinct(c.ntscFrameRates);
        p.width = c.width;
        p.height = c.height;
        p.videoBitRate = c.videoBitRate;
        p.minVideoBitRate = c.minVideoBitRate;
        p.maxVideoBitRate = levelCeiling(c.levelId);
        // The codec's audio rate is both the starting value and the ceiling; the minimum stays 0.
        p.audioBitRate = p.maxAudioBitRate = c.audioBitRate;
        list.append(p);
    }
    return list;
}

QVector<VideoEncoderPreset>& videoEncoderPresetList()
{
    // Made on the first call. Callers share this one list, so a change is seen by all of them, and
    // appending can move the elements that earlier references point to.
    static QVector<VideoEncoderPreset> list;
    return list;
}

void readVideoPresets(QVector<VideoEncoderPreset>& list, KernelSettingsReader& reader)
{
    // Building comes before the assignment, so when it throws the caller's list is still as it
    // was.
    list = builtinVideoEncoderPresets();
    const int builtins = std::min<int>(list.size(), builtinVideoEncoderPresetCount);
    QHash<QString, int> byName;
    for (int i = 0; i < builtins; ++i) {
        readOverrides(list[i], reader, builtinPrefix(list[i]));
        // Built-ins alone enter the map, so a user preset cannot derive from another user preset.
        byName.insert(list[i].name, i);
    }
    const int users = reader.getInt(Root + QStringLiteral("usercount"), 0);
    for (int j = 0; j < users; ++j) {
        const QString prefix = userPrefix(j);
        const auto base = byName.constFind(reader.getString(prefix + QStringLiteral("/preset"), QString()));
        // A skipped entry leaves no gap: if user0 is skipped, user1 lands at index 8 and the next
        // write stores it as user0.
        if (base == byName.constEnd())
            continue;
        // The copy is taken after the built-in's own overrides were read, so a key missing here
        // falls back to the stored built-in value rather than the codec's. It also brings
        // basePresetName along.
        VideoEncoderPreset p = list[*base];
        p.name = reader.getString(prefix + QStringLiteral("/name"), p.name);
        readOverrides(p, reader, prefix);
        list.append(p);
    }
}

void writeVideoPresets(const QVector<VideoEncoderPreset>& list, KernelSettingsWriter& writer)
{
    const int builtins = std::min<int>(list.size(), builtinVideoEncoderPresetCount);
    for (int i = 0; i < builtins; ++i)
        writeOverrides(list[i], writer, builtinPrefix(list[i]));
    for (int i = builtins; i < list.size(); ++i) {
        // With eleven entries, indexes 8 to 10 become user0 to user2 and the count below is 3.
        const QString prefix = userPrefix(i - builtins);
        writer.setValue(prefix + QStringLiteral("/name"), list[i].name);
        writer.setValue(prefix + QStringLiteral("/preset"), list[i].basePresetName);
        writeOverrides(list[i], writer, prefix);
    }
    // Nothing here removes the keys of earlier user presets; the count is what makes the reader
    // ignore those beyond it.
    writer.setValue(Root + QStringLiteral("usercount"), list.size() - builtins);
}

void loadUserVideoPresets(QVector<VideoEncoderPreset>& list, ZSettingsManager& settings)
{
    ZSRFromZSettingsManager reader(settings);
    readVideoPresets(list, reader);
}

void saveUserVideoPresets(const QVector<VideoEncoderPreset>& list, ZSettingsManager& settings)
{
    ZSettingsManagerWriter writer(settings);
    writeVideoPresets(list, writer);
}

void loadVideoPresetsFromHash(QVector<VideoEncoderPreset>& list, const QHash<QString, QVariant>& hash)
{
    ZSRFromQHash reader(hash);
    readVideoPresets(list, reader);
}

void importUserVideoPresets(QVector<VideoEncoderPreset>& list, const QString& path)
{
    // User presets already in the list are replaced by those of the file, not merged with them.
    ZSRFromXMLFile reader(path);
    readVideoPresets(list, reader);
}

bool exportUserVideoPresets(const QVector<VideoEncoderPreset>& list, const QString& path)
{
    QDomDocument document;
    document.appendChild(document.createElement(QStringLiteral("VelmoraVideoPresets")));
    XMLKernelSettingsWriter writer(document);
    writeVideoPresets(list, writer);
    return XMLKernelSettingsWriter::saveDocument(document, path);
}
