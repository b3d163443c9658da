#include "H264MovSettings.h"

H264MovSettings& globalH264MovSettings()
{
    static H264MovSettings settings;
    return settings;
}
