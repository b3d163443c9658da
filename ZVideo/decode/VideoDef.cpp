#include "decode/VideoDef.h"

#include "decode/ZVideoDecoderPipelineMc.h"
#include "ZException.h"

#include <QCoreApplication>
#include <QFileInfo>

VideoDef::VideoDef() = default;

VideoDef::~VideoDef() = default;

bool VideoDef::setVideo(const ImageDef* source, const QString& path, ZVideoDecoderPipelineInterface* decoder)
{
    std::unique_ptr<ZVideoDecoderPipelineInterface> own;
    if (!decoder) {
        own = std::make_unique<ZVideoDecoderPipelineMc>();
        if (!own->open(path, 0))
            return false;
        decoder = own.get();
    }
    if (decoder->width() <= 0 || decoder->height() <= 0)
        return false;
    if (source)
        ImageDef::operator=(*source);
    m_ownDecoder = std::move(own);
    m_decoder = decoder;
    m_fileName = path;
    width = decoder->width();
    height = decoder->height();
    componentsPerPixel = 3;
    bitsPerComponent = 8;
    return true;
}

bool VideoDef::nextFrame()
{
    return m_decoder && m_decoder->decodeNextFrame(0) == 0;
}

ZImage VideoDef::frameImage(int)
{
    ZImage frame;
    if (m_decoder)
        m_decoder->getFrameRGB(frame);
    return frame;
}

ZImage* VideoDef::Lock(int w, int h, bool)
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    if (!m_decoder)
        throw ZException(QCoreApplication::translate("QCoreApplication", "File \"%1\" cannot be loaded")
                             .arg(QFileInfo(filePath).absoluteFilePath()),
                         QString());
    LockedFrame& entry = m_locked[{w, h}];
    if (entry.locks == 0 || !entry.image) {
        ZImage frame;
        m_decoder->getFrameRGB(frame);
        auto image = std::make_unique<ZImage>();
        if (w > 0 && h > 0 && (frame.width() != w || frame.height() != h))
            frame.resizeTo(*image, w, h);
        else
            *image = frame;
        entry.image = std::move(image);
    }
    ++entry.locks;
    return entry.image.get();
}

void VideoDef::Unlock(int w, int h, bool)
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    auto it = m_locked.find({w, h});
    if (it != m_locked.end() && it->second.locks > 0)
        --it->second.locks;
}

ZImage* VideoDef::LockFullSize(bool fullDepth)
{
    return Lock(width, height, fullDepth);
}

void VideoDef::UnlockFullSize(bool fullDepth)
{
    Unlock(width, height, fullDepth);
}
