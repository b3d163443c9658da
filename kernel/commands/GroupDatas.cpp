#include "commands/GroupDatas.h"

#include <tuple>

bool GroupDatas::operator==(const GroupDatas& o) const
{
    auto fields = [](const GroupDatas& r) {
        return std::tie(r.inputKind, r.autoTools, r.detection_auto, r.detection_quality,
                        r.extractionMode, r.detection_templateMode, r.detection_linkReference,
                        r.stack_linkMode, r.level_linkMode, r.validation_keys, r.ransac_model,
                        r.isolate_allinone, r.pairGeometryFlag, r.keepInitialMatches);
    };
    return fields(*this) == fields(o);
}
