n1
#include ":/shaderloader/nest2.fsh"
n1 end
