/*
 * Shows the video players in a scrollable grid and takes in dropped video files. setPlayers()
 * stores the player list, and the grid is rebuilt from it whenever the number of rows that fit
 * changes, which setVisible() and resizeEvent() check through relayout(). Drops, double clicks and
 * the check box are passed on as signals for the host to act on. Collapsing the panel clears the
 * check box, while m_timelineSources keeps the user's choice for reopening and for the settings.
 */
#include "panels/UIInputVideos.h"

#include "panels/UIAdvancedSplitterTitle.h"

#include "ZSettingsManager.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const char* const kTimelineSourcesKey = "application/timelineSources";
}

namespace AppForms {

struct InputVideos
{
    QVBoxLayout* verticalLayout;
    UIAdvancedSplitterTitle* widgetTitle;
    QScrollArea* scrollAreaInputVideos;
    QWidget* scrollAreaWidgetContents;
    QGridLayout* gridLayout_4;
    QHBoxLayout* horizontalLayout_5;
    QCheckBox* checkBoxSourcesSeeking;

    void setupUi(QWidget* form)
    {
        if (form->objectName().isEmpty())
            form->setObjectName(QStringLiteral("UIInputVideos"));
        form->resize(554, 291);
        form->setWindowTitle(QCoreApplication::translate("UIInputVideos", "Input videos"));
        verticalLayout = new QVBoxLayout(form);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        widgetTitle = new UIAdvancedSplitterTitle(form);
        widgetTitle->setObjectName(QStringLiteral("widgetTitle"));
        verticalLayout->addWidget(widgetTitle);
        scrollAreaInputVideos = new QScrollArea(form);
        scrollAreaInputVideos->setObjectName(QStringLiteral("scrollAreaInputVideos"));
        scrollAreaInputVideos->setFrameShape(QFrame::Box);
        scrollAreaInputVideos->setFrameShadow(QFrame::Plain);
        scrollAreaInputVideos->setWidgetResizable(true);
        // Created without a parent because the scroll area takes ownership in setWidget().
        scrollAreaWidgetContents = new QWidget;
        scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
        scrollAreaWidgetContents->setGeometry(QRect(0, 0, 534, 230));
        gridLayout_4 = new QGridLayout(scrollAreaWidgetContents);
        gridLayout_4->setObjectName(QStringLiteral("gridLayout_4"));
        scrollAreaInputVideos->setWidget(scrollAreaWidgetContents);
        verticalLayout->addWidget(scrollAreaInputVideos);
        horizontalLayout_5 = new QHBoxLayout;
        horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
        horizontalLayout_5->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        checkBoxSourcesSeeking = new QCheckBox(form);
        checkBoxSourcesSeeking->setObjectName(QStringLiteral("checkBoxSourcesSeeking"));
        checkBoxSourcesSeeking->setText(QCoreApplication::translate("UIInputVideos", "Update with timeline"));
        checkBoxSourcesSeeking->setChecked(true);
        checkBoxSourcesSeeking->setTristate(false);
        horizontalLayout_5->addWidget(checkBoxSourcesSeeking);
        verticalLayout->addLayout(horizontalLayout_5);
        // Comes after the box's initial setChecked(true), so that call does not reach the toggled
        // slot.
        QMetaObject::connectSlotsByName(form);
    }
};

} // namespace AppForms

UIInputVideos::UIInputVideos(QWidget* parent)
    : QWidget(parent)
    , m_ui(new AppForms::InputVideos)
{
    m_ui->setupUi(this);
    m_ui->widgetTitle->setPanel(this);

    // A child of the scroll area rather than of its content, so it survives each replacement of
    // the grid. No layout manages it, which is why its size is copied from the scroll area here
    // and on later resizes.
    m_placeholderLabel = new QLabel(m_ui->scrollAreaInputVideos);
    QFont font = m_placeholderLabel->font();
    font.setWeight(75);
    font.setPointSize(18);
    m_placeholderLabel->setFont(font);
    m_placeholderLabel->setObjectName(QStringLiteral("biglabel"));
    m_placeholderLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_placeholderLabel->setText(tr("Drag'n'drop videos here or open a project"));
    m_placeholderLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_placeholderLabel->setWordWrap(true);
    // Lets mouse events pass through the label to the widgets beneath it.
    m_placeholderLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholderLabel->resize(m_ui->scrollAreaInputVideos->size());

    m_timelineSources = globalSettingsManager().getBool(QString::fromLatin1(kTimelineSourcesKey), true);
    m_ui->checkBoxSourcesSeeking->setChecked(m_timelineSources && width() != 0);

    setAcceptDrops(true);
}

// Lower case and without dots, as isVideoFile() compares them with a bare file suffix.
const QStringList& UIInputVideos::videoExtensions()
{
    static const QStringList extensions{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("avi"),
                                        QStringLiteral("mpg"), QStringLiteral("zvi")};
    return extensions;
}

UIInputVideos::~UIInputVideos()
{
    // At zero width resizeEvent() has already cleared the box, so the remembered choice is saved
    // instead of the box's state.
    if (width() != 0)
        m_timelineSources = m_ui->checkBoxSourcesSeeking->isChecked();
    globalSettingsManager().setValue(QString::fromLatin1(kTimelineSourcesKey), m_timelineSources);
    // Frees the struct of pointers alone; the widgets go with their parent. The box must be read
    // before this.
    delete m_ui;
}

// The result is replaced and deleted whenever the grid is rebuilt, so callers should fetch it anew
// rather than keep it.
QWidget* UIInputVideos::playersContainer() const
{
    return m_ui->scrollAreaInputVideos->widget();
}

void UIInputVideos::setPlaceholderVisible(bool visible)
{
    m_placeholderLabel->setVisible(visible);
}

bool UIInputVideos::isSourcesSeeking() const
{
    return m_ui->checkBoxSourcesSeeking->isChecked();
}

// The pointers are kept and used again on every rebuild, so the players must stay alive until
// another list is set. The list is stored first because the row count is computed from it.
void UIInputVideos::setPlayers(const std::vector<QWidget*>& players)
{
    m_playerWidgets = players;
    // Setting the new content deletes the old one with every widget still inside it.
    m_rowCount = computeNbRowForPlayers();
    m_ui->scrollAreaInputVideos->setWidget(createPlayersWidget(m_rowCount));
}

int UIInputVideos::computeNbRowForPlayers()
{
    if (m_playerWidgets.empty())
        return 0;
    // Takes the first player's height for all, plus 20 for spacing, which also rules out a zero
    // divisor. With players 180 high, an area of 500 gives 500 / 200 = 2 rows; an area of 100
    // gives 0, raised to 1.
    const int rowHeight = m_playerWidgets.front()->height() + 20;
    return std::max(1, m_ui->scrollAreaInputVideos->height() / rowHeight);
}

QWidget* UIInputVideos::createPlayersWidget(int rows)
{
    auto* container = new QWidget(this);
    // Zero rows means no players; returning the empty container also avoids the division below.
    if (rows == 0)
        return container;
    const int count = int(m_playerWidgets.size());
    // Rounds up so that all players fit: 5 players in 2 rows need (5 + 1) / 2 = 3 columns, and the
    // last one, index 4, lands in row 1, column 1.
    const int columns = (count + rows - 1) / rows;
    auto* grid = new QGridLayout;
    for (int i = 0; i < count; ++i)
        grid->addWidget(m_playerWidgets[size_t(i)], i / columns, i % columns);
    // Moves the players into the new container, making it their parent.
    container->setLayout(grid);
    return container;
}

void UIInputVideos::relayout()
{
    const int rows = computeNbRowForPlayers();
    // Width does not affect the grid, so a resize that keeps the row count leaves the players
    // where they are.
    if (rows == m_rowCount)
        return;
    m_rowCount = rows;
    // The players move into the new container before the old one is deleted.
    m_ui->scrollAreaInputVideos->setWidget(createPlayersWidget(rows));
}

// show() and hide() arrive here as well, so the label and the grid are matched to the scroll area
// whenever visibility is set.
void UIInputVideos::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    m_placeholderLabel->resize(m_ui->scrollAreaInputVideos->size());
    relayout();
}

void UIInputVideos::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_placeholderLabel->resize(m_ui->scrollAreaInputVideos->size());
    const auto valid = [](const QSize& s) { return s.width() > 0 && s.height() > 0; };
    // Collapsed, for example from 554x291 to 0x291: the choice is saved before the box is cleared.
    // Clearing a checked box emits the toggled signal, so listeners see seeking switched off;
    // growing back restores the choice the same way.
    if (!valid(event->size()) && valid(event->oldSize())) {
        m_timelineSources = m_ui->checkBoxSourcesSeeking->isChecked();
        m_ui->checkBoxSourcesSeeking->setChecked(false);
    } else if (valid(event->size()) && !valid(event->oldSize())) {
        m_ui->checkBoxSourcesSeeking->setChecked(m_timelineSources);
    }
    relayout();
}

// Goes by the last suffix alone, so "clip.MP4" passes without being opened. A URL that is not a
// local file yields an empty path and fails.
bool UIInputVideos::isVideoFile(const QString& path) const
{
    return videoExtensions().contains(QFileInfo(path).suffix(), Qt::CaseInsensitive);
}

void UIInputVideos::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    for (const QUrl& url : event->mimeData()->urls()) {
        // One video among the URLs is enough to accept the drag; dropEvent() filters out the rest.
        if (isVideoFile(url.toLocalFile())) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        }
    }
}

void UIInputVideos::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    for (const QUrl& url : event->mimeData()->urls())
        if (isVideoFile(url.toLocalFile()))
            event->acceptProposedAction();
}

void UIInputVideos::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void UIInputVideos::dropEvent(QDropEvent* event)
{
    QStringList files;
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            const QString path = url.toLocalFile();
            // The isFile() test keeps out folders with a video suffix and paths that do not exist.
            if (!path.isEmpty() && isVideoFile(path) && QFileInfo(path).isFile())
                files << path;
        }
        // Makes the order independent of how the files were selected. Upper case sorts before
        // lower case, so "B.mp4" precedes "a.mp4" in the same folder.
        files.sort(Qt::CaseSensitive);
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    if (!files.isEmpty())
        emit onVideosDropped(files);
}

void UIInputVideos::mouseDoubleClickEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    emit onActionOpenVideos_triggered();
}

// Runs for changes made by resizeEvent() too, not just for clicks.
void UIInputVideos::on_checkBoxSourcesSeeking_toggled(bool checked)
{
    emit onCheckBoxSourcesSeeking_toggled(checked);
}
