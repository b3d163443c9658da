#pragma once
// One picture group of a detection run: its settings record. The panorama finder works for one
// group definition and reads its settings from it.

#include "commands/GroupDatas.h"

class GroupDef
{
public:
    GroupDef() : datas(globalGroupDatas()) {}
    explicit GroupDef(const GroupDatas& settings) : datas(settings) {}

    GroupDatas datas;
};
