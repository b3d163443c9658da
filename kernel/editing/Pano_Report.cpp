// The controller's stitching-quality report slot.

#include "editing/Pano.h"

#include "document/PanoDef.h"

#include <QMutexLocker>

void Pano::RefreshAdvisor()
{
    QMutexLocker lock(&document->mutex);
    document->AdvisorReport(&reportText, &summaryText);
}
