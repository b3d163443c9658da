n2
#include ":/shaderloader/a.fsh"
