/*
 * Loads, saves and compares the panorama settings record. One list of keys and fields, forEachKey,
 * is walked by three visitors: one reads a field from a store, one writes it, one collects it for
 * comparison. The LoadFrom methods wrap their source in a reader and pass it to Load, which lays
 * the stored values over the kernel default record. The automatic-step bits and the optimiser
 * options are not in the list, so loading, saving and comparing each handle them separately.
 */
#include "document/PanoDatas.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "StitchingKernel.h"
#include "ZFileSystem.h"
#include "ZSettingsManager.h"

#include <QCoreApplication>

namespace {

// An int field stored as a boolean ("pano/render_outputLayers").
struct BoolInt
{
    // Held by reference so that the reader's assignment reaches the record's own field. The
    // wrapper type is what selects the boolean overloads; a bare int would be read with getInt.
    int& value;
};

// Calls visit(key, field) for every stored key after the six automatic-step flags, in the
// order the record is read and written.
template <typename Datas, typename Visit>
void forEachKey(Datas& d, Visit&& visit)
{
    // The static type of each field picks the visitor's overload, so a field of a new type needs
    // one in Reader, Writer and Collect. A key added here is loaded, saved and compared at once; a
    // field left out must be added to operator== by hand.
    visit("pano/projection", d.projection);
    visit("pano/geo_fitMode", d.fitMode);
    visit("pano/geo_forceHorizontal", d.forceHorizontal);
    visit("pano/geo_pitch90", d.pitch90);
    visit("pano/geo_fitHorizontalPlan", d.fitHorizontalPlan);
    visit("pano/colorEqMode", d.colorEqMode);
    visit("pano/colorEqPerLayer", d.colorEqPerLayer);
    visit("pano/ColorAutoMode", d.colorAutoMode);
    visit("pano/ColorClipW", d.colorClipW);
    visit("pano/ColorClipB", d.colorClipB);
    visit("pano/preview_panoSize", d.previewPanoSize);
    visit("pano/project_filenameTpl", d.projectFilenameTpl);
    visit("pano/project_folderTpl", d.projectFolderTpl);
    visit("pano/project_UseRelativePath", d.useRelativePath);
    visit("pano/project_lastFolder", d.projectLastFolder);
    visit("pano/render_filenameTpl", d.renderFilenameTpl);
    visit("pano/render_folderTpl", d.renderFolderTpl);
    visit("pano/render_overwrite", d.renderOverwrite);
    visit("pano/render_percent", d.renderPercent);
    visit("pano/render_width", d.renderWidth);
    visit("pano/render_height", d.renderHeight);
    visit("pano/render_interpolation", d.interpolation);
    visit("pano/render_blendAlgo", d.blendMode);
    visit("pano/render_fileType", d.fileType);
    visit("pano/render_fileDPI", d.fileDPI);
    visit("pano/render_fileCompression", d.fileCompression);
    visit("pano/render_fileDepth", d.fileDepth);
    visit("pano/render_embedAll", d.fileEmbedAll);
    visit("pano/render_removeAlpha", d.removeAlpha);
    visit("pano/render_outputPanorama", d.outputPanorama);
    visit("pano/render_outputLayers", BoolInt{d.outputLayers});
    visit("pano/render_outputPictures", d.outputPictures);
    visit("pano/render_skipCameraBorders", d.skipCameraBorders);
    visit("pano/render_multiband_level", d.multibandLevel);
    visit("pano/render_alpha_diamond", d.alphaDiamond);
    visit("pano/render_exposure_weights", d.exposureWeights);
    visit("pano/render_graphcut", d.cutting);
    visit("pano/render_graphcut_ghost_focal", d.graphcutGhostFocal);
    visit("pano/render_graphcut_split_max", d.graphcutSplitMax);
    visit("pano/render_bracketed_ghost", d.bracketedGhost);
    visit("pano/color_initialAnchors", d.initialAnchors);
    visit("pano/color_autoCCUpdate", d.autoCCUpdate);
    visit("pano/color_autoCCAutoLevel", d.autoCCAutoLevel);
    visit("pano/color_crossStayActivated", d.crossStayActivated);
    visit("pano/layer_groupMode", d.layerGroupMode);
    visit("pano/optim_sift_quality", d.siftQuality);
    visit("pano/optim_sift_cpnumber", d.siftCpNumber);
    visit("pano/optim_advanced_editor", d.advancedEditor);
}

// The index is the bit number in autoSteps, so the order must follow the AutoStep values: index 2
// is auto_Render and 1 << 2 is AutoRender. Reordering would load one step's flag into another.
const char* const autoStepKeys[6] = {"pano/auto_Crop",  "pano/auto_Color", "pano/auto_Render",
                                     "pano/auto_Save",  "pano/auto_Level", "pano/auto_Close"};

// Passes the field's current value as the default of each lookup, so the record must hold its
// defaults before the walk starts.
struct Reader
{
    KernelSettingsReader& r;
    void operator()(const char* key, int& v) { v = r.getInt(key, v); }
    void operator()(const char* key, bool& v) { v = r.getBool(key, v); }
    void operator()(const char* key, double& v) { v = r.getDouble(key, v); }
    void operator()(const char* key, float& v) { v = static_cast<float>(r.getDouble(key, v)); }
    void operator()(const char* key, QString& v) { v = r.getString(key, v); }
    // The int is folded to 0 or 1: a current value of 3 is offered as true and comes back as 1.
    void operator()(const char* key, BoolInt v) { v.value = r.getBool(key, v.value != 0) ? 1 : 0; }
};

// Takes the fields by const reference, which is what lets SaveToSettings cast away const for the
// shared walk.
struct Writer
{
    KernelSettingsWriter& w;
    void operator()(const char* key, const int& v) { w.setValue(key, QVariant(v)); }
    void operator()(const char* key, const bool& v) { w.setValue(key, QVariant(v)); }
    void operator()(const char* key, const double& v) { w.setValue(key, QVariant(v)); }
    void operator()(const char* key, const float& v) { w.setValue(key, QVariant(v)); }
    void operator()(const char* key, const QString& v) { w.setValue(key, QVariant(v)); }
    void operator()(const char* key, BoolInt v) { w.setValue(key, QVariant(v.value)); }
};

} // namespace

// Compares the blending values alone; PanoDatas::operator== calls it by its qualified name, as a
// plain == there would call itself.
bool RenderPresetDatas::operator==(const RenderPresetDatas& o) const
{
    return blendMode == o.blendMode && multibandLevel == o.multibandLevel
           && alphaDiamond == o.alphaDiamond && exposureWeights == o.exposureWeights
           && cutting == o.cutting && graphcutGhostFocal == o.graphcutGhostFocal
           && bracketedGhost == o.bracketedGhost;
}

PanoDatas::PanoDatas()
    : projectFilenameTpl(QCoreApplication::translate("PanoDatas", "[Group %b]-%i_%j-%n images.pano")),
      projectFolderTpl(desktopPath()),
      projectLastFolder(desktopPath())
{
    optimOptions.Reset();
    optimOptions.ApplyPreset(1, false);
    // Set last because ApplyPreset resets the record first, so an earlier value could be lost.
    optimOptions.automaticSteps = true;
}

void PanoDatas::Load(KernelSettingsReader& reader)
{
    const PanoDatas& defaults = defaultPanoDatas();
    // When the record being loaded is the kernel default itself there is nothing to copy, and its
    // current values serve as the defaults.
    if (&defaults != this)
        *this = defaults;

    // Gathered in a separate variable because autoSteps still supplies the default of each bit
    // during the loop. With a default of 2 (AutoColor) and a store holding only auto_Save = true,
    // the result is 2 + 8 = 10.
    int steps = 0;
    for (int bit = 0; bit < 6; ++bit) {
        const int mask = 1 << bit;
        if (reader.getBool(autoStepKeys[bit], (autoSteps & mask) != 0))
            steps |= mask;
    }
    autoSteps = steps;

    forEachKey(*this, Reader{reader});
    optimOptions.ReadSettings(reader, "pano");
}

void PanoDatas::LoadFromSettings(ZSettingsManager* settings)
{
    // Without a settings store the record stays as it is; it is not put back to the defaults.
    if (!settings)
        return;
    ZSRFromZSettingsManager reader(*settings);
    Load(reader);
}

void PanoDatas::LoadFromHash(const QHash<QString, QVariant>& hash)
{
    ZSRFromQHash reader(hash);
    Load(reader);
}

void PanoDatas::LoadFromXmlFile(const QString& path)
{
    ZSRFromXMLFile reader(path);
    Load(reader);
}

void PanoDatas::SaveToSettings(KernelSettingsWriter* writer) const
{
    if (!writer)
        return;
    // Each step is stored as its own boolean under its own key. The comparison with 0 makes the
    // value a bool; the bare mask would store 32 for AutoClose.
    for (int bit = 0; bit < 6; ++bit)
        writer->setValue(autoStepKeys[bit], QVariant((autoSteps & (1 << bit)) != 0));
    forEachKey(const_cast<PanoDatas&>(*this), Writer{*writer}); // only read
    optimOptions.WriteSettings(*writer, "pano");
}

bool PanoDatas::operator==(const PanoDatas& o) const
{
    // The fields named here, apart from the blending values, are those forEachKey does not visit;
    // without them two records differing only in ransacModel would compare equal.
    bool same = RenderPresetDatas::operator==(o) && autoSteps == o.autoSteps
                && keepPictureCentre == o.keepPictureCentre && showOverExposed == o.showOverExposed
                && optimOptions == o.optimOptions && ransacModel == o.ransacModel
                && rigStitching == o.rigStitching;
    // Every stored key compares through the same list the record is read with.
    PanoDatas& self = const_cast<PanoDatas&>(*this);
    PanoDatas& other = const_cast<PanoDatas&>(o);
    // Both lists are filled by the same walk, so equal positions hold the same key and the lists
    // can be compared whole.
    QVariantList mine, theirs;
    struct Collect
    {
        QVariantList& list;
        void operator()(const char*, int v) { list << v; }
        void operator()(const char*, bool v) { list << v; }
        void operator()(const char*, double v) { list << v; }
        void operator()(const char*, float v) { list << v; }
        void operator()(const char*, const QString& v) { list << v; }
        // Compares the raw int, so 1 and 2 differ here although reading would turn both into 1.
        void operator()(const char*, BoolInt v) { list << v.value; }
    };
    forEachKey(self, Collect{mine});
    forEachKey(other, Collect{theirs});
    return same && mine == theirs;
}
