#pragma once
// Facts of one camera file of a multi-camera rig, kept by the camera in the file's user data:
// which rig recorded it (rig information) and which shot of that rig it belongs to (shot
// information). A default record carries zero identities.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

struct RigFileInfo
{
    // The rig's primary node serial number (two halves) and the rig type.
    std::array<uint32_t, 3> rigIdentity{};
    // Number of cameras of the rig.
    uint16_t rigSize = 0;
    // The primary camera's serial number (two halves) and the capture time stamp of the shot.
    std::array<uint32_t, 3> shotIdentity{};
};

// Reads the rig facts of one file into the record; false when the file cannot be opened or
// carries no rig facts.
using RigFileInfoReader = std::function<bool(const QString& path, RigFileInfo& info)>;
