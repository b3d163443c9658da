/*
 * Builds a small modal-style notice with a tick box and an Ok button, and holds a separate helper
 * that updates check states up a tree. The caller runs the dialog, then asks showAgain() before
 * destroying it, since the answer is read straight from the tick box. The helper shares no state
 * with the dialog.
 */
#include "preview/UIVmgVersion.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QTreeWidgetItem>

UIVmgVersion::UIVmgVersion(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UIVmgVersion"));
    resize(279, 108);
    setWindowTitle(QCoreApplication::translate("UIVmgVersion", "Velmora version"));

    m_form.gridLayout = new QGridLayout(this);
    m_form.gridLayout->setObjectName(QStringLiteral("gridLayout"));

    m_form.label = new QLabel(this);
    m_form.label->setObjectName(QStringLiteral("label"));
    m_form.label->setTextFormat(Qt::RichText);
    m_form.label->setAlignment(Qt::AlignCenter);
    m_form.label->setText(QCoreApplication::translate(
        "UIVmgVersion",
        "<html><head/><body><p>To edit stiching in external editor,<br/>"
        "<span style=\" font-weight:600;\">Velmora Tarsa 4.2 </span><br/>"
        "must be the lastest version installed.</p></body></html>"));
    m_form.gridLayout->addWidget(m_form.label, 0, 0, 1, 4);

    m_form.checkBoxShow = new QCheckBox(this);
    m_form.checkBoxShow->setObjectName(QStringLiteral("checkBoxShow"));
    m_form.checkBoxShow->setText(QCoreApplication::translate("UIVmgVersion", "do not show this again"));
    m_form.checkBoxShow->setChecked(false);
    m_form.gridLayout->addWidget(m_form.checkBoxShow, 1, 1);

    m_form.horizontalSpacer = new QSpacerItem(106, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_form.gridLayout->addItem(m_form.horizontalSpacer, 1, 2);

    m_form.buttonBox = new QDialogButtonBox(this);
    m_form.buttonBox->setObjectName(QStringLiteral("buttonBox"));
    m_form.buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    m_form.gridLayout->addWidget(m_form.buttonBox, 1, 3);
    // Ok is the only button and just closes the dialog; the tick is not stored here.
    connect(m_form.buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

bool UIVmgVersion::showAgain() const
{
    return !m_form.checkBoxShow->isChecked();
}

void childrenCheckState(QTreeWidgetItem* item)
{
    // Walks from the item to the root. Each level is settled before its parent reads it, so one
    // pass is enough; a null item does nothing.
    for (QTreeWidgetItem* i = item; i; i = i->parent()) {
        const int n = i->childCount();
        if (n == 0)
            continue;
        bool allTicked = true, noneTicked = true;
        for (int c = 0; c < n; ++c) {
            const Qt::CheckState s = i->child(c)->checkState(0);
            // A partly checked child clears both flags, so its parent becomes partly checked as
            // well, even when it is the only child.
            if (s != Qt::Unchecked)
                noneTicked = false;
            if (s != Qt::Checked)
                allTicked = false;
        }
        // With at least one child, both flags cannot be true together. One checked and one
        // unchecked child clear both, giving partly checked.
        i->setCheckState(0, allTicked ? Qt::Checked : noneTicked ? Qt::Unchecked : Qt::PartiallyChecked);
    }
}
