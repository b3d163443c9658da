#pragma once
// Settings of the H.264-into-MOV encoder: its stream buffer sizes and whether MP4 outputs are
// written by it at all. One process-wide record with the defaults.

struct H264MovSettings
{
    int videoBufferSize = 268435456;
    int videoChunkSize = 4194304;
    int audioBufferSize = 1048576;
    int audioChunkSize = 65536;
    bool setAsMp4Default = true;
};

H264MovSettings& globalH264MovSettings();
