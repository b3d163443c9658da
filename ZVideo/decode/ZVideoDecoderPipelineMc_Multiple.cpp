#include "decode/ZVideoDecoderPipelineMc_Multiple.h"

#include "decode/ChapteredFileName.h"

ZVideoDecoderPipelineMc_Multiple::~ZVideoDecoderPipelineMc_Multiple()
{
    close();
}

void ZVideoDecoderPipelineMc_Multiple::close()
{
    chapters.clear();
    currentChapter = nullptr;
    currentFrame = 0;
    frameBuffer = nullptr;
}

bool ZVideoDecoderPipelineMc_Multiple::open(const QString& fileName, int stream)
{
    close();
    const QStringList list = splitChapteredFileName(fileName);
    if (list.isEmpty())
        return false;
    int32_t total = 0;
    for (const QString& path : list) {
        std::unique_ptr<ZVideoDecoderPipelineMc> chapter(new ZVideoDecoderPipelineMc);
        ZMessageConnector::relayError(chapter->messageConnector(), messageConnector());
        if (!chapter->open(path, stream)) {
            close();
            return false;
        }
        if (!chapters.empty()) {
            ZVideoDecoderPipelineMc* first = chapters.begin()->second.get();
            if (chapter->width() != first->width() || chapter->height() != first->height()
                || chapter->frameRate(0) != first->frameRate(0) || chapter->pal(0) != first->pal(0)
                || chapter->fourCC() != first->fourCC()) {
                close();
                return false;
            }
        }
        const int n = chapter->frameCount(stream);
        if (n <= 0 || total > INT32_MAX - n) {
            close();
            return false;
        }
        chapters.emplace(total, std::move(chapter));
        total += n;
    }
    currentChapter = chapters.begin()->second.get();
    return true;
}

std::map<int32_t, std::unique_ptr<ZVideoDecoderPipelineMc>>::iterator
ZVideoDecoderPipelineMc_Multiple::chapterAt(int frame)
{
    if (chapters.empty())
        return chapters.end();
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
