/*
 * Builds a dialog with two read-only text tabs and fills them once, in the constructor, from the
 * published application record. Nothing refreshes them later, so a new dialog is needed to show
 * changed texts.
 */
#include "settings/UIGpuSettings.h"

#include "settings/ApplicationSettings.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

UIGpuSettings::UIGpuSettings(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UIGpuSettings"));
    setWindowTitle(tr("GPU settings"));
    resize(383, 449);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    // Makes one tab with a text field that fills it and returns the field for filling later. The
    // tab is created without a parent; addTab hands it to the tab widget, which then deletes it.
    auto makeTab = [this](const char* name, const char* grid, const char* edit, const QString& title) {
        auto* tab = new QWidget();
        tab->setObjectName(QLatin1String(name));
        auto* layout = new QGridLayout(tab);
        layout->setObjectName(QLatin1String(grid));
        auto* text = new QTextEdit(tab);
        text->setObjectName(QLatin1String(edit));
        text->setReadOnly(true);
        layout->addWidget(text, 0, 0);
        tabWidget->addTab(tab, title);
        return text;
    };
    textEditProperties = makeTab("tab", "gridLayout", "textEditProperties", tr("Graphic properties"));
    textEditFeatures = makeTab("tab_2", "gridLayout_2", "textEditFeatures", tr("Missing features"));
    tabWidget->setCurrentIndex(0);
    verticalLayout->addWidget(tabWidget);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Puts the button before the tabs in the keyboard focus order.
    setTabOrder(buttonBox, tabWidget);

    // Without a published record both texts are empty and the dialog still opens.
    const QString properties = globalApplicationSettings ? globalApplicationSettings->gpuProperties : QString();
    const QString missing = globalApplicationSettings ? globalApplicationSettings->gpuMissingFeatures : QString();
    textEditProperties->setPlainText(properties);
    textEditFeatures->setPlainText(missing.isEmpty() ? tr("There are no missing features.") : missing);
}
