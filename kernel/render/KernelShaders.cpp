#include "render/KernelShaders.h"

#include "camera/ZProjection.h"

#include <QtGlobal>

// Outside any namespace: the registration function of the bundle is a global one.
void initKernelShaders()
{
    Q_INIT_RESOURCE(kernel);
    initProjectionShaders();
}
