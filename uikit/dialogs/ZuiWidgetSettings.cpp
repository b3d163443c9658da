/*
 * Supplies the defaults a page may override, and a filter that keeps the wheel from editing boxes.
 */
#include "dialogs/ZuiWidgetSettings.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QSpinBox>

QDialogButtonBox::StandardButtons ZuiWidgetSettings::standardButtons() const
{
    return QDialogButtonBox::RestoreDefaults | QDialogButtonBox::Apply | QDialogButtonBox::Cancel;
}

bool ZuiWidgetSettings::apply()
{
    return accept();
}

bool ZuiWidgetSettings::isDirty() const
{
    return false;
}

bool ZuiWidgetSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel
        && (qobject_cast<QComboBox*>(watched) || qobject_cast<QSpinBox*>(watched)
            || qobject_cast<QDoubleSpinBox*>(watched))) {
        // Returning true stops the box, while the ignored event still travels on to the parent, so
        // the page can scroll.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
