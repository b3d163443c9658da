/*
 * Joins several single-file decoders into one by translating frame numbers. open builds a map from
 * each chapter's first recording frame to its decoder, and chapterAt looks a frame up there; the
 * key subtracted from the frame gives the number inside the chapter. decodeFrame alone moves the
 * current chapter after open, and the size, format and pixel getters answer from that chapter, so
 * they describe the frame decoded last. Caller memory is remembered here as well, because each
 * chapter has to be given it separately.
 */
#include "decode/ZVideoDecoderPipelineMc_Multiple.h"

#include "decode/ChapteredFileName.h"
#include "decode/ZVideoDecoderPipeline.h"

#include "QuotedValue.h"

#include <QFileInfo>

ZVideoDecoderPipelineMc_Multiple::~ZVideoDecoderPipelineMc_Multiple()
{
    close();
}

void ZVideoDecoderPipelineMc_Multiple::close()
{
    // currentChapter points into the map without owning, so both are reset together. failure is
    // left alone on purpose: open calls close on its error paths after wording the reason, and
    // openFailure must still return it.
    chapters.clear();
    currentChapter = nullptr;
    currentFrame = 0;
    frameBuffer = nullptr;
}

bool ZVideoDecoderPipelineMc_Multiple::open(const QString& fileName, int stream)
{
    // This also forgets the caller's frame memory, so setFrameBuffer has to be called again after
    // each open.
    close();
    failure.clear();
    const QStringList list = splitChapteredFileName(fileName);
    if (list.isEmpty()) {
        failure = QStringLiteral("its name lists no chapter file");
        return false;
    }
    int32_t total = 0;
    for (const QString& path : list) {
        const QString name = quotedValue(path);
        std::unique_ptr<ZVideoDecoderPipelineMc> chapter(new ZVideoDecoderPipelineMc);
        ZMessageConnector::relayError(chapter->messageConnector(), messageConnector());
        // Must come before the chapter's open, which already decodes a frame and may emit messages
        // with frame numbers.
        chapter->setRecordingOffset(total);
        if (!chapter->open(path, stream)) {
            if (!QFileInfo(path).isFile()) {
                failure = QStringLiteral("its chapter '%1' does not exist").arg(name);
            } else {
                // The probe of the file alone words what its container lacks.
                QString why = ZVideoDecoderPipeline::readVideoInfo(path, stream).problem;
                // The probe's wording wins; the chapter's own reason serves only when the probe
                // finds no problem, for instance when the container reads well but the first frame
                // does not decode.
                if (why.isEmpty())
                    why = chapter->openFailure();
                failure = QStringLiteral("its chapter '%1' cannot be read: %2").arg(name, why);
            }
            close();
            return false;
        }
        // The first chapter has nothing to be compared with; each later one is checked before it
        // enters the map.
        if (!chapters.empty()) {
            ZVideoDecoderPipelineMc* first = chapters.begin()->second.get();
            QString differs;
            if (chapter->width() != first->width() || chapter->height() != first->height())
                differs = QStringLiteral("its frames are %1 x %2 pixels where the first chapter's are %3 x %4")
                              .arg(chapter->width()).arg(chapter->height()).arg(first->width()).arg(first->height());
            else if (chapter->frameRate(0) != first->frameRate(0))
                differs = QStringLiteral("its frame rate is %1 where the first chapter's is %2")
                              .arg(chapter->frameRate(0)).arg(first->frameRate(0));
            else if (chapter->pal(0) != first->pal(0) || chapter->fourCC() != first->fourCC())
                differs = QStringLiteral("its pictures are coded in another format than the first chapter's");
            if (!differs.isEmpty()) {
                failure = QStringLiteral("its chapter '%1' does not match the first: %2").arg(name, differs);
                close();
                return false;
            }
        }
        const int n = chapter->frameCount(stream);
        // Written as a subtraction so that the test itself cannot overflow: with total 2147483000
        // and n 1000 the limit is 2147482647, and the chapter is refused.
        if (n <= 0 || total > INT32_MAX - n) {
            failure = n <= 0 ? QStringLiteral("its chapter '%1' holds no frame").arg(name)
                             : QStringLiteral("its chapter '%1' takes the recording past the frames it can count").arg(name);
            close();
            return false;
        }
        // As n is above 0, the keys strictly grow and no chapter can fall on a key already taken.
        chapters.emplace(total, std::move(chapter));
        total += n;
    }
    // Each chapter's open decoded its frame 0, so the first chapter with currentFrame 0 is a valid
    // current frame, and decodeNextFrame goes on with frame 1.
    currentChapter = chapters.begin()->second.get();
    return true;
}

std::map<int32_t, std::unique_ptr<ZVideoDecoderPipelineMc>>::iterator
ZVideoDecoderPipelineMc_Multiple::chapterAt(int frame)
{
    if (chapters.empty())
        return chapters.end();
    // upper_bound finds the first chapter starting after frame, and the one before it holds the
    // frame. With chapters starting at 0, 1000 and 2500, frame 999 gives the first, 1000 the
    // second, and 3000 the last. A frame past the end thus also lands in the last chapter, which
    // gets a number beyond its own count.
    auto it = chapters.upper_bound(frame);
    if (it == chapters.begin())
        return it;
    return std::prev(it);
}

uint32_t ZVideoDecoderPipelineMc_Multiple::fourCC()
{
    return currentChapter ? currentChapter->fourCC() : 0;
}

const char* ZVideoDecoderPipelineMc_Multiple::fourCCString()
{
    return currentChapter ? currentChapter->fourCCString() : "";
}

int ZVideoDecoderPipelineMc_Multiple::frameCount(int stream)
{
    uint32_t total = 0;
    for (auto& c : chapters)
        total += uint32_t(c.second->frameCount(stream));
    return int(total);
}

int ZVideoDecoderPipelineMc_Multiple::frameByteSize()
{
    return currentChapter ? currentChapter->frameByteSize() : 0;
}

int ZVideoDecoderPipelineMc_Multiple::width()
{
    return currentChapter ? currentChapter->width() : 0;
}

int ZVideoDecoderPipelineMc_Multiple::height()
{
    return currentChapter ? currentChapter->height() : 0;
}

double ZVideoDecoderPipelineMc_Multiple::frameRate(int stream)
{
    return chapters.empty() ? 0.0 : chapters.begin()->second->frameRate(stream);
}

int ZVideoDecoderPipelineMc_Multiple::pal(int stream)
{
    return chapters.empty() ? 0 : chapters.begin()->second->pal(stream);
}

void ZVideoDecoderPipelineMc_Multiple::allocateFrame()
{
    // Every chapter converts, so that the frames keep one format across the chapters.
    for (auto& c : chapters)
        c.second->allocateFrame();
}

int ZVideoDecoderPipelineMc_Multiple::decodeNextFrame(int mode)
{
    // Going through decodeFrame makes the step across a chapter border work: after frame 999 of a
    // 1000-frame first chapter, frame 1000 becomes frame 0 of the second.
    return decodeFrame(int(currentFrame + 1), mode);
}

int ZVideoDecoderPipelineMc_Multiple::decodeFrame(int frame, int /*mode*/)
{
    auto it = chapterAt(frame);
    if (it == chapters.end())
        return -1;
    ZVideoDecoderPipelineMc* chapter = it->second.get();
    // The caller's frame memory goes on with the chapter that now decodes.
    if (chapter != currentChapter && frameBuffer)
        chapter->setFrameBuffer(frameBuffer);
    const int rc = chapter->decodeFrame(frame - it->first, 0);
    // Set even when the decode failed, so decodeNextFrame moves on to the following frame instead
    // of asking for the same one again.
    currentFrame = frame;
    currentChapter = chapter;
    return rc;
}

ZImage ZVideoDecoderPipelineMc_Multiple::readFrame(int frame, int mode)
{
    auto it = chapterAt(frame);
    if (it == chapters.end())
        return ZImage();
    return it->second->readFrame(frame - it->first, mode);
}

void ZVideoDecoderPipelineMc_Multiple::getFrameRGB(ZImage& out)
{
    if (currentChapter)
        currentChapter->getFrameRGB(out);
}

void ZVideoDecoderPipelineMc_Multiple::getFrameLuma(ZImage& out)
{
    if (currentChapter)
        currentChapter->getFrameLuma(out);
}

void ZVideoDecoderPipelineMc_Multiple::setFrameBuffer(uint8_t* memory)
{
    // Kept so that decodeFrame can hand it to another chapter when the decode crosses over.
    frameBuffer = memory;
    if (currentChapter)
        currentChapter->setFrameBuffer(memory);
}

void ZVideoDecoderPipelineMc_Multiple::copyFrame(void* destination)
{
    if (currentChapter)
        currentChapter->copyFrame(destination);
}

const uint8_t* ZVideoDecoderPipelineMc_Multiple::frameData()
{
    return currentChapter ? currentChapter->frameData() : nullptr;
}
