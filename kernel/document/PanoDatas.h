#pragma once
// The settings record of a panorama: blending and seam cutting, automatic steps, projection and
// fitting, colour equalisation, preview size, the templates naming project and rendered files,
// output file options, colour-editor options, layer grouping, optimiser options and matching
// quality. Every panorama definition carries one, and every load of the record starts from the
// kernel default record (StitchingKernel.h), so a key a source lacks takes the kernel default.

#include "document/OptimOptions.h"

#include <QHash>
#include <QString>
#include <QVariant>

class KernelSettingsReader;
class KernelSettingsWriter;
class ZSettingsManager;

// The seven values of a blending preset.
class RenderPresetDatas
{
public:
    int blendMode = 2;          // 0 none, 1 linear, 2 multiband, 3 Poisson
    int multibandLevel = -2;
    bool alphaDiamond = false;
    bool exposureWeights = false;
    int cutting = 1;
    int graphcutGhostFocal = 0;
    bool bracketedGhost = false;

    bool operator==(const RenderPresetDatas& other) const;
};

class PanoDatas : public RenderPresetDatas
{
public:
    // Bits of autoSteps.
    enum AutoStep {
        AutoCrop = 1,
        AutoColor = 2,
        AutoRender = 4,
        AutoSave = 8,
        AutoLevel = 16,
        AutoClose = 32
    };

    int autoSteps = AutoColor;
    int projection = -1;         // projection type id of a new panorama
    int fitMode = 1;
    int forceHorizontal = 0;
    int pitch90 = 0;
    int fitHorizontalPlan = 0;
    int colorEqMode = 0;
    int colorEqPerLayer = 1;
    int colorAutoMode = 0;
    double colorClipW = 0.001;
    double colorClipB = 0.001;
    int previewPanoSize = 800;
    int useRelativePath = 0;
    QString projectFilenameTpl;
    QString projectFolderTpl;
    QString projectLastFolder;
    QString renderFilenameTpl = "%a";
    QString renderFolderTpl = "%p";
    bool renderOverwrite = true;
    float renderPercent = 100.0f;
    int renderWidth = 0;
    int renderHeight = 0;
    int interpolation = 2;
    QString fileType = "jpg";
    float fileDPI = 72.0f;
    int fileCompression = 11;
    int fileDepth = 8;
    bool fileEmbedAll = false;
    bool removeAlpha = false;
    bool outputPanorama = true;
    int outputLayers = 0;
    bool outputPictures = false;
    int skipCameraBorders = 0;
    bool keepPictureCentre = true;
    int initialAnchors = 3;
    int autoCCUpdate = 1;
    int autoCCAutoLevel = 1;
    int crossStayActivated = 1;
    bool advancedEditor = false;
    int layerGroupMode = 5;
    bool showOverExposed = false;
    OptimOptions optimOptions;
    int siftQuality = 1;
    int siftCpNumber = 50;
    int ransacModel = -1;
    bool rigStitching = false;
    int graphcutSplitMax = 1;

    PanoDatas();
    PanoDatas(const PanoDatas&) = default;
    PanoDatas& operator=(const PanoDatas&) = default;

    // Assigns the kernel default record, then reads every key over it.
    void Load(KernelSettingsReader& reader);
    void LoadFromSettings(ZSettingsManager* settings);
    void LoadFromHash(const QHash<QString, QVariant>& hash);
    void LoadFromXmlFile(const QString& path);
    // Writes every stored key (not keepPictureCentre, showOverExposed, ransacModel,
    // rigStitching).
    void SaveToSettings(KernelSettingsWriter* writer) const;

    bool operator==(const PanoDatas& other) const;
    bool operator!=(const PanoDatas& other) const { return !(*this == other); }
};
