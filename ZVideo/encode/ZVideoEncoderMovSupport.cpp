/*
 * Supports the writing of a MOV file: it tags the file, picks the encoder preset for a picture
 * size, turns RGB pictures into BGR rows and words the messages about sound. The functions keep no
 * state, though the preset choice reads the process-wide list, which must be filled by then.
 * Failures come back as the return value, in places with a text through a pointer that must not be
 * null. The picture routines copy the overlap of picture and target without scaling, so target
 * pixels outside it keep their old content.
 */
#include "encode/ZVideoEncoderMovSupport.h"

#include "MovFileWriter.h"
#include "QuotedValue.h"
#include "ZCodecEncoder.h"
#include "encode/ZAudioTranscoder.h"
#include "encode/VideoEncoderPreset.h"
#include "encode/VideoOutputRules.h"
#include "ZImage.h"
#include "ZException.h"
#include "cached/ZImageCached.h"
#include "encode/SphericalMetadataSettings.h"

#include <algorithm>
#include <cstring>

using Vexan::MovParserLib::MovFileWriter;

bool writeStartTimeCode(MovFileWriter& writer, const StartTimeCode* record, double fps)
{
    // No record gives the same answer as a failed writer call: false means that no time code was
    // written.
    if (!record)
        return false;
    const int r = int(fps + 0.5);
    const int wrapped = r % 256;
    // A whole rate gets 1000, another gets 1001: 25.0 gives 25000/1000, while 29.97 rounds to 30
    // and gives 30000/1001.
    const uint32_t duration = fps == double(wrapped) ? 1000 : 1001;
    if (writer.AddTimeCodeTrack(uint32_t(wrapped) * 1000, duration, uint8_t(r), nullptr, 1.0f, 1.0f, 0.0f) != 0)
        return false;
    return writer.WriteTimeCode(record) == 0;
}

bool writeSphericalTags(MovFileWriter& writer, const SphericalMetadataSettings* spherical)
{
    // Having nothing to tag counts as success, unlike a missing record in writeStartTimeCode.
    if (!spherical)
        return true;
    // Settings left at their defaults are skipped. The first failing call ends the function, with
    // the earlier tags already set.
    if (spherical->equirectangular != 0 && writer.SetEquirectangularProjection(0, 0, 0, 0, 0.0f, 0.0f, 0.0f) != 0)
        return false;
    if (spherical->stereoMode != 0 && writer.SetStereoMode(spherical->stereoMode) != 0)
        return false;
    if (!spherical->stitchingSoftware.empty() && writer.SetStitchingSoftware(spherical->stitchingSoftware) != 0)
        return false;
    // The source count goes in only together with the equirectangular projection.
    if (spherical->equirectangular != 0 && spherical->sourceCount > 0 &&
        writer.SetSphericalSourceCount(uint32_t(spherical->sourceCount)) != 0)
        return false;
    return true;
}

int chooseVideoPreset(const VideoOutputRules& rules, int width, int height, QString* error)
{
    const QVector<VideoEncoderPreset>& list = videoEncoderPresetList();
    if (rules.presets.isEmpty()) {
        *error = QStringLiteral("No encoder preset is chosen for this output.");
        return -1;
    }
    // Every index is checked before one is used, so the code below can access the list directly.
    for (int index : rules.presets)
        if (index < 0 || index >= list.size()) {
            *error = QStringLiteral("The encoder preset %1 does not exist.").arg(index);
            return -1;
        }
    // The last preset is the fallback, even for a picture larger than it. Among the others a later
    // fit replaces an earlier one: with 1280x720, 1920x1080 and 3840x2160 in the rules, a
    // 1920x1080 picture gets the second and a 4096x2304 one the third.
    int chosen = rules.presets.last();
    for (int i = 0; i + 1 < rules.presets.size(); ++i) {
        const VideoEncoderPreset& p = list[rules.presets[i]];
        if (p.width >= width && p.height >= height)
            chosen = rules.presets[i];
    }
    return chosen;
}

bool copyImageToBgrRows(const ZImage& image, uint8_t* rows, int width, int height, int stride)
{
    if (image.isEmpty() || image.bitsPerComponent() != 8 || image.componentsPerPixel() < 3)
        return false;
    const int w = std::min(width, image.width()), h = std::min(height, image.height());
    // The offset is computed as ptrdiff_t because y times stride can exceed an int for large
    // pictures.
    for (int y = 0; y < h; ++y)
        bgrFromRgbLine(image.line(y), image.bytesPerPixel(), w, rows + ptrdiff_t(y) * stride);
    return true;
}

bool copyCachedToBgrRows(ZImageCached& image, uint8_t* rows, int width, int height, int stride, QString* why)
{
    if (!image.IsValid() || image.bitsPerComponent != 8 || image.componentsPerPixel < 3) {
        *why = QStringLiteral("The picture to encode is not an 8-bit RGB picture.");
        return false;
    }
    const int w = std::min(width, int(image.width)), h = std::min(height, int(image.height));
    try {
        // A line is locked just for its own copy, so at most one is held here at a time. On a
        // failure the rows copied so far stay in the target.
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = image.LockLineConst(y);
            if (!in) {
                *why = QStringLiteral("The picture to encode has no pixels.");
                return false;
            }
            bgrFromRgbLine(in, image.bytesPerPixel, w, rows + ptrdiff_t(y) * stride);
            image.UnlockLine(y);
        }
    } catch (const ZException& e) {
        // A line that cannot be brought back from its swap file.
        *why = e.message();
        return false;
    }
    return true;
}

void bgrFromRgbLine(const uint8_t* in, int step, int width, uint8_t* out)
{
    // step is the size of a source pixel, so a fourth byte is passed over, while the target has 3
    // bytes per pixel. The buffers must not overlap: out[0] is written before in[0] is read.
    for (int x = 0; x < width; ++x, in += step, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

QString soundMixedText(const AudioOutputStream& sound, int encodedChannels, uint64_t encodedMask)
{
    // An empty text means there is nothing to report: the encoded count is not known or no
    // channels are lost. Six channels encoded as two pass this test.
    if (encodedChannels <= 0 || encodedChannels >= sound.channels)
        return QString();
    QString layout = QString::fromStdString(codecChannelLayoutName(encodedMask));
    // A mask without a layout name is described by its count, such as "2 channels".
    if (layout.isEmpty())
        layout = QStringLiteral("%1 channels").arg(encodedChannels);
    const QString what = sound.source.isEmpty() ? QStringLiteral("The sound")
                                                : QStringLiteral("The sound of '%1'").arg(quotedValue(sound.source));
    return QStringLiteral("%1 has %2 channels: the video's sound is mixed into %3.")
        .arg(what)
        .arg(sound.channels)
        .arg(layout);
}

QString soundRefusedText(const AudioOutputStream& sound, const QString& output, const QString& reason)
{
    // The channel count is given in both forms, the file name just when it is known.
    const QString what = sound.source.isEmpty()
                             ? QStringLiteral("The sound of %1 channels").arg(sound.channels)
                             : QStringLiteral("The sound of '%1' (%2 channels)").arg(quotedValue(sound.source)).arg(sound.channels);
    // Passing the three texts in one call fills the places in a single pass, so a "%3" inside the
    // output name stays as it is.
    return QStringLiteral("%1 cannot be written to '%2': %3.").arg(what, quotedValue(output), reason);
}
