/*
 * Registers the resource collections app and timeline, guarded so that it happens once per
 * process.
 */
#include "shell/AppResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must not be used inside a namespace, hence a static function at file level.
static void registerAppBundle()
{
    Q_INIT_RESOURCE(app);
    Q_INIT_RESOURCE(timeline);
}

void appInitResources()
{
    static bool done = false;
    if (done)
        return;
    registerAppBundle();
    done = true;
}
