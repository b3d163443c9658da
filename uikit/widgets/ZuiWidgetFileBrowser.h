#pragma once
// A line edit with a "..." button that picks a file to open, a file to write or a folder. A file
// name completer exists only while the line edit has the focus.

#include <QString>
#include <QWidget>

class QCompleter;
class QFileSystemModel;
class QLineEdit;
class QPushButton;

class ZuiWidgetFileBrowser : public QWidget
{
    Q_OBJECT
public:
    enum Mode { OpenFile = 0, SaveFile = 1, ExistingFolder = 2 };

    explicit ZuiWidgetFileBrowser(QWidget* parent = nullptr);

    // Stores the path; when it differs from the text shown, shows it and emits pathHasChanged.
    void setPath(const QString& path);
    // Commits the text typed so far (without a signal) and returns the path.
    QString path();
    QString lastBrowsedPath() const { return m_lastBrowsed; }

    void setMode(Mode mode);
    Mode mode() const { return m_mode; }
    void setFilter(const QString& filter);
    void setCaption(const QString& caption) { m_caption = caption; }
    void setConfirmOverwrite(bool confirm) { m_confirmOverwrite = confirm; }

    QLineEdit* lineEdit() const { return m_edit; }
    QPushButton* browseButton() const { return m_button; }
    // The completer's model while the line edit has the focus, else null.
    QFileSystemModel* completerModel() const { return m_model; }

    // The completer's name patterns: the patterns inside the filter's parentheses, or the bare
    // pattern itself.
    static QStringList filterPatterns(const QString& filter);

signals:
    void pathHasChanged(const QString& path);

public slots:
    void onBrowseClicked();
    void onEditFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateCompleter();

    Mode m_mode = OpenFile;
    QLineEdit* m_edit;
    QPushButton* m_button;
    QString m_path;
    QString m_lastBrowsed;
    QString m_caption;
    QString m_filter;
    QFileSystemModel* m_model = nullptr;
    QCompleter* m_completer = nullptr;
    bool m_confirmOverwrite = true;
};
