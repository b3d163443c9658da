/*
 * Reads, writes, sizes and copies the V2 stereo and spherical boxes. An sv3d atom holds an svhd
 * header and a proj atom; proj holds a prhd pose and, when present, an equi or cbmp child. Reading
 * goes down this tree: each container looks at the type of the next child, hands the buffer to the
 * matching atom and checks that it ended inside the parent. Sizing and writing go down it too, and
 * GetSize must count exactly what Write emits, because the box length comes before the content.
 * Children of other types are skipped on reading and so do not come back on writing.
 */
#include "tables/SphericalVideo2Atoms.h"

#include "atoms/UnparsedAtom.h"

#include <algorithm>
#include <new>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {

constexpr uint32_t PRHD = fourCC('p', 'r', 'h', 'd');
constexpr uint32_t EQUI = fourCC('e', 'q', 'u', 'i');
constexpr uint32_t CBMP = fourCC('c', 'b', 'm', 'p');
constexpr uint32_t SVHD = fourCC('s', 'v', 'h', 'd');
constexpr uint32_t PROJ = fourCC('p', 'r', 'o', 'j');

// Takes the 32 bits as two's complement, the reverse of the cast to uint32_t in the writers:
// 0xFFFF0000 becomes -65536, which is -1 degree in 16.16 fixed point.
bool readSigned(FileBuffer& buffer, int32_t& v)
{
    uint32_t u = 0;
    if (!read32(buffer, u))
        return false;
    v = int32_t(u);
    return true;
}

// Degrees to 16.16 fixed point, clamped to the limit on both sides: 90.5 gives 5931008. With a
// limit of 180 the largest result is 11796480, well inside int32_t. The argument order of min
// matters for NaN: the comparison fails and limit is returned, so the cast below always gets a
// finite number.
int32_t toFixed(float degrees, float limit)
{
    const float clamped = std::max(-limit, std::min(limit, degrees));
    return int32_t(clamped * 65536.0f);
}

// The fraction is cut toward zero, not rounded: 5931008 stands for 90.5 and gives 90, and -5931008
// gives -90.
float toWholeDegrees(int32_t fixed)
{
    return float(int32_t(float(fixed) * (1.0f / 65536.0f)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// st3d

stereoVideoAtom::stereoVideoAtom(const stereoVideoAtom& other) : MovFullAtom(0, other.type, 0, 0, 0, 0), stereoMode(other.stereoMode)
{
}

stereoVideoAtom& stereoVideoAtom::operator=(const stereoVideoAtom& other)
{
    if (this != &other) {
        CopyValues(other);
        stereoMode = other.stereoMode;
    }
    return *this;
}

// The pattern the leaf atoms here share: remember the start and the type, read the header, make
// sure the whole box lies in the buffer, read the fields, then go to the box's end so that bytes
// after the known fields are passed over. On failure the former type is put back before the error
// is returned.
MovAtom::Error stereoVideoAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start) ||
        !read8(buffer, stereoMode) || seekToEnd(buffer, start) != ERROR_OKAY) {
        type = ownType;
        // A refused box leaves the atom as mono and not with a half-read value.
        stereoMode = 0;
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

MovAtom::Error stereoVideoAtom::Write(FileBuffer& buffer)
{
    return MovFullAtom::Write(buffer) == ERROR_OKAY && write8(buffer, stereoMode) ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

// The one byte is the stereo mode that Write puts after the full atom header.
uint64_t stereoVideoAtom::GetSize() const
{
    return MovFullAtom::GetSize() + 1;
}

void stereoVideoAtom::PrintToString(std::string*, unsigned) const {}

void stereoVideoAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "spatialStereoVideoAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "stereo mode: %c", char(stereoMode));
    printer.end(level, "spatialStereoVideoAtom");
}

// The box stores 1 for top-bottom and 2 for left-right, while callers use 1 for left-right and 2
// for top-bottom, so the two are swapped here and in SetStereoMode. Any other stored value, such
// as 3, is reported as 0, though Write still puts it back as it was read.
int stereoVideoAtom::GetStereoMode() const
{
    return stereoMode == 2 ? 1 : stereoMode == 1 ? 2 : 0;
}

MovAtom::Error stereoVideoAtom::SetStereoMode(int code)
{
    stereoMode = code == 1 ? 2 : code == 2 ? 1 : 0;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// svhd

sphericalVideoHeaderAtom::sphericalVideoHeaderAtom(const sphericalVideoHeaderAtom& other)
    : MovFullAtom(0, other.type, 0, 0, 0, 0)
{
    // An empty text is not taken over; the new atom then keeps the text its member starts with.
    if (!other.source.empty())
        source = other.source;
}

sphericalVideoHeaderAtom& sphericalVideoHeaderAtom::operator=(const sphericalVideoHeaderAtom& other)
{
    if (this != &other) {
        CopyValues(other);
        // Same rule as in the copy constructor: assigning from an atom with an empty text leaves
        // the present one, so "A" stays "A".
        if (!other.source.empty())
            source = other.source;
    }
    return *this;
}

MovAtom::Error sphericalVideoHeaderAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    // The text ends at its NUL, which must lie inside the box.
    const uint8_t* data = buffer.GetData();
    // Both are offsets from the start of the buffer, not of the box. The search stops at the box's
    // end, so a NUL that belongs to a following box is not taken for this one's.
    const int64_t from = buffer.GetPosition(), end = start + int64_t(size);
    const uint8_t* nul = data ? std::find(data + from, data + end, uint8_t(0)) : nullptr;
    // find returns its end pointer when there is no NUL; such a box is refused, and source keeps
    // its former text.
    if (!nul || nul == data + end)
        return fail(buffer, start);
    source.assign(reinterpret_cast<const char*>(data + from), size_t(nul - (data + from)));
    // The text was taken straight from the buffer's memory, which does not move the read position,
    // so it has to be moved past the box here.
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error sphericalVideoHeaderAtom::Write(FileBuffer& buffer)
{
    if (MovFullAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (!source.empty() && buffer.Write(source.data(), source.size()) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    // The NUL goes out even when the text is empty, because Read refuses a box without one.
    // GetSize counts it as the extra 1: the text "VR" takes 3 bytes after the header.
    return write8(buffer, 0) ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

uint64_t sphericalVideoHeaderAtom::GetSize() const
{
    return MovFullAtom::GetSize() + source.size() + 1;
}

void sphericalVideoHeaderAtom::PrintToString(std::string*, unsigned) const {}

void sphericalVideoHeaderAtom::PrintAtom(AtomPrinter&, unsigned) const {}

// An empty text is refused and the old one stays. Read can still leave source empty, when the NUL
// is the first byte of the text.
MovAtom::Error sphericalVideoHeaderAtom::SetMetadataSource(const std::string& text)
{
    if (text.empty())
        return ERROR_INVALID_ARG;
    source = text;
    return ERROR_OKAY;
}

MovAtom::Error sphericalVideoHeaderAtom::GetMetadataSource(std::string* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    *out = source;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// prhd

sphericalProjectionHeaderAtom::sphericalProjectionHeaderAtom(const sphericalProjectionHeaderAtom& other)
    : MovFullAtom(0, other.type, 0, 0, 0, 0), pose_yaw_degrees(other.pose_yaw_degrees),
      pose_pitch_degrees(other.pose_pitch_degrees), pose_roll_degrees(other.pose_roll_degrees)
{
}

sphericalProjectionHeaderAtom& sphericalProjectionHeaderAtom::operator=(const sphericalProjectionHeaderAtom& other)
{
    if (this != &other) {
        CopyValues(other);
        pose_yaw_degrees = other.pose_yaw_degrees;
        pose_pitch_degrees = other.pose_pitch_degrees;
        pose_roll_degrees = other.pose_roll_degrees;
    }
    return *this;
}

// The three values go straight into the fields in file order, so after an error some of them may
// already be new; use them only after ERROR_OKAY.
MovAtom::Error sphericalProjectionHeaderAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start) ||
        !readSigned(buffer, pose_yaw_degrees) || !readSigned(buffer, pose_pitch_degrees) ||
        !readSigned(buffer, pose_roll_degrees) || seekToEnd(buffer, start) != ERROR_OKAY) {
        type = ownType;
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

// The order yaw, pitch, roll must match Read. The casts keep the bit pattern, so negative angles
// survive the round trip.
MovAtom::Error sphericalProjectionHeaderAtom::Write(FileBuffer& buffer)
{
    const bool ok = MovFullAtom::Write(buffer) == ERROR_OKAY && write32(buffer, uint32_t(pose_yaw_degrees)) &&
                    write32(buffer, uint32_t(pose_pitch_degrees)) && write32(buffer, uint32_t(pose_roll_degrees));
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

uint64_t sphericalProjectionHeaderAtom::GetSize() const
{
    return MovFullAtom::GetSize() + 12;
}

void sphericalProjectionHeaderAtom::PrintToString(std::string*, unsigned) const {}

void sphericalProjectionHeaderAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "sphericalProjectionHeaderAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    // These are the raw fixed-point numbers, despite the names: a yaw of 90 degrees prints as
    // 5898240. GetPose gives degrees.
    printer.line(level + 1, "pose_yaw_degrees: %d", pose_yaw_degrees);
    printer.line(level + 1, "pose_pitch_degrees: %d", pose_pitch_degrees);
    printer.line(level + 1, "pose_roll_degrees: %d", pose_roll_degrees);
    printer.end(level, "sphericalProjectionHeaderAtom");
}

// Null pointers are skipped, so a caller can ask for one angle alone. The fractions stay in the
// fields and are written to the file, but they are not returned: after SetPose with yaw 12.75 this
// gives 12.
MovAtom::Error sphericalProjectionHeaderAtom::GetPose(float* yaw, float* pitch, float* roll) const
{
    if (yaw)
        *yaw = toWholeDegrees(pose_yaw_degrees);
    if (pitch)
        *pitch = toWholeDegrees(pose_pitch_degrees);
    if (roll)
        *roll = toWholeDegrees(pose_roll_degrees);
    return ERROR_OKAY;
}

// Angles beyond the limits are clamped, not wrapped: a yaw of 190 becomes 180 and not -170. Pitch
// has half the range, so 120 becomes 90.
MovAtom::Error sphericalProjectionHeaderAtom::SetPose(float yaw, float pitch, float roll)
{
    pose_yaw_degrees = toFixed(yaw, 180.0f);
    pose_pitch_degrees = toFixed(pitch, 90.0f);
    pose_roll_degrees = toFixed(roll, 180.0f);
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// equi

sphericalEquiAtom::sphericalEquiAtom(const sphericalEquiAtom& other)
    : MovFullAtom(0, other.type, 0, 0, 0, 0), projection_bounds_top(other.projection_bounds_top),
      projection_bounds_bottom(other.projection_bounds_bottom), projection_bounds_left(other.projection_bounds_left),
      projection_bounds_right(other.projection_bounds_right)
{
}

sphericalEquiAtom& sphericalEquiAtom::operator=(const sphericalEquiAtom& other)
{
    if (this != &other) {
        CopyValues(other);
        // The result can be ignored, since SetBounds has no failing path.
        SetBounds(other.projection_bounds_top, other.projection_bounds_bottom, other.projection_bounds_left,
                  other.projection_bounds_right);
    }
    return *this;
}

MovAtom::Error sphericalEquiAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start) ||
        !read32(buffer, projection_bounds_top) || !read32(buffer, projection_bounds_bottom) ||
        !read32(buffer, projection_bounds_left) || !read32(buffer, projection_bounds_right) ||
        seekToEnd(buffer, start) != ERROR_OKAY) {
        type = ownType;
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

// Top, bottom, left, right is also the order in Read; the four 32-bit values are the 16 bytes that
// GetSize adds.
MovAtom::Error sphericalEquiAtom::Write(FileBuffer& buffer)
{
    const bool ok = MovFullAtom::Write(buffer) == ERROR_OKAY && write32(buffer, projection_bounds_top) &&
                    write32(buffer, projection_bounds_bottom) && write32(buffer, projection_bounds_left) &&
                    write32(buffer, projection_bounds_right);
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

uint64_t sphericalEquiAtom::GetSize() const
{
    return MovFullAtom::GetSize() + 16;
}

void sphericalEquiAtom::PrintToString(std::string*, unsigned) const {}

void sphericalEquiAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "sphericalEquiAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    // The bounds are unsigned, but print as int: on the usual platforms a value from 2147483648 up
    // shows as negative.
    printer.line(level + 1, "projection_bounds_top: %d", int(projection_bounds_top));
    printer.line(level + 1, "projection_bounds_bottom: %d", int(projection_bounds_bottom));
    printer.line(level + 1, "projection_bounds_left: %d", int(projection_bounds_left));
    printer.line(level + 1, "projection_bounds_right: %d", int(projection_bounds_right));
    printer.end(level, "sphericalEquiAtom");
}

// Unlike GetPose, this needs all four pointers; with one of them null nothing is written.
MovAtom::Error sphericalEquiAtom::GetBounds(uint32_t* top, uint32_t* bottom, uint32_t* left, uint32_t* right) const
{
    if (!top || !bottom || !left || !right)
        return ERROR_INVALID_ARG;
    *top = projection_bounds_top;
    *bottom = projection_bounds_bottom;
    *left = projection_bounds_left;
    *right = projection_bounds_right;
    return ERROR_OKAY;
}

// Raw 32-bit values, stored as given with no conversion and no check of one bound against another.
MovAtom::Error sphericalEquiAtom::SetBounds(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right)
{
    projection_bounds_top = top;
    projection_bounds_bottom = bottom;
    projection_bounds_left = left;
    projection_bounds_right = right;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// cbmp

sphericalCubeAtom::sphericalCubeAtom(const sphericalCubeAtom& other)
    : MovFullAtom(0, other.type, 0, 0, 0, 0), layout(other.layout), padding(other.padding)
{
}

sphericalCubeAtom& sphericalCubeAtom::operator=(const sphericalCubeAtom& other)
{
    if (this != &other) {
        CopyValues(other);
        layout = other.layout;
        padding = other.padding;
    }
    return *this;
}

MovAtom::Error sphericalCubeAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start) || !read32(buffer, layout) ||
        !read32(buffer, padding) || seekToEnd(buffer, start) != ERROR_OKAY) {
        type = ownType;
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

// Layout comes before padding, as in Read; together they are the 8 bytes in GetSize.
MovAtom::Error sphericalCubeAtom::Write(FileBuffer& buffer)
{
    const bool ok = MovFullAtom::Write(buffer) == ERROR_OKAY && write32(buffer, layout) && write32(buffer, padding);
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

uint64_t sphericalCubeAtom::GetSize() const
{
    return MovFullAtom::GetSize() + 8;
}

void sphericalCubeAtom::PrintToString(std::string*, unsigned) const {}

void sphericalCubeAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "sphericalCubeAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "layout: %d", int(layout));
    printer.line(level + 1, "padding: %d", int(padding));
    printer.end(level, "sphericalCubeAtom");
}

// Both pointers are required, and neither is written when one is null.
MovAtom::Error sphericalCubeAtom::GetLayout(uint32_t* layoutOut, uint32_t* paddingOut) const
{
    if (!layoutOut || !paddingOut)
        return ERROR_INVALID_ARG;
    *layoutOut = layout;
    *paddingOut = padding;
    return ERROR_OKAY;
}

MovAtom::Error sphericalCubeAtom::SetLayout(uint32_t layoutValue, uint32_t paddingValue)
{
    layout = layoutValue;
    padding = paddingValue;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// proj

sphericalProjectionAtom::sphericalProjectionAtom(const sphericalProjectionAtom& other) : MovAtom(0, other.type)
{
    // The header comes over by assignment, so its base values pass through CopyValues. equi and
    // cube are deep copies made by their copy constructors, so the two projections share no child
    // and each atom frees its own.
    header = other.header;
    if (other.equi)
        equi.reset(new sphericalEquiAtom(*other.equi));
    if (other.cube)
        cube.reset(new sphericalCubeAtom(*other.cube));
}

sphericalProjectionAtom& sphericalProjectionAtom::operator=(const sphericalProjectionAtom& other)
{
    // The check is needed for more than speed: on self-assignment the resets below would destroy
    // the very children that are about to be copied.
    if (this != &other) {
        // Both are dropped first because other may lack one of them, and a leftover child would
        // then be written along with the copied projection.
        equi.reset();
        cube.reset();
        MovAtom::operator=(other);
        header = other.header;
        if (other.equi)
            equi.reset(new sphericalEquiAtom(*other.equi));
        if (other.cube)
            cube.reset(new sphericalCubeAtom(*other.cube));
    }
    return *this;
}

MovAtom::Error sphericalProjectionAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    const int64_t end = start + int64_t(size);
    while (buffer.GetPosition() < end) {
        // Looks ahead without consuming the child's header, since the chosen atom's Read starts
        // with that header itself.
        const uint32_t child = buffer.PeekAtomType();
        Error e = ERROR_OKAY;
        if (child == PRHD) {
            e = header.Read(buffer);
        } else if (child == EQUI) {
            // Read into a fresh atom that replaces the held one only on success. When a file
            // repeats the child, the last one wins.
            std::unique_ptr<sphericalEquiAtom> atom(new (std::nothrow) sphericalEquiAtom);
            if (!atom)
                return fail(buffer, start, ERROR_MEM_ALLOC);
            e = atom->Read(buffer);
            if (e == ERROR_OKAY)
                equi = std::move(atom);
        } else if (child == CBMP) {
            std::unique_ptr<sphericalCubeAtom> atom(new (std::nothrow) sphericalCubeAtom);
            if (!atom)
                return fail(buffer, start, ERROR_MEM_ALLOC);
            e = atom->Read(buffer);
            if (e == ERROR_OKAY)
                cube = std::move(atom);
        } else {
            // Other children (a mesh projection) are dropped; a zero-size one ends the list.
            UnparsedAtom dropped;
            // Reading the child is what moves the position past it; its content goes away with the
            // local atom.
            e = dropped.Read(buffer);
            if (e == ERROR_ZERO_SIZE_ATOM)
                break;
        }
        // The children check themselves against the buffer, not against this box, so an overrun
        // has to be caught here: with end at 100, a child at 80 with a size of 40 stops at 120 and
        // the whole box is refused.
        if (e != ERROR_OKAY || buffer.GetPosition() > end)
            return fail(buffer, start);
    }
    // After a zero-size child ended the loop early, this passes over what is left of the box.
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

// The prhd header is written in any case, even when the box that was read had none; equi and cube
// are written only when held. GetSize follows the same conditions.
MovAtom::Error sphericalProjectionAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || header.Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (equi && equi->Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (cube && cube->Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t sphericalProjectionAtom::GetSize() const
{
    return MovAtom::GetSize() + header.GetSize() + (equi ? equi->GetSize() : 0) + (cube ? cube->GetSize() : 0);
}

void sphericalProjectionAtom::PrintToString(std::string*, unsigned) const {}

void sphericalProjectionAtom::PrintAtom(AtomPrinter&, unsigned) const {}

// A file may hold both children, and Read keeps both; equi is tested first, so the answer is then
// 1. After either projection setter has succeeded only one of them is left.
MovAtom::Error sphericalProjectionAtom::GetProjectionType(int* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    *out = equi ? 1 : cube ? 256 : 0;
    return ERROR_OKAY;
}

// Reuses a cube atom already held, otherwise creates one. The allocation comes before equi is
// dropped, so when memory runs out the former projection is still whole.
MovAtom::Error sphericalProjectionAtom::SetCubemapProjection(uint32_t layout, uint32_t padding)
{
    if (!cube) {
        cube.reset(new (std::nothrow) sphericalCubeAtom);
        if (!cube)
            return ERROR_MEM_ALLOC;
    }
    equi.reset();
    return cube->SetLayout(layout, padding);
}

// The mirror of SetCubemapProjection, with the same order: create if needed, drop the other kind,
// then set the values.
MovAtom::Error sphericalProjectionAtom::SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left,
                                                                     uint32_t right)
{
    if (!equi) {
        equi.reset(new (std::nothrow) sphericalEquiAtom);
        if (!equi)
            return ERROR_MEM_ALLOC;
    }
    cube.reset();
    return equi->SetBounds(top, bottom, left, right);
}

// ---------------------------------------------------------------------------------------------
// sv3d

sphericalVideo2Atom::sphericalVideo2Atom(const sphericalVideo2Atom& other) : MovAtom(0, other.type)
{
    // Both members are assigned, not copy-constructed, so their own rules apply: an empty metadata
    // source in other leaves the default text here, and the projection makes deep copies of its
    // children.
    header = other.header;
    projection = other.projection;
}

sphericalVideo2Atom& sphericalVideo2Atom::operator=(const sphericalVideo2Atom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        header = other.header;
        projection = other.projection;
    }
    return *this;
}

// Works like the proj reader, but both known children are members read in place, so nothing is
// allocated for them here. Their order in the file does not matter; Write puts the header first.
MovAtom::Error sphericalVideo2Atom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    const int64_t end = start + int64_t(size);
    while (buffer.GetPosition() < end) {
        const uint32_t child = buffer.PeekAtomType();
        Error e = ERROR_OKAY;
        if (child == SVHD) {
            e = header.Read(buffer);
        } else if (child == PROJ) {
            e = projection.Read(buffer);
        } else {
            UnparsedAtom dropped;
            e = dropped.Read(buffer);
            // A zero-size child gives no length to step over, so it ends the list and the rest of
            // the box is skipped below.
            if (e == ERROR_ZERO_SIZE_ATOM)
                break;
        }
        // Refuses the box on a child's error as well as on a child that ends behind its parent,
        // even if that child is whole in the buffer.
        if (e != ERROR_OKAY || buffer.GetPosition() > end)
            return fail(buffer, start);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

// Header and projection are written whether or not the box that was read contained them, so the
// output can hold children that the input lacked. GetSize counts both without condition for the
// same reason.
MovAtom::Error sphericalVideo2Atom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || header.Write(buffer) != ERROR_OKAY || projection.Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t sphericalVideo2Atom::GetSize() const
{
    return MovAtom::GetSize() + header.GetSize() + projection.GetSize();
}

void sphericalVideo2Atom::PrintToString(std::string*, unsigned) const {}

void sphericalVideo2Atom::PrintAtom(AtomPrinter&, unsigned) const {}

} // namespace MovParserLib
} // namespace Vexan
