#pragma once
// The "Input videos" panel: one player widget per input video in a grid that fills the panel's
// height, a hint while there is no video, drops of video files, a double click to open videos,
// and the "Update with timeline" choice. The players are made by the main window; the panel
// only lays them out and disposes of the previous set.

#include <QStringList>
#include <QWidget>

#include <vector>

class QLabel;

namespace AppForms {
struct InputVideos;
}

class UIInputVideos : public QWidget
{
    Q_OBJECT
public:
    explicit UIInputVideos(QWidget* parent = nullptr);
    ~UIInputVideos() override;

    // Shows these players (newly made ones); the previous players are deleted.
    void setPlayers(const std::vector<QWidget*>& players);
    void setPlaceholderVisible(bool visible);
    bool isSourcesSeeking() const;

    int rowCount() const { return m_rowCount; }
    // The current grid container (the scroll area's content).
    QWidget* playersContainer() const;
    // The endings of the video files the panel takes in a drop (any case).
    static const QStringList& videoExtensions();

signals:
    void onCheckBoxSourcesSeeking_toggled(bool checked);
    void onActionOpenVideos_triggered();
    void onVideosDropped(QStringList files);

public slots:
    void setVisible(bool visible) override;
    int computeNbRowForPlayers();
    QWidget* createPlayersWidget(int rows);

protected slots:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private slots:
    void on_checkBoxSourcesSeeking_toggled(bool checked);

private:
    bool isVideoFile(const QString& path) const;
    void relayout();

    AppForms::InputVideos* m_ui;
    QLabel* m_placeholderLabel = nullptr;
    bool m_timelineSources = true;
    std::vector<QWidget*> m_playerWidgets;
    int m_rowCount = 0;
};
