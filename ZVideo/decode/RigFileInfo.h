#pragma once
// Facts of one camera file of a multi-camera rig, kept by the camera in the file: which rig
// recorded it (rig information), which shot of that rig it belongs to (shot information), the
// chapter, the camera's clock and settings. MOV files carry them in the camera maker's user
// data, still pictures in a 32-byte block of their maker metadata. A default record carries
// zero identities.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class ImageDef;

// The rig's primary node serial number (high half, low half), then the rig type in the low byte
// with the three rig firmware numbers in the next three bytes. Zero: none.
using RigIdentity = std::array<uint32_t, 3>;
// The rig's primary camera serial number (high half, low half), then the capture start stamp.
using ShotIdentity = std::array<uint32_t, 3>;

struct RigFileInfo
{
    RigIdentity rig{};
    // Number of cameras of the rig.
    uint16_t rigSize = 0;
    uint16_t nodeId = 0;
    ShotIdentity shot{};
    uint16_t chapterNumber = 0;
    // Seconds since 1970-01-01 of the camera's local clock.
    int32_t creationTime = 0;
    // The first camera settings value.
    uint8_t settingsByte = 255;
    QString firmware;

    bool isValid() const { return rig != RigIdentity{} || shot != ShotIdentity{}; }
};

// Reads the rig facts of one file into the record; false when the file cannot be opened or
// carries no rig facts.
using RigFileInfoReader = std::function<bool(const QString& path, RigFileInfo& info)>;

// From a MOV/MP4 file of the camera maker: false when the file cannot be read, is not the
// maker's (the record's identities untouched) or carries neither identity.
bool readRigFileInfo(const QString& path, RigFileInfo& info);
// From the rig block of a still picture's record; false for no record or a block without
// identities. The creation time is the capture time as local standard time.
bool readImageDefRigInfo(const ImageDef* picture, RigFileInfo& info);
// The same for the picture record of a path.
bool readImageRigInfo(const QString& path, RigFileInfo& info);
