B
#include ":/shaderloader/cycle_a.fsh"
B end
