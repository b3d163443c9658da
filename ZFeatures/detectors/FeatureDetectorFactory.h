#pragma once
// The detector factory: callers obtain a detector by a type code and the process-wide defaults
// (detectors/DetectorDefaults.h) without naming its class.

#include "detectors/ZFeatureDetector.h"

#include <QSharedPointer>

// -1 the default type; 1 a GLOH detector of the default dimension and start level; 2 a Harris
// detector with the default parameter; any other type a null pointer.
QSharedPointer<ZFeatureDetector> createFeatureDetector(int type);
// descriptorSize() of a detector of the default type (0 when that type names no detector).
int defaultDescriptorSize();
