#pragma once
// The spherical video V1 "uuid" box of a video track: a 16-byte identifier and an RDF/XML text
// that declares the video spherical, stitched and equirectangular, names the stitching software
// and, when set, the number of source cameras, the stereo layout and the initial view.
//
// The text is built by sphericalV1Text from the fields each time the atom is sized or written,
// with the texts XML-escaped; the tagging of finished files writes the same text. A box read from a file is kept as it was: until a setter changes a field, the
// atom writes those bytes back unchanged (a foreign "uuid" box included).

#include "atoms/MovAtom.h"

#include <string>
#include <vector>

namespace Vexan {
namespace MovParserLib {

// The V1 XML text, the one writer of it: the declaration, the root element and every element
// on its own line (elements indented by two spaces, no line end after the root's end tag):
// Spherical, Stitched, StitchingSoftware, SourceCount (when not 0), ProjectionType
// (equirectangular), StereoMode (when neither empty nor "mono") and the three InitialView
// elements (when any angle is not 0). Texts are XML-escaped.
std::string sphericalV1Text(const std::string& stitchingSoftware, uint32_t sourceCount,
                            const std::string& stereoMode = "mono", int32_t heading = 0, int32_t pitch = 0,
                            int32_t roll = 0);

class sphericalVideo1Atom : public MovAtom
{
public:
    sphericalVideo1Atom() : MovAtom(0, fourCC('u', 'u', 'i', 'd')) {}
    // Copies the type, texts, source count and view; the four further values start at 0.
    sphericalVideo1Atom(const sphericalVideo1Atom& other);
    // Copies size, type, texts, source count and view; the four further values stay.
    sphericalVideo1Atom& operator=(const sphericalVideo1Atom& other);
    using MovAtom::operator=;

    // Keeps the box's payload; a box that is not whole in the buffer is refused.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    // Neither prints anything.
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetStitchingSoftware(std::string* out) const;
    Error SetStitchingSoftware(const std::string& text);
    // 1 left-right, 2 top-bottom, else 0 (mono).
    int GetStereoMode() const;
    Error SetStereoMode(int code);
    Error SetExtraValues(int32_t a, int32_t b, int32_t c, int32_t d);
    Error GetInitialView(float* heading, float* pitch, float* roll) const;
    // Each angle truncated toward zero to whole degrees (no clamping).
    Error SetInitialView(float heading, float pitch, float roll);

    // The XML text the fields give.
    std::string BuildText() const;
    uint32_t GetSourceCount() const { return sourceCount; }
    // 0 leaves the element out.
    Error SetSourceCount(uint32_t count);
    bool HoldsReadPayload() const { return keptPayload; }

    // The 16 identifier bytes of the box.
    static const uint8_t Identifier[16];

private:
    void fieldsChanged();

    std::string stitchingSoftware = "Vexan MOV parser";
    std::string stereoMode = "mono";
    uint32_t sourceCount = 0;
    int32_t heading = 0, pitch = 0, roll = 0;
    int32_t extra[4] = {0, 0, 0, 0};
    // The payload of a box read from a file, written back while no setter has changed a field.
    std::vector<uint8_t> payload;
    bool keptPayload = false;
};

} // namespace MovParserLib
} // namespace Vexan
