/*
 * Hosts one or more settings pages and passes the dialog's buttons on to them. setWidgets puts a
 * single page straight into a scroll area, or several into tabs, and keeps them in m_pages. OK,
 * Cancel and Apply ask every page, and the dialog closes only if all agree; restoring defaults
 * concerns one page. on_buttonBox_clicked runs first and notes which button was used.
 */
#include "dialogs/ZuiDialogSettings.h"

#include "dialogs/ZuiScrollArea.h"
#include "dialogs/ZuiWidgetSettings.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ZuiForms {

// Builds both hosts for the pages, the scroll area and the tab widget; setWidgets later shows at
// most one of them.
struct DialogSettings
{
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout;
    ZuiScrollArea* scrollArea;
    QWidget* scrollAreaWidgetContents;
    QTabWidget* tabWidget;
    QLabel* labelNeedRestart;
    QDialogButtonBox* buttonBox;

    void setupUi(QDialog* dialog)
    {
        dialog->setObjectName(QStringLiteral("ZuiDialogSettings"));
        dialog->resize(344, 171);
        dialog->setWindowTitle(QCoreApplication::translate("ZuiDialogSettings", "Settings"));
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        horizontalLayout = new QHBoxLayout;
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(0);
        scrollArea = new ZuiScrollArea(dialog);
        scrollArea->setObjectName(QStringLiteral("scrollArea"));
        scrollAreaWidgetContents = new QWidget;
        scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
        scrollAreaWidgetContents->setGeometry(QRect(0, 0, 159, 100));
        scrollArea->setWidget(scrollAreaWidgetContents);
        horizontalLayout->addWidget(scrollArea);
        tabWidget = new QTabWidget(dialog);
        tabWidget->setObjectName(QStringLiteral("tabWidget"));
        horizontalLayout->addWidget(tabWidget);
        verticalLayout->addLayout(horizontalLayout);
        labelNeedRestart = new QLabel(dialog);
        labelNeedRestart->setObjectName(QStringLiteral("labelNeedRestart"));
        labelNeedRestart->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        verticalLayout->addWidget(labelNeedRestart);
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                                      | QDialogButtonBox::RestoreDefaults);
        verticalLayout->addWidget(buttonBox);
        // By name first: the dialog's own click handler runs before every other connection.
        QMetaObject::connectSlotsByName(dialog);
        QObject::connect(buttonBox, SIGNAL(accepted()), dialog, SLOT(accept()));
        QObject::connect(buttonBox, SIGNAL(rejected()), dialog, SLOT(reject()));
    }
};

} // namespace ZuiForms

ZuiDialogSettings::ZuiDialogSettings(QWidget* parent, const QString& applicationName)
    : QDialog(parent)
    , m_ui(new ZuiForms::DialogSettings)
{
    m_ui->setupUi(this);
    if (applicationName.isEmpty())
        m_ui->labelNeedRestart->hide();
    else
        m_ui->labelNeedRestart->setText(
            QStringLiteral("* ") + tr("You need to restart %1 for the changes to take effect.").arg(applicationName));
    // Restore Defaults has a reset role, for which the box emits neither accepted nor rejected, so
    // the button needs its own connection.
    connect(m_ui->buttonBox->button(QDialogButtonBox::RestoreDefaults), &QAbstractButton::clicked, this,
            &ZuiDialogSettings::restore);
}

ZuiDialogSettings::~ZuiDialogSettings()
{
    delete m_ui;
}

QDialogButtonBox* ZuiDialogSettings::buttonBox() const
{
    return m_ui->buttonBox;
}

void ZuiDialogSettings::setWidgets(const std::vector<ZuiWidgetSettings*>& pages)
{
    m_pages = pages;
    m_ui->tabWidget->clear();
    m_ui->scrollArea->hide();
    m_ui->tabWidget->hide();
    // With no pages both hosts stay hidden, and accept, reject and apply close the dialog at once.
    if (pages.empty())
        return;
    // A single page needs no tab bar and lends the dialog its own title.
    if (pages.size() == 1) {
        m_ui->scrollArea->setWidget(pages.front());
        m_ui->scrollArea->show();
        setWindowTitle(pages.front()->windowTitle());
        return;
    }
    // Tabs are added in the order of m_pages, so a tab's index is also its page's index; restore
    // relies on this.
    for (ZuiWidgetSettings* page : pages) {
        auto* area = new ZuiScrollArea(this);
        area->setWidget(page);
        m_ui->tabWidget->addTab(area, QIcon(), page->windowTitle());
    }
    m_ui->tabWidget->show();
    setWindowTitle(tr("Settings"));
}

void ZuiDialogSettings::addApplyButton()
{
    QPushButton* apply = m_ui->buttonBox->addButton(QDialogButtonBox::Apply);
    connect(apply, &QAbstractButton::clicked, this, &ZuiDialogSettings::apply);
}

void ZuiDialogSettings::setOkButton(const QString& text, const QString& iconPath)
{
    QPushButton* ok = m_ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setText(text);
    if (!iconPath.isEmpty())
        ok->setIcon(QIcon(iconPath));
}

QPushButton* ZuiDialogSettings::addButton(const QString& text)
{
    // AcceptRole makes the button act like OK: the pages are asked through accept.
    QPushButton* b = m_ui->buttonBox->addButton(text, QDialogButtonBox::AcceptRole);
    m_customButton = b;
    return b;
}

// The pointer doubles as the flag: addButton sets it, and a click on a different button clears it.
bool ZuiDialogSettings::customButtonClicked() const
{
    return m_customButton != nullptr;
}

QSize ZuiDialogSettings::sizeHint() const
{
    return QSize(100, 800);
}

void ZuiDialogSettings::accept()
{
    bool all = true;
    // page->accept() stands before "&& all" so that it is called even after an earlier page has
    // refused. If the first of two pages returns false and the second true, both have run and the
    // result is false.
    for (ZuiWidgetSettings* page : m_pages)
        all = page->accept() && all;
    if (all)
        QDialog::accept();
}

// Escape and the window's close button come here too, so a page that refuses keeps the dialog open
// in those cases as well.
void ZuiDialogSettings::reject()
{
    bool all = true;
    for (ZuiWidgetSettings* page : m_pages)
        all = page->reject() && all;
    if (all)
        QDialog::reject();
}

void ZuiDialogSettings::apply()
{
    bool all = true;
    for (ZuiWidgetSettings* page : m_pages)
        all = page->apply() && all;
    // Calls the base version, so the pages' own reject is not run after their changes were
    // applied. The result code is the same as for Cancel; m_applyClicked tells the two apart.
    if (all)
        QDialog::reject();
}

void ZuiDialogSettings::restore()
{
    // A single page is not in the tab widget, whose current index would be -1.
    if (m_pages.size() == 1) {
        m_pages.front()->restore();
        return;
    }
    const int current = m_ui->tabWidget->currentIndex();
    if (current >= 0 && current < int(m_pages.size()))
        m_pages[size_t(current)]->restore();
}

// Connected by name to the box's clicked signal, which is emitted before accepted or rejected, so
// both members are up to date when accept or reject runs.
void ZuiDialogSettings::on_buttonBox_clicked(QAbstractButton* button)
{
    if (button != m_customButton)
        m_customButton = nullptr;
    m_applyClicked = m_ui->buttonBox->buttonRole(button) == QDialogButtonBox::ApplyRole;
}
