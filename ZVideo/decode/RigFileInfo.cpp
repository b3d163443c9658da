/*
 * Fills a RigFileInfo by two routes: a movie is asked through MovFileReader call by call, while a
 * still picture's rig block is cut up at fixed byte offsets. Both bring the creation time to a
 * 32-bit count of seconds from 1970 and end in isValid(), so a record with neither identity counts
 * as a failure.
 */
#include "decode/RigFileInfo.h"

#include "MovFileReader.h"
#include "records/ImageDef.h"

#include <ctime>

using Vexan::MovParserLib::CameraSettingsValues;
using Vexan::MovParserLib::MovFileReader;

namespace {

// Seconds from 1904-01-01 (movie times) to 1970-01-01.
constexpr int64_t MovieEpochOffset = 2082844800;

// Joins n bytes, most significant first, so 01 02 gives 258; n may be at most 8, the width of the
// result.
uint64_t be(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// The local time zone's offset from UTC at t without its daylight-saving part.
int64_t standardOffset(int64_t t)
{
    tzset();
    const time_t at = time_t(t);
    struct tm local = {};
    if (!localtime_r(&at, &local))
        return 0;
    // timezone counts seconds west of UTC and leaves out daylight saving, hence the minus sign:
    // for Paris in summer it is -3600, giving 3600, where tm_gmtoff would give 7200.
    if (local.tm_isdst > 0)
        return -int64_t(timezone);
    return int64_t(local.tm_gmtoff);
}

} // namespace

bool readRigFileInfo(const QString& path, RigFileInfo& info)
{
    MovFileReader reader;
    if (reader.Open(path) != 0)
        return false;
    bool vexan = false;
    if (reader.IsVexanFile(&vexan) != 0 || !vexan)
        return false;
    // Filled as a copy, so a reader call that fails below leaves the caller's record as it was.
    RigFileInfo read = info;
    uint32_t shot[3] = {}, rig[3] = {}, rigSize = 0, created = 0;
    uint16_t chapter = 0, node = 0;
    if (reader.GetShotInfo(shot, &chapter) != 0 || reader.GetRigInfo(rig, &rigSize, &node) != 0 ||
        reader.GetCreationTime(&created) != 0)
        return false;
    read.shot = {shot[0], shot[1], shot[2]};
    read.chapterNumber = chapter;
    read.rig = {rig[0], rig[1], rig[2]};
    read.rigSize = uint16_t(rigSize);
    read.nodeId = node;
    read.creationTime = int32_t(int64_t(created) - MovieEpochOffset);
    CameraSettingsValues settings;
    settings.value1 = read.settingsByte;
    if (reader.GetCameraSettings(&settings) != 0)
        return false;
    read.settingsByte = settings.value1;
    const char* firmware = nullptr;
    if (reader.GetFirmwareVersion(&firmware) != 0)
        return false;
    read.firmware = firmware ? QString::fromUtf8(firmware) : QString();
    info = read;
    return info.isValid();
}

bool readImageDefRigInfo(const ImageDef* picture, RigFileInfo& info)
{
    if (!picture)
        return false;
    // From here the caller's record is written directly, so a block without identities returns
    // false with the other fields already replaced.
    const uint8_t* b = picture->info.rigBlock.data();
    info.settingsByte = b[0];
    const uint64_t node = be(b + 2, 8);
    // Rig type and firmware numbers: a little-endian word.
    const uint32_t type = uint32_t(b[10]) | uint32_t(b[11]) << 8 | uint32_t(b[12]) << 16 | uint32_t(b[13]) << 24;
    info.rig = {uint32_t(node >> 32), uint32_t(node), type};
    info.rigSize = uint16_t(be(b + 14, 2));
    info.nodeId = uint16_t(be(b + 16, 2));
    const uint64_t camera = be(b + 18, 8);
    info.shot = {uint32_t(camera >> 32), uint32_t(camera), uint32_t(be(b + 26, 4))};
    info.chapterNumber = uint16_t(be(b + 30, 2));
    const int64_t t = picture->info.dateTime;
    info.creationTime = int32_t(t + standardOffset(t));
    info.firmware = picture->info.software;
    return info.isValid();
}

bool readImageRigInfo(const QString& path, RigFileInfo& info)
{
    ImageDef* picture = nullptr;
    if (!ImageDef::fromPath(path, picture, false) || !picture)
        return false;
    return readImageDefRigInfo(picture, info);
}
