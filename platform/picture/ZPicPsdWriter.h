#pragma once
// Our writer of Photoshop documents (PSD, and PSB for large documents).
//
// A flat document holds one picture as its merged image. A layered document holds one layer
// per added picture (named, placed at the bitmap's offsets, canvas = the union of the layers
// and the origin) and a transparent merged image marked as not real, so that readers build the
// composite from the layers. Lines are taken one at a time; each channel goes to its own
// spill file next to the target (PackBits or raw), and the document is assembled in a new file
// that replaces the target only when complete. Samples are written big-endian, 8 or 16 bits
// (PackBits allowed) or 32-bit float (always raw).

#include "ZPicFiles.h"
#include "ZPicMetadata.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zpic {

class PsdWriter
{
public:
    PsdWriter(const std::string& target, bool bigDocument, bool layered, int compression);
    ~PsdWriter();
    PsdWriter(const PsdWriter&) = delete;
    PsdWriter& operator=(const PsdWriter&) = delete;

    // Adds the next picture (flat documents take exactly one).
    int addPicture(const Bitmap& header, SaveLineProvider provider, void* user);
    // Writes the document with the given blocks (null: those of the first picture) and puts
    // it in place.
    int finish(const PictureBlocks* blocks, bool withIcc);
    // Removes every file written so far.
    void abandon();

private:
    struct Channel;
    struct Layer;
    int writeDocument(std::FILE* out, const PictureBlocks* blocks, bool withIcc);

    std::string m_target;
    bool m_big;
    bool m_layered;
    int m_compression;
    int m_bits = 0;
    bool m_colour = false;
    uint16_t m_dpi = 0;
    std::vector<std::unique_ptr<Layer>> m_layers;
    std::unique_ptr<PictureBlocks> m_firstBlocks;
    bool m_done = false;
};

// PackBits encoding of one row, appended to out.
void packBitsEncode(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out);

} // namespace zpic
