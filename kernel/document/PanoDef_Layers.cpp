// Replacing the layer list and the preview flags of the pictures' layer entries.

#include "document/PanoDef.h"

bool PanoDef::SetLayers(const QVector<BlendedLayer>& newLayers)
{
    layers = newLayers;
    return true;
}

bool PanoDef::SetImagesVisible(const std::vector<int>& indexes, bool visible)
{
    const int n = pictures.size();
    // -1 marks pictures not named in the call, whose entries keep their flags. Indexes out of
    // range are dropped, and duplicates do no harm.
    QVector<int> wanted(n, -1);
    for (int index : indexes)
        if (index >= 0 && index < n)
            wanted[index] = visible ? 1 : 0;
    bool changed = false;
    for (BlendedLayer& layer : layers)
        for (LayerImageEntry& entry : layer.images) {
            if (entry.index < 0 || entry.index >= n || wanted[entry.index] == -1)
                continue;
            // Compared before the assignment below, so the result tells whether at least one flag
            // really differed.
            changed = changed || entry.preview != wanted[entry.index];
            entry.preview = wanted[entry.index];
        }
    return changed;
}

// Acts when no picture is visible at all; a single visible one leaves the others hidden.
void PanoDef::EnsureSomeImageVisible()
{
    const int n = pictures.size();
    for (int i = 0; i < n; ++i)
        if (IsImageVisible(i))
            return;
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        all[std::size_t(i)] = i;
    SetImagesVisible(all, true);
}

// A picture counts as visible when at least one layer has an entry for it with a non-zero preview
// flag.
void PanoDef::GetVisibleImages(QVector<bool>& visible) const
{
    const int n = pictures.size();
    visible = QVector<bool>(n, false);
    for (const BlendedLayer& layer : layers)
        for (const LayerImageEntry& entry : layer.images)
            if (entry.preview != 0 && entry.index >= 0 && entry.index < n)
                visible[entry.index] = true;
}
