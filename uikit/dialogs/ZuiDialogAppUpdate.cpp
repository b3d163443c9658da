/*
 * Builds the dialog that announces an update and opens its links. The constructor lays out the
 * widgets through DialogAppUpdate and then moves the three link buttons into the button box, so
 * that their clicks arrive in OnClicked. setVersion fills in the texts and stores the links; until
 * it has run the links are empty and the buttons open nothing.
 */
#include "dialogs/ZuiDialogAppUpdate.h"

#include "ZVersion.h"

#include <QCoreApplication>
#include "ZuiDesktopOpen.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The change log comes from the update server: it is shown, never followed. Links are not
// opened and no picture or style sheet it names is loaded.
class ChangeLogDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    // By default a document passes such a request on to its parent browser. The invalid QVariant
    // ends it here, so the text is laid out without the resource.
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

class ChangeLogBrowser : public QTextBrowser
{
public:
    explicit ChangeLogBrowser(QWidget* parent)
        : QTextBrowser(parent)
    {
        // Must happen before setHtml, which fills whatever document is current. As a child of the
        // browser, the document is freed with it.
        setDocument(new ChangeLogDocument(this));
    }
    // QTextBrowser would read the named file here; this covers requests made to the browser itself
    // and not through the document.
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

void openLink(QWidget* parent, const QString& link)
{
    if (link.isEmpty())
        return;
    // TolerantMode lets QUrl correct small mistakes, such as a bare space in the link.
    ZDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode), zui::tellNoProgram(link, parent));
}

} // namespace

namespace ZuiForms {

// Holds plain pointers: the widgets belong to the dialog's object tree, so deleting this struct
// frees none of them.
struct DialogAppUpdate
{
    QVBoxLayout* verticalLayout;
    QLabel* labelTitle;
    QTextBrowser* textBrowserChangeLog;
    QPushButton* pushButtonDownloadInstaller;
    QPushButton* pushButtonOpenWebsite;
    QPushButton* pushButtonOpenHistory;
    QDialogButtonBox* pushButtonBox;

    void setupUi(QDialog* dialog)
    {
        dialog->setObjectName(QStringLiteral("ZuiDialogAppUpdate"));
        dialog->resize(428, 370);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        labelTitle = new QLabel(dialog);
        labelTitle->setObjectName(QStringLiteral("labelTitle"));
        verticalLayout->addWidget(labelTitle);
        textBrowserChangeLog = new ChangeLogBrowser(dialog);
        textBrowserChangeLog->setObjectName(QStringLiteral("textBrowserChangeLog"));
        verticalLayout->addWidget(textBrowserChangeLog);
        pushButtonDownloadInstaller = new QPushButton(dialog);
        pushButtonDownloadInstaller->setObjectName(QStringLiteral("pushButtonDownloadInstaller"));
        verticalLayout->addWidget(pushButtonDownloadInstaller);
        pushButtonOpenWebsite = new QPushButton(dialog);
        pushButtonOpenWebsite->setObjectName(QStringLiteral("pushButtonOpenWebsite"));
        verticalLayout->addWidget(pushButtonOpenWebsite);
        pushButtonOpenHistory = new QPushButton(dialog);
        pushButtonOpenHistory->setObjectName(QStringLiteral("pushButtonOpenHistory"));
        // Enter triggers this button. With no default set, the button box would choose its first
        // accept button when shown, which is the download button.
        pushButtonOpenHistory->setDefault(true);
        verticalLayout->addWidget(pushButtonOpenHistory);
        pushButtonBox = new QDialogButtonBox(dialog);
        pushButtonBox->setObjectName(QStringLiteral("pushButtonBox"));
        pushButtonBox->setOrientation(Qt::Horizontal);
        pushButtonBox->setStandardButtons(QDialogButtonBox::Close);
        pushButtonBox->setCenterButtons(true);
        verticalLayout->addWidget(pushButtonBox);

        // A placeholder that stays until setVersion puts the version in the title.
        dialog->setWindowTitle(QCoreApplication::translate("ZuiDialogAppUpdate", "Dialog"));
        pushButtonDownloadInstaller->setText(QCoreApplication::translate("ZuiDialogAppUpdate", "Download installer"));
        pushButtonOpenWebsite->setText(QCoreApplication::translate("ZuiDialogAppUpdate", "Open website"));
        pushButtonOpenHistory->setText(QCoreApplication::translate("ZuiDialogAppUpdate", "Show history"));

        QObject::connect(pushButtonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(pushButtonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QMetaObject::connectSlotsByName(dialog);
    }
};

} // namespace ZuiForms

ZuiDialogAppUpdate::ZuiDialogAppUpdate(QWidget* parent)
    : QDialog(parent)
    , m_ui(new ZuiForms::DialogAppUpdate)
{
    m_ui->setupUi(this);
    // A click on a link in the change log now only emits anchorClicked, to which nothing is
    // connected here.
    m_ui->textBrowserChangeLog->setOpenLinks(false);
    m_ui->textBrowserChangeLog->setOpenExternalLinks(false);
    // addButton takes the buttons out of the vertical layout into the box. The role decides what
    // follows a click: the box emits clicked first, so OnClicked opens the link, and then
    // AcceptRole also emits accepted, which closes the dialog. The two ActionRole buttons leave it
    // open.
    m_ui->pushButtonBox->addButton(m_ui->pushButtonDownloadInstaller, QDialogButtonBox::AcceptRole);
    m_ui->pushButtonBox->addButton(m_ui->pushButtonOpenWebsite, QDialogButtonBox::ActionRole);
    m_ui->pushButtonBox->addButton(m_ui->pushButtonOpenHistory, QDialogButtonBox::ActionRole);
    connect(m_ui->pushButtonBox, &QDialogButtonBox::clicked, this, &ZuiDialogAppUpdate::OnClicked);
}

ZuiDialogAppUpdate::~ZuiDialogAppUpdate()
{
    delete m_ui;
}

void ZuiDialogAppUpdate::setVersion(const QString& version, const QDate& date, const QString& changeLogHtml,
                                    const QString& downloadLink, const QString& websiteLink,
                                    const QString& historyLink)
{
    const QString shown = ZVersion(version).toString();
    setWindowTitle(tr("New version %1 available").arg(shown));
    // The month name follows the system's locale, not the language of the translated sentence;
    // "dd" pads the day, so 5 becomes 05.
    m_ui->labelTitle->setText(tr("A new version of this product has been released ( %1 )")
                                  .arg(QLocale::system().toString(date, QStringLiteral("dd MMMM yyyy"))));
    m_ui->textBrowserChangeLog->setHtml(changeLogHtml);
    m_downloadLink = downloadLink;
    m_websiteLink = websiteLink;
    m_historyLink = historyLink;
}

// Close also arrives here, matches no branch and is handled by the rejected connection.
void ZuiDialogAppUpdate::OnClicked(QAbstractButton* button)
{
    if (button == m_ui->pushButtonDownloadInstaller)
        openLink(this, m_downloadLink);
    else if (button == m_ui->pushButtonOpenWebsite)
        openLink(this, m_websiteLink);
    else if (button == m_ui->pushButtonOpenHistory)
        openLink(this, m_historyLink);
}
