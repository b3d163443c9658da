/*
 * Keeps or builds the payload of the V1 box; keptPayload tells which of the two applies. After
 * Read the atom holds the raw bytes, identifier included, and Write returns them as they are. The
 * XML in them is not parsed, so the getters go on reporting the fields. A setter whose field
 * enters the text goes through fieldsChanged, which drops those bytes, and from then on GetSize
 * and Write both build the text from the fields. The two must agree to the byte, since a box
 * states its length ahead of its content.
 */
#include "tables/SphericalVideo1Atom.h"

#include <cmath>
#include <limits>

namespace Vexan {
namespace MovParserLib {

// GetSize and Write both count these bytes as a literal 16, so the array cannot change length
// without them.
const uint8_t sphericalVideo1Atom::Identifier[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                                     0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};

namespace {

// One pass over the input, so the ampersand of an inserted entity is not escaped again: "R&D"
// grows from 3 to 7 bytes. Bytes of multi-byte UTF-8 characters take the default branch and stay
// intact.
std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One element on its own line, indented by two spaces.
void element(std::string& out, const char* name, const std::string& value)
{
    out += "  <GSpherical:";
    out += name;
    out += ">";
    out += value;
    out += "</GSpherical:";
    out += name;
    out += ">\n";
}

int32_t truncated(float degrees)
{
    // Truncated toward zero; values beyond the 32-bit range saturate instead of overflowing.
    if (std::isnan(degrees))
        return 0;
    // As a float this limit rounds up to 2147483648, and the next lower float is 2147483520, so
    // whatever passes the test fits the cast below. Converting a float outside the range to
    // int32_t would be undefined behaviour.
    if (degrees >= 2147483647.0f)
        return std::numeric_limits<int32_t>::max();
    if (degrees <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return int32_t(degrees);
}

} // namespace

// payload and keptPayload are copied as a pair, so a copy of a box that was read writes the same
// bytes as its source.
sphericalVideo1Atom::sphericalVideo1Atom(const sphericalVideo1Atom& other)
    : MovAtom(0, other.type), stitchingSoftware(other.stitchingSoftware), stereoMode(other.stereoMode),
      sourceCount(other.sourceCount), heading(other.heading), pitch(other.pitch), roll(other.roll),
      payload(other.payload), keptPayload(other.keptPayload)
{
}

sphericalVideo1Atom& sphericalVideo1Atom::operator=(const sphericalVideo1Atom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        stitchingSoftware = other.stitchingSoftware;
        stereoMode = other.stereoMode;
        sourceCount = other.sourceCount;
        heading = other.heading;
        pitch = other.pitch;
        roll = other.roll;
        payload = other.payload;
        keptPayload = other.keptPayload;
    }
    return *this;
}

// Has to follow a change to any field that BuildText uses; otherwise Write would go on returning
// the old bytes. Anything in the read text that the fields do not hold is gone after this.
void sphericalVideo1Atom::fieldsChanged()
{
    payload.clear();
    keptPayload = false;
}

std::string sphericalV1Text(const std::string& stitchingSoftware, uint32_t sourceCount, const std::string& stereoMode,
                            int32_t heading, int32_t pitch, int32_t roll)
{
    std::string out = "<?xml version=\"1.0\"?>\n"
                      "<rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""
                      " xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">\n";
    element(out, "Spherical", "true");
    element(out, "Stitched", "true");
    element(out, "StitchingSoftware", escaped(stitchingSoftware));
    if (sourceCount != 0)
        element(out, "SourceCount", std::to_string(sourceCount));
    element(out, "ProjectionType", "equirectangular");
    if (!stereoMode.empty() && stereoMode != "mono")
        element(out, "StereoMode", escaped(stereoMode));
    // One angle other than 0 brings in all three elements: heading 0, pitch 0, roll 5 writes 0, 0
    // and 5.
    if (heading != 0 || pitch != 0 || roll != 0) {
        element(out, "InitialViewHeadingDegrees", std::to_string(heading));
        element(out, "InitialViewPitchDegrees", std::to_string(pitch));
        element(out, "InitialViewRollDegrees", std::to_string(roll));
    }
    out += "</rdf:SphericalVideo>";
    return out;
}

std::string sphericalVideo1Atom::BuildText() const
{
    return sphericalV1Text(stitchingSoftware, sourceCount, stereoMode, heading, pitch, roll);
}

MovAtom::Error sphericalVideo1Atom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // Saved so that a refused box leaves the atom with the type it had before.
    const uint32_t ownType = type;
    if (MovAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    // size covers the whole box, so the header bytes already consumed come off: a box of 108 bytes
    // with an 8-byte header leaves 100.
    const uint64_t count = size - uint64_t(buffer.GetPosition() - start);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (count > 0 && buffer.Read(bytes.data(), count) != GenericBuffer::ERROR_OKAY)
        return fail(buffer, start);
    // Stored after the read has succeeded; a failed read leaves an earlier payload and its flag
    // untouched.
    payload = std::move(bytes);
    keptPayload = true;
    return ERROR_OKAY;
}

uint64_t sphericalVideo1Atom::GetSize() const
{
    if (keptPayload)
        return MovAtom::GetSize() + payload.size();
    return MovAtom::GetSize() + 16 + BuildText().size();
}

MovAtom::Error sphericalVideo1Atom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (keptPayload) {
        if (!payload.empty() && buffer.Write(payload.data(), payload.size()) != GenericBuffer::ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
        return ERROR_OKAY;
    }
    // Built anew here and in GetSize, so no field may change between sizing the atom and writing
    // it.
    const std::string text = BuildText();
    if (buffer.Write(Identifier, 16) != GenericBuffer::ERROR_OKAY ||
        buffer.Write(text.data(), text.size()) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void sphericalVideo1Atom::PrintToString(std::string*, unsigned) const {}

void sphericalVideo1Atom::PrintAtom(AtomPrinter&, unsigned) const {}

MovAtom::Error sphericalVideo1Atom::GetStitchingSoftware(std::string* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    *out = stitchingSoftware;
    return ERROR_OKAY;
}

MovAtom::Error sphericalVideo1Atom::SetStitchingSoftware(const std::string& text)
{
    stitchingSoftware = text;
    fieldsChanged();
    return ERROR_OKAY;
}

MovAtom::Error sphericalVideo1Atom::SetSourceCount(uint32_t count)
{
    sourceCount = count;
    fieldsChanged();
    return ERROR_OKAY;
}

int sphericalVideo1Atom::GetStereoMode() const
{
    return stereoMode == "left-right" ? 1 : stereoMode == "top-bottom" ? 2 : 0;
}

// Any code other than 1 and 2 becomes "mono", for which the text has no StereoMode element.
MovAtom::Error sphericalVideo1Atom::SetStereoMode(int code)
{
    stereoMode = code == 1 ? "left-right" : code == 2 ? "top-bottom" : "mono";
    fieldsChanged();
    return ERROR_OKAY;
}

// BuildText does not use these values, so a kept payload stays valid and fieldsChanged is not
// called.
MovAtom::Error sphericalVideo1Atom::SetExtraValues(int32_t a, int32_t b, int32_t c, int32_t d)
{
    extra[0] = a;
    extra[1] = b;
    extra[2] = c;
    extra[3] = d;
    return ERROR_OKAY;
}

MovAtom::Error sphericalVideo1Atom::GetInitialView(float* h, float* p, float* r) const
{
    if (h)
        *h = float(heading);
    if (p)
        *p = float(pitch);
    if (r)
        *r = float(roll);
    return ERROR_OKAY;
}

// Heading 45.9 is stored as 45 and pitch -10.7 as -10, so GetInitialView returns whole degrees.
MovAtom::Error sphericalVideo1Atom::SetInitialView(float h, float p, float r)
{
    heading = truncated(h);
    pitch = truncated(p);
    roll = truncated(r);
    fieldsChanged();
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
