#pragma once
// The "Format" group box of a picture render: the output format, its bit depth, compression,
// DPI and remove-alpha choice, and a help window with the formats' size limits.

#include <QGroupBox>
#include <QString>
#include <QVector>

#include <utility>

class FileFormat;
class ZuiWidgetToolHelp;

namespace ZuiForms {
struct GroupBoxPictureFileFormat;
}

class ZuiGroupBoxPictureFileFormat : public QGroupBox
{
    Q_OBJECT
public:
    explicit ZuiGroupBoxPictureFileFormat(QWidget* parent = nullptr);
    ~ZuiGroupBoxPictureFileFormat() override;

    QString formatName() const;
    void selectFormat(const QString& extension);
    void selectFormatByText(const QString& text);
    void showFormat(const QString& extension);
    void hideFormat(const QString& extension);

    int depth() const;
    void setDepth(int depth);
    int compression() const;
    void setCompression(int level);
    int dpi() const;
    void setDpi(int dpi);
    void setDpiVisible(bool visible);
    void setRemoveAlphaVisible(bool visible);
    bool removeAlpha() const;
    void setRemoveAlpha(bool remove);

    bool embed() const;
    bool embedEnabled() const;
    bool alphaEnabled() const;

    // The registered formats in registry order, and the help window (for inspection).
    QVector<FileFormat*> formats() const;
    FileFormat* format(const QString& key) const;
    ZuiWidgetToolHelp* helpWindow() const { return m_help; }

    // The help window's HTML table of size limits.
    static QString helpText();

signals:
    void Changed();
    void updateEmbed(bool state, bool enable);
    void updateAlpha(bool state, bool enable);

private slots:
    void on_comboBoxFormat_activated(int index);
    void on_checkBoxRemoveAlphaChannel_stateChanged(int state);

private:
    static QString normalise(const QString& extension);
    FileFormat* currentFormat() const;
    bool offersRemoveAlpha() const;
    void setListed(const QString& extension, bool listed);
    void refill();
    void applyFormat(FileFormat* f);

    ZuiForms::GroupBoxPictureFileFormat* m_ui;
    QVector<std::pair<QString, FileFormat*>> m_registry;
    ZuiWidgetToolHelp* m_help = nullptr;
};
