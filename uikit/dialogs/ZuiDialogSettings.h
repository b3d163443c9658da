#pragma once
// The modal host of settings pages: one page directly in a scroll area, several pages as tabs.
// OK, Cancel and Apply ask every page and close only when all of them agree; RestoreDefaults
// restores the page shown.
//
// After exec(): Accepted means OK and every page accepted; Rejected with applyClicked() means
// Apply and every page applied; Rejected without it means cancelled and every page rejected.

#include <QDialog>
#include <QDialogButtonBox>
#include <QString>
#include <vector>

class QAbstractButton;
class QPushButton;
class ZuiWidgetSettings;

namespace ZuiForms {
struct DialogSettings;
}

class ZuiDialogSettings : public QDialog
{
    Q_OBJECT
public:
    // A non-empty application name shows the restart notice.
    explicit ZuiDialogSettings(QWidget* parent = nullptr, const QString& applicationName = QString());
    ~ZuiDialogSettings() override;

    void setWidgets(const std::vector<ZuiWidgetSettings*>& pages);
    const std::vector<ZuiWidgetSettings*>& widgets() const { return m_pages; }
    void addApplyButton();
    // The OK button's text and, for a non-empty path, its icon.
    void setOkButton(const QString& text, const QString& iconPath);
    QPushButton* addButton(const QString& text);
    bool customButtonClicked() const;
    bool applyClicked() const { return m_applyClicked; }

    QDialogButtonBox* buttonBox() const;
    QSize sizeHint() const override;

public slots:
    void accept() override;
    void reject() override;
    virtual void restore();
    void apply();
    void on_buttonBox_clicked(QAbstractButton* button);

private:
    QAbstractButton* m_customButton = nullptr;
    bool m_applyClicked = false;
    std::vector<ZuiWidgetSettings*> m_pages;
    ZuiForms::DialogSettings* m_ui;
};
