#include "detectors/DetectorDefaults.h"

int defaultDetectorType = 1;
int defaultGlohDimension = 32;
