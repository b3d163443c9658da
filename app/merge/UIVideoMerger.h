#pragma once
// The "Video files merger" dialog: the chapter files of one recording, dropped on it and put in
// order, joined into one MOV file by the chapter merger on its own thread, with the merge's
// status, summary and progress. The dialog owns the merger; it changes its controls only on the
// merger's reports, which arrive queued on the GUI thread.

#include <QDialog>

#include <memory>

class Mp4Merger;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

class UIVideoMerger : public QDialog
{
    Q_OBJECT

public:
    explicit UIVideoMerger(QWidget* parent = nullptr);
    // Asks a running merge to stop and waits for its thread to end.
    ~UIVideoMerger() override;

    // The default output of a first input: "_merged" before the extension, the extension
    // replaced by ".mov" ("/data/clip.MP4" gives "/data/clip_merged.mov"); a name without an
    // extension gets "_merged.mov".
    static QString mergedOutputName(const QString& input);
    // "1 hour 2 min 5 sec 42 ms": only the pieces above zero.
    static QString durationText(qint64 milliseconds);

    Mp4Merger* merger() const { return m_merger.get(); }
    QLabel* overlayLabel() const { return m_overlay; }

    // Form.
    QGroupBox* groupBoxInput = nullptr;
    QListWidget* listWidget = nullptr;
    QPushButton* pushButton_sort = nullptr;
    QPushButton* pushButton_clear = nullptr;
    QGroupBox* groupBoxOutput = nullptr;
    QLineEdit* lineEdit = nullptr;
    QPushButton* pushButton_output = nullptr;
    QGroupBox* groupBoxInfo = nullptr;
    QLabel* label_framerate = nullptr;
    QLabel* label_totalduration = nullptr;
    QLabel* label_totalsize = nullptr;
    QLabel* label_message = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* pushButton_cancel = nullptr;
    QPushButton* pushButton_merge = nullptr;

public slots:
    void fillOutputBox();
    void changeOutputPath();
    void clearInputlist();
    void sortInputlist();
    // Says at once why files that cannot be merged are refused; asks before a merge that would
    // replace an existing file (the file is replaced only once the merge has succeeded).
    void startMerge();
    void abortMerge();
    void mergeStatus(int status);
    void mergeMessage(QString message);
    void mergeStarted(int progress_scale);
    void mergeUpdated(int progress);
    void mergeCompleted();
    void mergeAborted();
    void setVisible(bool visible) override;

signals:
    void abortMergeSignal();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm();
    void setMerging(bool merging);
    void fitOverlay();

    std::unique_ptr<Mp4Merger> m_merger;
    QLabel* m_overlay = nullptr;
};
