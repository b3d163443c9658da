// Anchor types of the colour models (which corrections the colour equalisation may apply to
// each picture) and the tone-mapping filter word.

#include "document/PanoDef.h"

#include <algorithm>

namespace {

constexpr int kModelBits = 7;
constexpr int kNoCommonType = 0xFFFF;

} // namespace

void PanoDef::SetAllAnchorsType(int type)
{
    const int n = std::min(pictures.size(), colors.size());
    bool anyCorrected = false;
    for (int i = 0; i < n; ++i)
        anyCorrected = anyCorrected || !colors[i].isNone();
    for (int i = 0; i < n; ++i) {
        // Once some picture is corrected, the anchors stay anchors and take the options only.
        if (!anyCorrected || !colors[i].isNone())
            colors[i].setType(type);
        else
            colors[i].setTypeOptions(type);
    }
    modified = true;
    colorEqDirty = true;
}

void PanoDef::SetAnchorType(int index, int type)
{
    SetAnchorType(std::vector<int>{index}, type);
}

void PanoDef::SetAnchorType(const std::vector<int>& indexes, int type)
{
    const int n = std::min(pictures.size(), colors.size());
    bool applied = false;
    for (int index : indexes) {
        if (index < 0 || index >= n)
            continue;
        colors[index].setType(type);
        applied = true;
    }
    if (applied) {
        modified = true;
        colorEqDirty = true;
    }
}

int PanoDef::GetAnchorType(std::vector<int>& indexes) const
{
    const int n = std::min(pictures.size(), colors.size());
    if (indexes.empty()) {
        indexes.reserve(std::size_t(pictures.size()));
        for (int i = 0; i < pictures.size(); ++i)
            indexes.push_back(i);
    }
    // Model kinds are ranked 1 gamma, 2 exposure, 3 both, and colour (6 or 7) one above: the
    // AND of the ranks keeps what every corrected picture of the selection shares.
    int modelAcc = kNoCommonType;
    int optionAcc = kNoCommonType;
    for (int index : indexes) {
        if (index < 0 || index >= n)
            continue;
        const int t = colors[index].type();
        int m = t & kModelBits;
        const int o = t - m;
        if (m > 3)
            m += 1;
        optionAcc &= o;
        if (m != 0)
            modelAcc &= m;
    }
    int model = modelAcc;
    if (modelAcc == kNoCommonType)
        model = 0;
    else if (modelAcc > 3)
        model = modelAcc - 1;
    return model + optionAcc;
}

void PanoDef::SetFilterEnabled(int filter, bool enabled)
{
    if (enabled)
        filterFlags |= filter;
    else
        filterFlags &= ~filter;
}

bool PanoDef::IsFilterEnabled(int filter) const
{
    return (filterFlags & filter) == filter;
}
