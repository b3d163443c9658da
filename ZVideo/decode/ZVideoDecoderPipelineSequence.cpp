/*
 * Presents numbered still pictures as video frames. decodeFrame does the work: it turns a frame
 * into a picture number, finds the range holding that number, loads the file and brings it to 8
 * bits. One picture member holds the result, and the size, copy and data methods all read from it,
 * so their answers can change with every decode.
 */
#include "decode/ZVideoDecoderPipelineSequence.h"

#include "ZCodecFrame.h"
#include "ZException.h"
#include "QuotedValue.h"

#include <algorithm>
#include <cstring>

bool ZVideoDecoderPipelineSequence::open(const QString& fileName, int /*stream*/)
{
    picture.release();
    currentFrame = -1;
    // Zero makes frameCount add up the new ranges instead of returning the previous sequence's
    // total.
    cachedFrameCount = 0;
    if (!readImageSequenceDescription(fileName, rate, useThumbnails, ranges) || ranges.isEmpty())
        return false;
    firstNumber = ranges.first().start;
    // The result is not tested, since an unreadable first picture leaves the placeholder and open
    // still succeeds, with a size of 1 x 1. The picture stays empty when the ranges add up to no
    // frames.
    decodeFrame(0, 0);
    return !picture.isEmpty();
}

uint32_t ZVideoDecoderPipelineSequence::fourCC()
{
    return codecPixelCode("RGB3");
}

const char* ZVideoDecoderPipelineSequence::fourCCString()
{
    return "RGB3";
}

int ZVideoDecoderPipelineSequence::frameCount(int /*stream*/)
{
    if (cachedFrameCount == 0) {
        qint64 total = 0;
        // Both ends count, so a range from 5 to 9 gives 5 frames; a reversed range adds none. The
        // 64-bit sum is capped to the int that is returned.
        for (const ImageSequenceRange& r : ranges)
            total += std::max<qint64>(0, qint64(r.end) - r.start + 1);
        cachedFrameCount = int32_t(std::min<qint64>(total, INT32_MAX));
    }
    return cachedFrameCount;
}

int ZVideoDecoderPipelineSequence::frameByteSize()
{
    return picture.isEmpty() ? 0 : int(picture.bytesPerLine() * uint32_t(picture.height()));
}

int ZVideoDecoderPipelineSequence::width()
{
    return picture.isEmpty() ? 0 : picture.width();
}

int ZVideoDecoderPipelineSequence::height()
{
    return picture.isEmpty() ? 0 : picture.height();
}

double ZVideoDecoderPipelineSequence::frameRate(int /*stream*/)
{
    return rate;
}

int ZVideoDecoderPipelineSequence::pal(int /*stream*/)
{
    return 0;
}

void ZVideoDecoderPipelineSequence::setPlaceholder()
{
    picture.allocate(1, 1, ZImage::RGB, 8, true);
}

int ZVideoDecoderPipelineSequence::decodeNextFrame(int /*mode*/)
{
    return decodeFrame(currentFrame + 1, 0);
}

int ZVideoDecoderPipelineSequence::decodeFrame(int frame, int /*mode*/)
{
    if (frame >= frameCount(0))
        return -1;
    // Added in 64 bits: a first number of 2147483600 and frame 100 give 2147483700, which no range
    // can hold. A default-made range then stands for "not found".
    const qint64 number = qint64(firstNumber) + frame;
    const ImageSequenceRange r = number < INT32_MIN || number > INT32_MAX
        ? ImageSequenceRange()
        : findImageSequenceRange(ranges, qint32(number));
    if (r == ImageSequenceRange()) {
        setPlaceholder();
        return -1;
    }
    // Set before loading, so decodeNextFrame steps past a picture that fails to load.
    currentFrame = frame;
    const QString path = r.fileNameForFrame(qint32(number));
    QString why;
    try {
        picture.load(path, ZImage::RGB, useThumbnails);
        // fourCC promises "RGB3" for every frame, so deeper pictures are reduced here.
        if (!picture.isEmpty() && picture.bitsPerComponent() != 8) {
            ZImage eight;
            picture.convertTo(eight, ZImage::RGB, 8);
            picture.copyFrom(eight);
        }
    } catch (const ZException& e) {
        // Emptied so that a failed load takes the same path below as an empty picture.
        picture.release();
        why = e.message();
    }
    if (picture.isEmpty()) {
        setPlaceholder();
        // Why, when the reader said so: its lines after the file's, as one.
        QString message = QStringLiteral("Unable to read the file:") + QLatin1Char('\n') + quotedValue(path);
        if (!why.isEmpty())
            message += QLatin1Char('\n') + why.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; "));
        messageConnector()->error(message);
        return -1;
    }
    // The smaller size wins, so a later, larger picture is cut to the memory's size. Failed frames
    // return earlier and leave the memory untouched.
    if (outsideBuffer)
        std::memcpy(outsideBuffer, picture.data(), std::min(outsideBufferSize, size_t(frameByteSize())));
    return 0;
}

ZImage ZVideoDecoderPipelineSequence::readFrame(int frame, int mode)
{
    // This moves the current frame too, so a following decodeNextFrame continues from here.
    decodeFrame(frame, mode);
    return picture;
}

void ZVideoDecoderPipelineSequence::getFrameRGB(ZImage& out)
{
    out.copyFrom(picture);
}

void ZVideoDecoderPipelineSequence::setFrameBuffer(uint8_t* memory)
{
    outsideBuffer = memory;
    // Measured from the current picture, so a sequence must be open first; null ends the copying.
    outsideBufferSize = memory ? size_t(frameByteSize()) : 0;
}

void ZVideoDecoderPipelineSequence::copyFrame(void* destination)
{
    if (destination && !picture.isEmpty())
        std::memcpy(destination, picture.data(), size_t(frameByteSize()));
}

const uint8_t* ZVideoDecoderPipelineSequence::frameData()
{
    return picture.isEmpty() ? nullptr : picture.data();
}
