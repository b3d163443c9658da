#pragma once
// Settings of the H.264-into-MOV encoder: the sizes of the in-memory streams the encoder writes
// its elementary streams into, and whether MP4 outputs go through that encoder at all. The keys
// under "h264MOV/" are only ever read: save writes nothing.

class KernelSettingsWriter;
class ZSettingsManager;

class H264MovSettings
{
public:
    // Starts from the process-wide record's values (the defaults without one) and reads each key
    // with its current value as default.
    void load(const ZSettingsManager& settings);
    void save(KernelSettingsWriter& writer) const;

    int videoBufferSize = 268435456;
    int videoChunkSize = 4194304;
    int audioBufferSize = 1048576;
    int audioChunkSize = 65536;
    bool setAsMp4Default = true;
};

// The process-wide record, made by the video library's start-up; null before.
extern H264MovSettings* globalH264MovSettings;
