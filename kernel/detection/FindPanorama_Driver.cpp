// The detection driver and the PanoTools import of the panorama finder. Until the templating,
// the independent-panorama search and the import are built, both fail with a clear error
// rather than report a group without panoramas.

#include "detection/FindPanorama.h"

#include "ZException.h"

QVector<PanoDef*> FindPanorama::detectPanoramas()
{
    Z_THROW(tr("Panorama detection is not available in this build"));
}

QVector<PanoDef*> FindPanorama::importPanoTools()
{
    Z_THROW(tr("PanoTools project import is not available in this build"));
}
