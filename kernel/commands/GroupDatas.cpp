/*
 * Compares two settings records by value, the plain fields first and the known cameras after them.
 */
#include "commands/GroupDatas.h"

#include <tuple>

bool GroupDatas::operator==(const GroupDatas& o) const
{
    // The tuple holds references, so no string or list is copied. A setting added to the record
    // must be added here too, or records differing only in it compare equal.
    auto fields = [](const GroupDatas& r) {
        return std::tie(r.inputKind, r.autoTools, r.detection_auto, r.detection_quality,
                        r.extractionMode, r.detection_templateMode, r.detection_linkReference, r.links,
                        r.stack_linkMode, r.level_linkMode, r.validation_keys, r.ransac_model,
                        r.isolate_allinone, r.pairGeometryFlag, r.keepInitialMatches,
                        r.warpForDetection, r.detectionWarpMode);
    };
    // Equal camera counts are established here, which keeps the index into the other list in range
    // below.
    if (fields(*this) != fields(o) || knownCameras.size() != o.knownCameras.size())
        return false;
    // Cameras compare by their lens values and orientation.
    for (int k = 0; k < knownCameras.size(); ++k) {
        const Camera& a = knownCameras[k];
        const Camera& b = o.knownCameras[k];
        if (a.model != b.model || a.f != b.f || a.cx != b.cx || a.cy != b.cy)
            return false;
        for (int e = 0; e < 9; ++e)
            if (a.rotation.item(e) != b.rotation.item(e))
                return false;
    }
    return true;
}
