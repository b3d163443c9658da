#include "commands/GroupDatas.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"

#include <tuple>

void GroupDatas::Read(KernelSettingsReader& reader)
{
    *this = globalGroupDatas();
    autoTools = reader.getInt("group/autoTools", autoTools);
    detection_auto = reader.getBool("group/detection_auto", detection_auto);
    detection_quality = reader.getInt("group/detection_quality", detection_quality);
    detection_templateMode = reader.getInt("group/detection_templateMode", detection_templateMode);
    detection_linkReference = reader.getString("group/detection_linkReference", detection_linkReference);
    if (detection_linkReference.isNull())
        detection_linkReference = QString(QLatin1String(""));
    stack_linkMode = reader.getInt("group/stack_linkMode", stack_linkMode);
    level_linkMode = reader.getInt("group/level_linkMode", level_linkMode);
    validation_keys = reader.getInt("group/validation_keys", validation_keys);
    ransac_model = reader.getInt("group/ransac_model", ransac_model);
    isolate_allinone = reader.getInt("group/isolate_allinone", isolate_allinone);
}

void GroupDatas::ReadSettings(ZSettingsManager& settings)
{
    ZSRFromZSettingsManager reader(settings);
    Read(reader);
}

void GroupDatas::ReadHash(const QHash<QString, QVariant>& hash)
{
    ZSRFromQHash reader(hash);
    Read(reader);
}

void GroupDatas::ReadXmlFile(const QString& path)
{
    ZSRFromXMLFile reader(path);
    Read(reader);
}

void GroupDatas::Write(KernelSettingsWriter& writer) const
{
    writer.setValue("group/autoTools", QVariant(int(autoTools)));
    writer.setValue("group/detection_auto", QVariant(bool(detection_auto)));
    writer.setValue("group/detection_quality", QVariant(int(detection_quality)));
    writer.setValue("group/detection_templateMode", QVariant(int(detection_templateMode)));
    // A null reference is stored as an empty text.
    writer.setValue("group/detection_linkReference",
                    QVariant(detection_linkReference.isNull() ? QString(QLatin1String("")) : detection_linkReference));
    writer.setValue("group/stack_linkMode", QVariant(int(stack_linkMode)));
    writer.setValue("group/level_linkMode", QVariant(int(level_linkMode)));
    writer.setValue("group/validation_keys", QVariant(int(validation_keys)));
    writer.setValue("group/ransac_model", QVariant(int(ransac_model)));
    writer.setValue("group/isolate_allinone", QVariant(int(isolate_allinone)));
}

bool GroupDatas::operator==(const GroupDatas& o) const
{
    auto fields = [](const GroupDatas& r) {
        return std::tie(r.inputKind, r.autoTools, r.detection_auto, r.detection_quality,
                        r.extractionMode, r.detection_templateMode, r.detection_linkReference, r.links,
                        r.stack_linkMode, r.level_linkMode, r.validation_keys, r.ransac_model,
                        r.isolate_allinone, r.pairGeometryFlag, r.keepInitialMatches,
                        r.warpForDetection, r.detectionWarpMode);
    };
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
