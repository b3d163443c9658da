#include "editing/Pano.h"

#include "document/PanoDef.h"

PanoDef* Pano::Lock()
{
    if (panoDef)
        panoDef->mutex.lock();
    return panoDef;
}

void Pano::Unlock()
{
    if (panoDef)
        panoDef->mutex.unlock();
}

int Pano::pictureCount()
{
    if (!panoDef)
        return 0;
    Lock();
    const int n = panoDef->pictures.size();
    Unlock();
    return n;
}
