#pragma once
// Announces a newer version of the product: the version and its release date, the change log,
// and buttons that open the installer download, the website and the version history in the
// desktop's browser.

#include <QDate>
#include <QDialog>
#include <QString>

class QAbstractButton;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTextBrowser;

namespace ZuiForms {
struct DialogAppUpdate;
}

class ZuiDialogAppUpdate : public QDialog
{
    Q_OBJECT
public:
    explicit ZuiDialogAppUpdate(QWidget* parent = nullptr);
    ~ZuiDialogAppUpdate() override;

    // Shows the version in its display form (three parts and the release kind), the release date
    // and the change log (HTML), and keeps the three links for the buttons.
    void setVersion(const QString& version, const QDate& date, const QString& changeLogHtml,
                    const QString& downloadLink, const QString& websiteLink, const QString& historyLink);

public slots:
    void OnClicked(QAbstractButton* button);

private:
    ZuiForms::DialogAppUpdate* m_ui;
    QString m_downloadLink;
    QString m_websiteLink;
    QString m_historyLink;
};
