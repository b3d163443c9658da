#include "encode/ZVideoEncoderPipeline.h"

#include "encode/H264MovSettings.h"
#include "cached/ZImageCached.h"
#include "encode/ZVideoEncoderPipeline264_MOV.h"
#include "encode/ZVideoEncoderPipelineMVQD.h"
#include "encode/ZVideoEncoderPipelineMc.h"

namespace {

// MP4 outputs go through our MOV writer unless the settings say otherwise; before the video
// library's start-up has made the record, its defaults hold.
bool mp4ThroughMovWriter()
{
    return globalH264MovSettings ? globalH264MovSettings->setAsMp4Default : H264MovSettings().setAsMp4Default;
}

} // namespace

ZVideoEncoderPipeline::~ZVideoEncoderPipeline() = default;

bool ZVideoEncoderPipeline::open(int outputType, const QString& fileName, int& width, int& height, float& frameRate, int pal,
                                 int frameCount, ZAudioTranscoder* audio, VideoOutputRules rules,
                                 SphericalMetadataSettings* spherical, bool disableFastStart)
{
    ownContainer.clear();
    if (outputType == 3) {
        backend = std::make_unique<ZVideoEncoderPipelineMVQD_MOV>();
        ownContainer = "mov";
    } else if (outputType == 5 || (outputType == 1 && mp4ThroughMovWriter())) {
        backend = std::make_unique<ZVideoEncoderPipeline264_MOV>();
        ownContainer = "mp4";
    } else if (outputType == 0 || outputType == 1 || outputType == 7) {
        backend = std::make_unique<ZVideoEncoderPipelineMc>(disableFastStart);
        // An ".avi" output is the uncompressed stream, whatever presets the rules list.
        if (outputType == 0)
            rules.presets.clear();
    } else {
        return false;
    }
    // Relayed at once, in the thread that raised it, so that the facade's last error is the
    // back-end's as soon as a call returns false.
    ZMessageConnector* own = messageConnector();
    QObject::connect(backend->messageConnector(), &ZMessageConnector::errorMessage,
                     [own](const QString& text) { own->error(text); });
    ZMessageConnector::forwardLog(backend->messageConnector(), messageConnector());
    return backend->open(fileName, width, height, frameRate, pal, frameCount, audio, rules, spherical);
}

std::string ZVideoEncoderPipeline::container() const
{
    if (const auto* mc = dynamic_cast<const ZVideoEncoderPipelineMc*>(backend.get()))
        return mc->container();
    return ownContainer;
}

void ZVideoEncoderPipeline::close()
{
    if (backend)
        backend->close();
}

bool ZVideoEncoderPipeline::writeImage(const ZImage& image)
{
    return backend && backend->writeImage(image);
}

bool ZVideoEncoderPipeline::writeRawFrame(const uint8_t* data)
{
    return backend && backend->writeRawFrame(data);
}

int ZVideoEncoderPipeline::rawFrameFormat()
{
    return backend ? backend->rawFrameFormat() : 0;
}

QString ZVideoEncoderPipelineInterface::soundNote() const
{
    return QString();
}

QString ZVideoEncoderPipeline::soundNote() const
{
    return backend ? backend->soundNote() : QString();
}

bool ZVideoEncoderPipeline::writeTimeCode(const StartTimeCode* timeCode)
{
    return backend && backend->writeTimeCode(timeCode);
}

double ZVideoEncoderPipeline::outputFrameRate() const
{
    return backend ? backend->outputFrameRate() : 0.0;
}

bool ZVideoEncoderPipeline::writeFrame(ZImageCached& image)
{
    return backend && backend->writeCachedImage(image, spare);
}
