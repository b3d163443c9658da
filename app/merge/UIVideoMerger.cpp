/*
 * Collects dropped MP4 and QuickTime files in a list and joins them, in list order, into one
 * output file on a worker thread. A drop fills the list, and the first row suggests the output
 * name. startMerge checks the input and output paths, hands the pairs to the merger and starts it;
 * the merger's signals then drive the message, the progress bar and the enabled state of the form.
 * Closing during a merge asks first, and the destructor aborts the run and waits for the thread to
 * end.
 */
#include "merge/UIVideoMerger.h"

#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"
#include "merge/Mp4Merger.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Remembers the output folder chosen in changeOutputPath, which also opens its chooser there.
const char kMergerFolderKey[] = "application/folders/merger";

const char kStyleFailed[] = "background-color: rgb(228, 143, 35);\nborder-color: rgb(255, 97, 3);\n"
                            "border-style: solid;\nborder-width: 1px;";
const char kStyleWorking[] = "background-color: rgb(98, 195, 255);\nborder-color: rgb(51, 114, 181);\n"
                             "border-style: solid;\nborder-width: 1px;";
const char kStyleDone[] = "background-color: rgb(60, 100, 0);\nborder-color: rgb(21, 196, 83);\n"
                          "border-style: solid;\nborder-width: 1px;";

// The same file, whether or not the output exists yet.
bool samePath(const QString& a, const QString& b)
{
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    // Canonical paths see through symbolic links but are empty for a file that does not exist, so
    // two absent files would compare equal. With either one absent, the cleaned absolute paths are
    // compared: "/v/a/../b.mov" equals "/v/b.mov".
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

} // namespace

UIVideoMerger::UIVideoMerger(QWidget* parent) : QDialog(parent), m_merger(std::make_unique<Mp4Merger>())
{
    zuiInitialize();
    // Creates the widgets that the connections below dereference, so it has to come first.
    buildForm();

    connect(pushButton_merge, &QPushButton::clicked, this, &UIVideoMerger::startMerge);
    connect(pushButton_cancel, &QPushButton::clicked, this, &UIVideoMerger::abortMerge);
    // Follows the model rather than the drop handler, so the name is suggested however a row gets
    // into the list.
    connect(listWidget->model(), &QAbstractItemModel::rowsInserted, this, &UIVideoMerger::fillOutputBox);
    connect(pushButton_output, &QPushButton::clicked, this, &UIVideoMerger::changeOutputPath);
    connect(pushButton_clear, &QPushButton::clicked, this, &UIVideoMerger::clearInputlist);
    connect(pushButton_sort, &QPushButton::clicked, this, &UIVideoMerger::sortInputlist);
    // A direct connection runs requestAbort inside the emit, so the request has been made by the
    // time abortMerge returns.
    connect(this, &UIVideoMerger::abortMergeSignal, m_merger.get(), &FileTransfer::requestAbort,
            Qt::DirectConnection);
    // When the merger emits these from its own thread, Qt queues them to the dialog's thread,
    // where the slots may touch widgets.
    connect(m_merger.get(), &FileTransfer::transferProgressMessage, this, &UIVideoMerger::mergeMessage);
    connect(m_merger.get(), &FileTransfer::transferStatus, this, &UIVideoMerger::mergeStatus);
    connect(m_merger.get(), &FileTransfer::transferStarted, this, &UIVideoMerger::mergeStarted);
    connect(m_merger.get(), &FileTransfer::transferProgress, this, &UIVideoMerger::mergeUpdated);
    connect(m_merger.get(), &FileTransfer::transferAborted, this, &UIVideoMerger::mergeAborted);
    connect(m_merger.get(), &FileTransfer::transferCompleted, this, &UIVideoMerger::mergeCompleted);

    pushButton_merge->setEnabled(true);
    pushButton_cancel->setEnabled(false);
    label_message->hide();
    progressBar->hide();
    groupBoxInfo->setEnabled(false);
    // Choosing an output folder needs the first video's name, so the button stays disabled until a
    // drop has filled the list.
    pushButton_output->setEnabled(false);
    fitOverlay();
}

UIVideoMerger::~UIVideoMerger()
{
    // The merger looks at its abort word between samples; its thread object must outlive the
    // run. A run forgets an abort asked before it began, so the abort is asked again until the
    // thread has ended.
    abortMerge();
    // wait() returns true at once for a thread that never ran or has ended; otherwise the abort is
    // repeated about every 50 ms.
    while (!m_merger->wait(50))
        abortMerge();
}

void UIVideoMerger::buildForm()
{
    setObjectName(QStringLiteral("UIVideoMerger"));
    setWindowTitle(tr("Video files merger"));
    resize(585, 596);
    setAcceptDrops(true);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setContentsMargins(0, 0, 0, 0);
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    outer->addWidget(widget);
    auto* body = new QVBoxLayout(widget);
    body->setObjectName(QStringLiteral("verticalLayout_3"));

    groupBoxInput = new QGroupBox(tr("Input videos"), widget);
    groupBoxInput->setObjectName(QStringLiteral("groupBoxInput"));
    auto* inputLayout = new QVBoxLayout(groupBoxInput);
    inputLayout->setObjectName(QStringLiteral("verticalLayout"));
    listWidget = new QListWidget(groupBoxInput);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setAcceptDrops(true);
    // Rows can be dragged into another order, and startMerge passes them on from top to bottom.
    listWidget->setDragDropMode(QAbstractItemView::InternalMove);
    listWidget->setAlternatingRowColors(true);
    listWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    inputLayout->addWidget(listWidget);
    auto* listButtons = new QHBoxLayout;
    listButtons->setObjectName(QStringLiteral("horizontalLayout_4"));
    listButtons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButton_sort = new QPushButton(tr("Sort"), groupBoxInput);
    pushButton_sort->setObjectName(QStringLiteral("pushButton_sort"));
    listButtons->addWidget(pushButton_sort);
    pushButton_clear = new QPushButton(tr("Clear"), groupBoxInput);
    pushButton_clear->setObjectName(QStringLiteral("pushButton_clear"));
    listButtons->addWidget(pushButton_clear);
    inputLayout->addLayout(listButtons);
    body->addWidget(groupBoxInput);

    groupBoxOutput = new QGroupBox(tr("Output video"), widget);
    groupBoxOutput->setObjectName(QStringLiteral("groupBoxOutput"));
    auto* outputLayout = new QHBoxLayout(groupBoxOutput);
    outputLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    lineEdit = new QLineEdit(groupBoxOutput);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    outputLayout->addWidget(lineEdit);
    pushButton_output = new QPushButton(QStringLiteral("..."), groupBoxOutput);
    pushButton_output->setObjectName(QStringLiteral("pushButton_output"));
    pushButton_output->setMaximumWidth(96);
    outputLayout->addWidget(pushButton_output);
    body->addWidget(groupBoxOutput);

    groupBoxInfo = new QGroupBox(tr("Status"), widget);
    groupBoxInfo->setObjectName(QStringLiteral("groupBoxInfo"));
    auto* infoLayout = new QVBoxLayout(groupBoxInfo);
    infoLayout->setObjectName(QStringLiteral("verticalLayout_4"));
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    // Returns the label so that the value labels can be kept in members while the captions need no
    // pointer.
    auto addLabel = [&](const char* name, const QString& text, int row, int column) {
        auto* label = new QLabel(text, groupBoxInfo);
        label->setObjectName(QLatin1String(name));
        grid->addWidget(label, row, column);
        return label;
    };
    addLabel("label", tr("Framerate"), 0, 0)->setMaximumWidth(128);
    label_framerate = addLabel("label_framerate", tr("Unknown"), 0, 1);
    addLabel("label_5", tr("Total duration"), 1, 0);
    label_totalduration = addLabel("label_totalduration", tr("Unknown"), 1, 1);
    addLabel("label_3", tr("Payload size (estimation)"), 2, 0);
    label_totalsize = addLabel("label_totalsize", tr("Unknown"), 2, 1);
    infoLayout->addLayout(grid);
    label_message = new QLabel(tr("Something went wrong with the merge..."), groupBoxInfo);
    label_message->setObjectName(QStringLiteral("label_message"));
    label_message->setMinimumHeight(32);
    label_message->setMaximumHeight(128);
    // Starts in the working state, 1, with the matching style; mergeStatus changes both together.
    label_message->setProperty("mergeStatus", 1);
    label_message->setStyleSheet(QLatin1String(kStyleWorking));
    infoLayout->addWidget(label_message);
    progressBar = new QProgressBar(groupBoxInfo);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setValue(0);
    infoLayout->addWidget(progressBar);
    body->addWidget(groupBoxInfo);

    auto* bottom = new QHBoxLayout;
    bottom->setObjectName(QStringLiteral("horizontalLayout"));
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButton_cancel = new QPushButton(tr("Cancel"), widget);
    pushButton_cancel->setObjectName(QStringLiteral("pushButton_cancel"));
    bottom->addWidget(pushButton_cancel);
    pushButton_merge = new QPushButton(tr("Merge"), widget);
    pushButton_merge->setObjectName(QStringLiteral("pushButton_merge"));
    bottom->addWidget(pushButton_merge);
    body->addLayout(bottom);

    // A child of the list that sits in no layout, so fitOverlay and resizeEvent have to size it by
    // hand.
    m_overlay = new QLabel(tr("Drag'n'drop videos to merge here"), listWidget);
    m_overlay->setObjectName(QStringLiteral("biglabel"));
    QFont font = m_overlay->font();
    font.setWeight(75);
    font.setPointSize(14);
    m_overlay->setFont(font);
    m_overlay->setAlignment(Qt::AlignCenter);
    m_overlay->setWordWrap(true);
    m_overlay->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Lets clicks and drags pass through the hint to the list beneath it.
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Puts "_merged" before the extension and changes the extension to .mov: "/v/clip.mp4" becomes
// "/v/clip_merged.mp4", then "/v/clip_merged", then "/v/clip_merged.mov".
QString UIVideoMerger::mergedOutputName(const QString& input)
{
    const int slash = input.lastIndexOf(QLatin1Char('/'));
    // A last dot that is not after the last slash belongs to a folder, so the file has no
    // extension: "/v.1/clip" gives "/v.1/clip_merged.mov". With neither a dot nor a slash both
    // searches give -1, which also ends here.
    if (input.lastIndexOf(QLatin1Char('.')) <= slash)
        return input + QStringLiteral("_merged.mov");
    QString name = input;
    name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("_merged"));
    // Six characters cover the dot and up to five letters; remove() stops at the end of a shorter
    // name.
    name.remove(name.lastIndexOf(QLatin1Char('.')), 6);
    return name + QStringLiteral(".mov");
}

// Splits milliseconds into parts and leaves out those that are zero. 3725040 gives h = 1, m = 2, s
// = 5 and r = 40, shown as "1 hour 2 min 5 sec 40 ms"; 0 gives an empty text.
QString UIVideoMerger::durationText(qint64 d)
{
    const qint64 h = d / 3600000;
    const qint64 m = (d % 3600000) / 60000;
    const qint64 s = (d % 60000) / 1000;
    const qint64 r = d % 1000;
    QString text;
    if (h > 0)
        text += QString::number(h) + tr(" hour ");
    if (m > 0)
        text += QString::number(m) + tr(" min ");
    if (s > 0)
        text += QString::number(s) + tr(" sec ");
    if (r > 0)
        text += QString::number(r) + tr(" ms");
    return text;
}

// Runs on each row insertion but writes only into an empty field, so neither a typed path nor an
// earlier suggestion is replaced by further drops.
void UIVideoMerger::fillOutputBox()
{
    if (listWidget->count() > 0 && lineEdit->text().isEmpty())
        lineEdit->setText(mergedOutputName(listWidget->item(0)->text()));
}

void UIVideoMerger::changeOutputPath()
{
    ZSettingsManager& settings = globalSettingsManager();
    zui::FileDialogRequest request;
    request.kind = zui::FileDialogKind::ExistingDirectory;
    request.parent = this;
    request.directory = settings.getString(QLatin1String(kMergerFolderKey),
                                           QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    request.options = zuiFileDialogOptions();
    const QString folder = zui::fileDialog(request);
    // The output name is built from the first video, so an empty list ends here just as a
    // cancelled chooser does, and the remembered folder stays unchanged.
    if (folder.isEmpty() || listWidget->count() == 0)
        return;
    const QString first = QFileInfo(listWidget->item(0)->text()).fileName();
    // With the folder "/out" and a first row of "/v/a.mp4" the output becomes "/out/a_merged.mov".
    lineEdit->setText(mergedOutputName(folder + QLatin1Char('/') + first));
    settings.setValue(QLatin1String(kMergerFolderKey), QDir(folder).absolutePath());
}

void UIVideoMerger::clearInputlist()
{
    // The list and the status fields stay as they are while a merge is running.
    if (m_merger->isRunning())
        return;
    listWidget->clear();
    m_overlay->show();
    // Emptying the field lets fillOutputBox suggest a new name at the next drop.
    lineEdit->clear();
    pushButton_output->setEnabled(false);
    label_framerate->clear();
    label_totalduration->clear();
    label_totalsize->clear();
    progressBar->setValue(0);
    progressBar->hide();
    label_message->hide();
}

// Compares the full paths as text, so the folder counts before the file name and "clip10.mp4"
// comes before "clip2.mp4".
void UIVideoMerger::sortInputlist()
{
    listWidget->sortItems(Qt::AscendingOrder);
}

// The tests run from cheap to intrusive: an empty list or a running merge, an output that is also
// an input, inputs that cannot be merged, and last the question about replacing a file. The merger
// is untouched until all have passed.
void UIVideoMerger::startMerge()
{
    if (listWidget->count() == 0 || m_merger->isRunning())
        return;
    const QString output = lineEdit->text();
    FileTransfer::FileList pairs;
    for (int row = 0; row < listWidget->count(); ++row) {
        const QString input = listWidget->item(row)->text();
        // Writing over an input would destroy it before it is read (and a failed merge then
        // deletes it).
        if (samePath(input, output)) {
            // The state is set first and the text second, because mergeMessage is what makes the
            // label visible.
            mergeStatus(0);
            mergeMessage(tr("The output file cannot be one of the input videos."));
            return;
        }
        // Every input is paired with the same output path; the order of the pairs is the order of
        // the rows.
        pairs.append({input, output});
    }
    // Files that cannot be merged are said so before anything is asked.
    QStringList inputs;
    for (const auto& pair : pairs)
        inputs << pair.first;
    // An empty text means that the files can be merged; any other text is the reason shown to the
    // user.
    const QString refusal = Mp4Merger::mergeRefusal(inputs);
    if (!refusal.isEmpty()) {
        mergeStatus(0);
        mergeMessage(refusal);
        return;
    }
    // The merge replaces an existing file only once it has succeeded, and only when asked to.
    if (QFileInfo::exists(output)) {
        zui::MessageBoxRequest request;
        request.parent = this;
        request.icon = QMessageBox::Question;
        request.title = tr("Video files merger");
        request.text = tr("The file %1 already exists.\nDo you want to replace it?").arg(output);
        request.buttons = QMessageBox::Yes | QMessageBox::No;
        // Pressing Enter at once, or closing the box, leaves the existing file alone.
        request.defaultButton = QMessageBox::No;
        if (zui::messageBox(request) != QMessageBox::Yes)
            return;
    }
    // The list is handed over before start() and not while a run is going on, which the
    // isRunning() test at the top ensures.
    m_merger->setFileList(pairs);
    m_merger->start(QThread::InheritPriority);
}

// Does nothing when no merge is running, so the Cancel button and the destructor can call it at
// any time.
void UIVideoMerger::abortMerge()
{
    if (m_merger->isRunning())
        emit abortMergeSignal();
}

// 0 is failed, 1 is working and every other value counts as done: a status of 5 sets the property
// to 2 and the done style.
void UIVideoMerger::mergeStatus(int status)
{
    // The theme gives the message's text the colour that reads on the state's colour.
    label_message->setProperty("mergeStatus", status == 0 || status == 1 ? status : 2);
    // Set after the property, because applying a style sheet makes Qt style the label again, and
    // rules that depend on the property then see the new value.
    label_message->setStyleSheet(QLatin1String(status == 0 ? kStyleFailed : status == 1 ? kStyleWorking : kStyleDone));
}

void UIVideoMerger::mergeMessage(QString message)
{
    // An empty message keeps the previous text and does not bring up a hidden label.
    if (message.isEmpty())
        return;
    label_message->setText(message);
    label_message->show();
}

void UIVideoMerger::mergeStarted(int)
{
    progressBar->reset();
    double frameRate = 0.0;
    qint64 bytes = 0;
    qint64 duration = 0;
    // Fills all three values, which start at zero; the duration is in milliseconds, as
    // durationText expects.
    m_merger->getMergeSummary(&frameRate, &bytes, &duration);
    label_totalduration->setText(durationText(duration));
    label_framerate->setText(QString::number(frameRate, 'g', 6) + tr(" fps"));
    // Decimal megabytes with six significant digits: 12345678 bytes read "12.3457 MB".
    label_totalsize->setText(QString::number(double(bytes) / 1000.0 / 1000.0, 'g', 6) + tr(" MB"));
    setMerging(true);
}

// progress is a step to add, not a total. After reset() the bar stands at -1, so the first step of
// 5 gives max(0, -1) + 5 = 5 and a second one gives 10.
void UIVideoMerger::mergeUpdated(int progress)
{
    progressBar->show();
    // A reset bar stands below its minimum.
    progressBar->setValue(qMax(progressBar->minimum(), progressBar->value()) + progress);
}

void UIVideoMerger::mergeCompleted()
{
    // Set outright, so steps that do not add up to 100 still leave a full bar.
    progressBar->setValue(100);
    setMerging(false);
}

void UIVideoMerger::mergeAborted()
{
    // Shows whatever text was set last; if no message ever came, that is the failure text from
    // buildForm.
    label_message->show();
    setMerging(false);
}

// Input and output are locked exactly while Cancel and the status group are enabled. Disabling a
// group box also disables the list, the fields and the buttons in it.
void UIVideoMerger::setMerging(bool merging)
{
    pushButton_merge->setEnabled(!merging);
    groupBoxInput->setEnabled(!merging);
    groupBoxOutput->setEnabled(!merging);
    groupBoxInfo->setEnabled(merging);
    pushButton_cancel->setEnabled(merging);
}

void UIVideoMerger::setVisible(bool visible)
{
    // The base call comes first, because showing the dialog lays out its children and the overlay
    // then copies the list's resulting size.
    QDialog::setVisible(visible);
    fitOverlay();
}

void UIVideoMerger::fitOverlay()
{
    m_overlay->resize(listWidget->size());
}

// An idle dialog closes without a question. Yes only lets the window close; the running merge is
// aborted in the destructor.
void UIVideoMerger::closeEvent(QCloseEvent* event)
{
    if (!m_merger->isRunning()) {
        event->accept();
        return;
    }
    zui::MessageBoxRequest request;
    request.parent = this;
    request.icon = QMessageBox::Question;
    request.text = tr("A merge task is still in progress.\n Are you sure you want to exit?");
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    if (zui::messageBox(request) == QMessageBox::Yes)
        event->accept();
    else
        event->ignore();
}

void UIVideoMerger::dragEnterEvent(QDragEnterEvent* event)
{
    // Any drag with URLs is accepted here; file types are examined only at the drop.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Each file is judged on its own: a refused one brings up a box with its type and path, and the
// loop goes on with the rest.
void UIVideoMerger::dropEvent(QDropEvent* event)
{
    if (!event->mimeData())
        return;
    const QMimeDatabase types;
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        const QString type = types.mimeTypeForFile(path).name();
        if (type == QLatin1String("video/mp4") || type == QLatin1String("video/quicktime")) {
            // Inserting the row also triggers fillOutputBox through the model's signal.
            listWidget->addItem(path);
            continue;
        }
        zui::MessageBoxRequest request;
        request.parent = this;
        request.icon = QMessageBox::Information;
        request.title = tr("Video merger information");
        request.text = tr("Unsuppported file format") + QStringLiteral(" : ") + type + QLatin1Char('\n') + path;
        zui::messageBox(request);
    }
    // Depends on the whole list, not on this drop, so a drop of refused files only does not bring
    // the hint back over existing rows.
    const bool filled = listWidget->count() > 0;
    m_overlay->setVisible(!filled);
    pushButton_output->setEnabled(filled);
}

void UIVideoMerger::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    m_overlay->resize(listWidget->size());
}
