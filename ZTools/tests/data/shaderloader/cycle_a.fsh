A
#include ":/shaderloader/cycle_b.fsh"
A end
