#pragma once
// Process-wide defaults of the detector factory: the detector type made when the default type
// (-1) is asked for, and the descriptor size after projection of a new GLOH detector. Other
// libraries set them at start-up, before any detector is made; afterwards they are only read.

// 1 GLOH, 2 Harris.
extern int defaultDetectorType;
// Descriptor components of a GLOH detector after the projection.
extern int defaultGlohDimension;
// Start level given to a new GLOH detector.
extern int defaultGlohStartLevel;
// The parameter k of a new Harris detector (the motion analysis sets 0.08).
extern float defaultHarrisParameter;
