#pragma once
// A picture record whose pixels come from an input video: the panorama's video pictures, which
// the GPU renderer feeds from its decoders in the order they appear (the k-th video picture from
// the k-th source). Bound to a video, a lock of its pixels gives the decoder's current frame
// as 8-bit RGB at the asked size.

#include "records/ImageDef.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

class ZVideoDecoderPipelineInterface;

class VideoDef : public ImageDef
{
    Q_OBJECT
public:
    VideoDef();
    ~VideoDef() override;

    // Binds the record to the video, taking the picture's properties from source when given
    // (the size always from the video). Without a decoder it opens one of its own (owned);
    // a given decoder stays the caller's. False, nothing bound, when the video cannot be used.
    bool setVideo(const ImageDef* source, const QString& path, ZVideoDecoderPipelineInterface* decoder);
    ZVideoDecoderPipelineInterface* decoder() const { return m_decoder; }
    QString fileName() const { return m_fileName; }
    // The decoder decodes its next frame; false when it fails or nothing is bound.
    bool nextFrame();
    // The current decoded frame as 8-bit RGB at the video's full size (empty when unbound).
    ZImage frameImage(int mode = 1);

    ZImage* Lock(int width, int height, bool fullDepth) override;
    void Unlock(int width, int height, bool fullDepth) override;
    ZImage* LockFullSize(bool fullDepth) override;
    void UnlockFullSize(bool fullDepth) override;

private:
    std::unique_ptr<ZVideoDecoderPipelineInterface> m_ownDecoder;
    ZVideoDecoderPipelineInterface* m_decoder = nullptr;
    QString m_fileName;
    // The frame pictures handed out, by size, each with its count of open locks: a picture
    // still locked is handed out again, not replaced.
    struct LockedFrame
    {
        std::unique_ptr<ZImage> image;
        int locks = 0;
    };
    std::mutex m_frameLock;
    std::map<std::pair<int, int>, LockedFrame> m_locked;
};
