#include "decode/VideoDef.h"

VideoDef::VideoDef() = default;

VideoDef::~VideoDef() = default;
