#pragma once
// Spherical Video V2 metadata and the stereoscopic-3D box of a video sample entry: 'st3d'
// (stereo layout) and 'sv3d' (spherical), which holds 'svhd' (the software that wrote the
// metadata) and 'proj' with the pose ('prhd') and one projection: equirectangular bounds
// ('equi') or a cube map ('cbmp').
//
// Stereo codes of the library's interface: 0 mono, 1 left-right, 2 top-bottom (stored as the
// bytes 0, 2 and 1). Projection kinds: 0 none, 1 equirectangular, 256 cube map. Unknown children
// of 'sv3d' and 'proj' (a mesh projection) are dropped; a zero-size child ends their children.
// PrintToString appends nothing for these atoms.

#include "atoms/MovAtom.h"

#include <memory>
#include <string>

namespace Vexan {
namespace MovParserLib {

class stereoVideoAtom : public MovFullAtom
{
public:
    stereoVideoAtom() : MovFullAtom(0, fourCC('s', 't', '3', 'd'), 0, 0, 0, 0) {}
    // Copies the type and the stereo byte (size, version and flags start at 0).
    stereoVideoAtom(const stereoVideoAtom& other);
    stereoVideoAtom& operator=(const stereoVideoAtom& other);
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    int GetStereoMode() const;
    Error SetStereoMode(int code);
    uint8_t GetStoredMode() const { return stereoMode; }

private:
    uint8_t stereoMode = 0;
};

class sphericalVideoHeaderAtom : public MovFullAtom
{
public:
    sphericalVideoHeaderAtom() : MovFullAtom(0, fourCC('s', 'v', 'h', 'd'), 0, 0, 0, 0) {}
    // Both copy the text only when the source's text is not empty.
    sphericalVideoHeaderAtom(const sphericalVideoHeaderAtom& other);
    sphericalVideoHeaderAtom& operator=(const sphericalVideoHeaderAtom& other);
    using MovAtom::operator=;

    // The text up to its NUL, which must lie inside the box.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // An empty text is refused (ERROR_INVALID_ARG).
    Error SetMetadataSource(const std::string& text);
    Error GetMetadataSource(std::string* out) const;

private:
    std::string source = "Vexan MOV parser";
};

class sphericalProjectionHeaderAtom : public MovFullAtom
{
public:
    sphericalProjectionHeaderAtom() : MovFullAtom(0, fourCC('p', 'r', 'h', 'd'), 0, 0, 0, 0) {}
    sphericalProjectionHeaderAtom(const sphericalProjectionHeaderAtom& other);
    sphericalProjectionHeaderAtom& operator=(const sphericalProjectionHeaderAtom& other);
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // Whole degrees (fractions are truncated away).
    Error GetPose(float* yaw, float* pitch, float* roll) const;
    // Clamped to yaw and roll ±180, pitch ±90, stored as 16.16 truncated toward zero.
    Error SetPose(float yaw, float pitch, float roll);

    int32_t pose_yaw_degrees = 0;
    int32_t pose_pitch_degrees = 0;
    int32_t pose_roll_degrees = 0;
};

class sphericalEquiAtom : public MovFullAtom
{
public:
    sphericalEquiAtom() : MovFullAtom(0, fourCC('e', 'q', 'u', 'i'), 0, 0, 0, 0) {}
    sphericalEquiAtom(const sphericalEquiAtom& other);
    sphericalEquiAtom& operator=(const sphericalEquiAtom& other);
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetBounds(uint32_t* top, uint32_t* bottom, uint32_t* left, uint32_t* right) const;
    Error SetBounds(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right);

    uint32_t projection_bounds_top = 0;
    uint32_t projection_bounds_bottom = 0;
    uint32_t projection_bounds_left = 0;
    uint32_t projection_bounds_right = 0;
};

class sphericalCubeAtom : public MovFullAtom
{
public:
    sphericalCubeAtom() : MovFullAtom(0, fourCC('c', 'b', 'm', 'p'), 0, 0, 0, 0) {}
    sphericalCubeAtom(const sphericalCubeAtom& other);
    sphericalCubeAtom& operator=(const sphericalCubeAtom& other);
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetLayout(uint32_t* layoutOut, uint32_t* paddingOut) const;
    Error SetLayout(uint32_t layoutValue, uint32_t paddingValue);

    uint32_t layout = 0;
    uint32_t padding = 0;
};

class sphericalProjectionAtom : public MovAtom
{
public:
    sphericalProjectionAtom() : MovAtom(0, fourCC('p', 'r', 'o', 'j')) {}
    sphericalProjectionAtom(const sphericalProjectionAtom& other);
    sphericalProjectionAtom& operator=(const sphericalProjectionAtom& other);
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // 1 when an equi atom is held (asked first), 256 for a cube map, else 0.
    Error GetProjectionType(int* out) const;
    Error SetCubemapProjection(uint32_t layout, uint32_t padding);
    Error SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right);
    Error GetProjectionPose(float* yaw, float* pitch, float* roll) const { return header.GetPose(yaw, pitch, roll); }
    Error SetProjectionPose(float yaw, float pitch, float roll) { return header.SetPose(yaw, pitch, roll); }

    const sphericalProjectionHeaderAtom& GetHeader() const { return header; }
    const sphericalEquiAtom* GetEqui() const { return equi.get(); }
    const sphericalCubeAtom* GetCube() const { return cube.get(); }

private:
    sphericalProjectionHeaderAtom header;
    std::unique_ptr<sphericalEquiAtom> equi;
    std::unique_ptr<sphericalCubeAtom> cube;
};

class sphericalVideo2Atom : public MovAtom
{
public:
    sphericalVideo2Atom() : MovAtom(0, fourCC('s', 'v', '3', 'd')) {}
    sphericalVideo2Atom(const sphericalVideo2Atom& other);
    sphericalVideo2Atom& operator=(const sphericalVideo2Atom& other);
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error SetMetadataSource(const std::string& text) { return header.SetMetadataSource(text); }
    Error GetMetadataSource(std::string* out) const { return header.GetMetadataSource(out); }
    Error GetProjectionType(int* out) const { return projection.GetProjectionType(out); }
    Error SetCubemapProjection(uint32_t layout, uint32_t padding) { return projection.SetCubemapProjection(layout, padding); }
    Error SetEquirectangularProjection(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right)
    {
        return projection.SetEquirectangularProjection(top, bottom, left, right);
    }
    Error GetProjectionPose(float* yaw, float* pitch, float* roll) const { return projection.GetProjectionPose(yaw, pitch, roll); }
    Error SetProjectionPose(float yaw, float pitch, float roll) { return projection.SetProjectionPose(yaw, pitch, roll); }

    const sphericalVideoHeaderAtom& GetHeader() const { return header; }
    const sphericalProjectionAtom& GetProjection() const { return projection; }

private:
    sphericalVideoHeaderAtom header;
    sphericalProjectionAtom projection;
};

} // namespace MovParserLib
} // namespace Vexan
