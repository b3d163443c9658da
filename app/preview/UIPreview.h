#pragma once
// The "Realtime preview" panel: the QML preview scene inside a picture frame, a transport row
// shown on a floating panel, a placeholder until the project is stitched, and the row of
// controls (Edit, busy animation, "Update with timeline", camera numbers, grid, preview size).
// Frames of the preview stitcher go to the scene's editor items; the user's requests go to the
// main window as signals.

#include <QTimer>
#include <QVariant>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QPushButton;
class QQuickWidget;
class QSlider;
class QToolButton;
class QVBoxLayout;
class QMLPreviewEditor;
class UIAdvancedSplitterTitle;
class VideoStitcherPreview;
class ZuiFramePixmap;
class ZuiLabelAnimation;

class UIPreview : public QWidget
{
    Q_OBJECT
public:
    // The form's widgets, by their object names.
    struct Form
    {
        QVBoxLayout* verticalLayout = nullptr;
        UIAdvancedSplitterTitle* widgetTitle = nullptr;
        ZuiFramePixmap* framePixmap = nullptr;
        QHBoxLayout* horizontalLayout = nullptr;
        QToolButton* toolButtonPlayPause = nullptr;
        QLabel* labelCurrentTime = nullptr;
        QSlider* seekSlider = nullptr;
        QLabel* labelTime = nullptr;
        QHBoxLayout* horizontalLayout_3 = nullptr;
        QPushButton* pushButtonEdit = nullptr;
        ZuiLabelAnimation* labelAnimation = nullptr;
        QCheckBox* checkBoxPreviewSeeking = nullptr;
        QToolButton* toolButtonShowCameraNums = nullptr;
        QToolButton* toolButtonShowGrid = nullptr;
        QComboBox* comboBoxPreviewSize = nullptr;
    };

    // The stitcher and the action are not owned; mainWindow is the parent and, when it has a
    // directorsCutModeChanged(bool) signal, drives the editor's director's-cut mode.
    UIPreview(VideoStitcherPreview* stitcher, QAction* playPause, QWidget* mainWindow);
    ~UIPreview() override;

    void showPlaceholder(bool show);
    void setEditEnabled(bool enabled);
    bool isPreviewSeekingChecked() const;

    const Form& form() const { return m_form; }
    QLabel* placeholder() const { return m_placeholder; }
    // The scene's widget; its list boxes open their lists as windows of the panel's own window.
    QQuickWidget* view() const { return m_view; }
    QWidget* viewContainer() const { return m_container; }
    QMLPreviewEditor* editor() const { return m_editor; }
    QMainWindow* fullscreenWindow() const { return m_fullscreen; }

signals:
    void onCheckBoxPreviewSeeking_toggled(bool checked);
    void onPushButtonEdit_clicked();
    void onApplyQuickEdit(QVariant projection);
    void onSeek(qlonglong position);

public slots:
    void setVisible(bool visible) override;
    void setSharedContext();
    void totalTimeChanged(qlonglong newTotalTime);
    void tick(qlonglong time);
    void setPlayingIcon(bool playing);

protected slots:
    void on_comboBoxPreviewSize_currentIndexChanged(int index);
    void on_toolButtonShowGrid_toggled(bool checked);
    void on_toolButtonShowCameraNums_toggled(bool checked);
    void resizeEvent(QResizeEvent* event) override;
    void onToggleFullscreen();
    void onSplittedModeChanged(bool splitted);

private slots:
    void on_seekSlider_sliderMoved(int position);
    void onSeekingFinished();
    void on_pushButtonEdit_clicked();

private:
    void buildForm();
    void leaveFullscreen();

    Form m_form;
    QLabel* m_placeholder = nullptr;
    QQuickWidget* m_view = nullptr;
    QWidget* m_container = nullptr;
    QMLPreviewEditor* m_editor = nullptr;
    QMainWindow* m_fullscreen = nullptr;
    VideoStitcherPreview* m_stitcher = nullptr;
    QAction* m_playPause = nullptr;
    bool m_savedPreviewSeeking = true;
    QTimer m_seekTimer;
};
