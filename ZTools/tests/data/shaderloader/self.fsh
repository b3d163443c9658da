s
#include ":/shaderloader/self.fsh"
t
