#pragma once
// Common base of the panorama finder and the pair analysis: both report through the message
// connector of their ZMessageProvider base.

#include "ZMessageConnector.h"

class FindAlgorithms : public ZMessageProvider
{
public:
    virtual ~FindAlgorithms() = default;
};
