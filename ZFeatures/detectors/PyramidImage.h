#pragma once
// The single-channel float picture the detectors work on: grey levels 0..255, one contiguous
// block of rows taken from the detector's pooled memory (never freed one picture at a time).

#include "FloatPlane.h"

using PyramidImage = FloatPlane;
