/*
 * Looks up codecs by name in the linked libavcodec and collects the names it does not find, with a
 * fixed list of requirements that callers can pass in.
 */
#include "ZCodecLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

std::vector<CodecComponent> requiredCodecComponents()
{
    return {{CodecComponent::Encoder, "libx264"}, {CodecComponent::Encoder, "aac"}, {CodecComponent::Decoder, "h264"}};
}

std::vector<std::string> missingCodecComponents(const std::vector<CodecComponent>& components)
{
    std::vector<std::string> missing;
    for (const CodecComponent& c : components) {
        // The kind has to choose the lookup because a name can exist in both directions, as "aac"
        // does.
        const AVCodec* codec = c.kind == CodecComponent::Encoder ? avcodec_find_encoder_by_name(c.name.c_str())
                                                                 : avcodec_find_decoder_by_name(c.name.c_str());
        if (!codec)
            missing.push_back(c.name);
    }
    return missing;
}
