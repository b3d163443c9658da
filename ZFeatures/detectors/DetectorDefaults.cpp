/*
 * Holds the factory's changeable start values as plain global variables.
 */
#include "detectors/DetectorDefaults.h"

int defaultDetectorType = 1;
int defaultGlohDimension = 32;
int defaultGlohStartLevel = 2;
float defaultHarrisParameter = 0.05f;
