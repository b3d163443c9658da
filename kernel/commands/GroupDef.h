#pragma once
// One picture group of a detection run: its settings record and the panorama settings given to
// every panorama detected from it. The panorama finder works for one group definition and reads
// its settings from it.

#include "commands/GroupDatas.h"
#include "document/PanoDatas.h"
#include "StitchingKernel.h"

class GroupDef
{
public:
    GroupDef() : datas(globalGroupDatas()), panoDatas(defaultPanoDatas()) {}
    explicit GroupDef(const GroupDatas& settings) : datas(settings), panoDatas(defaultPanoDatas()) {}

    GroupDatas datas;
    // Settings of the panoramas detected from the group (the kernel default record at first).
    PanoDatas panoDatas;
};
