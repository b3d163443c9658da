#include "shell/AppResources.h"

#include <QtGlobal>

static void registerAppBundle()
{
    Q_INIT_RESOURCE(app);
}

void appInitResources()
{
    static bool done = false;
    if (done)
        return;
    registerAppBundle();
    done = true;
}
