/*
 * Shows two rows of link buttons, learning material above and community pages below, and opens the
 * link behind the one that is clicked. DialogHelp builds the widgets and connects the buttons to
 * the on_..._clicked slots by object name. The constructor reads four links from the settings and
 * hides the columns that have no built-in link; a setter then replaces a link or reveals its
 * column. Four social links are read from the settings only when their button is clicked. Each
 * time the dialog is shown it is fitted to the columns visible at that moment.
 */
#include "dialogs/ZuiDialogHelp.h"

#include "ZSettingsManager.h"

#include <QCoreApplication>
#include "ZuiDesktopOpen.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSpacerItem>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Puts the name behind the group, so "forum" reads "links/forum". A key that is not set gives an
// empty string, which openLink ignores.
QString linkSetting(const char* name)
{
    return globalSettingsManager().getString(QStringLiteral("links/") + QLatin1String(name), QString());
}

void openLink(QWidget* parent, const QString& link)
{
    // Empty is the normal state of a link that neither the settings nor a setter has given.
    if (link.isEmpty())
        return;
    ZDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode), zui::tellNoProgram(link, parent));
}

// DialogHelp is a plain struct without tr(), so the translation context is named here; it has to
// stay the same as the context in the translation files.
QString helpText(const char* text)
{
    return QCoreApplication::translate("ZuiDialogHelp", text);
}

QLabel* plainLabel(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

// Changes a copy of the label's own font, so the family stays that of the application and only
// size and weight differ.
QLabel* label(QWidget* parent, const char* name, int pointSize, bool bold)
{
    QLabel* l = plainLabel(parent, name);
    QFont font = l->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    l->setFont(font);
    return l;
}

QToolButton* toolButton(QWidget* parent, const char* name, const char* icon, int iconSize)
{
    auto* b = new QToolButton(parent);
    // The name is more than a label: connectSlotsByName joins "toolButtonForum" to
    // on_toolButtonForum_clicked through it. A changed name leaves the button without an action,
    // and the compiler does not notice.
    b->setObjectName(QLatin1String(name));
    b->setText(QStringLiteral("..."));
    b->setIcon(QIcon(QLatin1String(icon)));
    b->setIconSize(QSize(iconSize, iconSize));
    return b;
}

// A button centred between two spacers in its grid cell.
void addCentred(QGridLayout* grid, int column, QToolButton* button)
{
    // The row is not yet part of the dialog. That works because the button already has the dialog
    // as its parent. Both spacers have no minimum width and share the spare space equally, and
    // they ask for no width of their own when the button is hidden.
    auto* row = new QHBoxLayout;
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(button);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addLayout(row, 0, column);
}

} // namespace

namespace ZuiForms {

// Gives the dialog access to its widgets. The pointers do not own them: the dialog's object tree
// does, and the layouts only arrange them. The pointers are set in setupUi, so nothing may be used
// before it has run.
struct DialogHelp
{
    QVBoxLayout* verticalLayout;
    QGridLayout* gridLayout;
    QToolButton* toolButtonDocumentation;
    QToolButton* toolButtonTutorials;
    QToolButton* toolButtonVideo;
    QToolButton* toolButtonForum;
    QToolButton* toolButtonWebsite;
    QLabel* labelDocumentation;
    QLabel* labelTutorials;
    QLabel* labelVideo;
    QLabel* labelForum;
    QLabel* labelWebsite;
    QLabel* labelGap;
    QLabel* labelDocumentation2;
    QLabel* labelTutorials2;
    QLabel* labelVideo2;
    QLabel* labelForum2;
    QLabel* labelWebsite_2;
    QFrame* line;
    QLabel* label_3;
    QGridLayout* gridLayout_2;
    QToolButton* toolButtonBlog;
    QToolButton* toolButtonFacebook;
    QToolButton* toolButtonFacebook2;
    QToolButton* toolButtonTwitter;
    QToolButton* toolButtonGoogle;
    QToolButton* toolButtonYouTube;
    QToolButton* toolButtonFlickr;
    QLabel* labelBlog;
    QLabel* labelFacebook;
    QLabel* labelFacebook2;
    QLabel* labelTwitter;
    QLabel* labelGoogle;
    QLabel* labelYouTube;
    QLabel* labelFlickr;

    void setupUi(QDialog* dialog)
    {
        dialog->setObjectName(QStringLiteral("ZuiDialogHelp"));
        dialog->resize(687, 290);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        // Learning material: buttons, titles, a small gap, descriptions.
        auto* top = new QHBoxLayout;
        // The expanding spacers on both sides keep the columns together in the middle when the
        // dialog is wider than they need, for example while some of them are hidden.
        top->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        gridLayout = new QGridLayout;
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        toolButtonDocumentation = toolButton(dialog, "toolButtonDocumentation", "UI:help_user_manual_icon_64px.png", 64);
        toolButtonTutorials = toolButton(dialog, "toolButtonTutorials", "UI:help_case_studies_icon_64px.png", 64);
        toolButtonVideo = toolButton(dialog, "toolButtonVideo", "UI:help_video_tutorials_icon_64px.png", 64);
        toolButtonForum = toolButton(dialog, "toolButtonForum", "UI:help_forum_icon_64px.png", 64);
        toolButtonWebsite = toolButton(dialog, "toolButtonWebsite", "UI:help_general_icon_64px.png", 64);
        // The three arrays run in parallel: index c is the grid column in each, so index 3 is the
        // forum's button, title and description. A new column needs an entry at the same place in
        // all three and a higher loop limit.
        QToolButton* buttons[] = {toolButtonDocumentation, toolButtonTutorials, toolButtonVideo, toolButtonForum,
                                  toolButtonWebsite};
        labelDocumentation = label(dialog, "labelDocumentation", 10, true);
        labelTutorials = label(dialog, "labelTutorials", 10, true);
        labelVideo = label(dialog, "labelVideo", 10, true);
        labelForum = label(dialog, "labelForum", 10, true);
        labelWebsite = label(dialog, "labelWebsite", 10, true);
        QLabel* titles[] = {labelDocumentation, labelTutorials, labelVideo, labelForum, labelWebsite};
        labelDocumentation2 = plainLabel(dialog, "labelDocumentation2");
        labelTutorials2 = plainLabel(dialog, "labelTutorials2");
        labelVideo2 = plainLabel(dialog, "labelVideo2");
        labelForum2 = plainLabel(dialog, "labelForum2");
        labelWebsite_2 = plainLabel(dialog, "labelWebsite_2");
        QLabel* descriptions[] = {labelDocumentation2, labelTutorials2, labelVideo2, labelForum2, labelWebsite_2};
        // Grid rows are 0 for the button, 1 for the title, 2 for the gap and 3 for the
        // description.
        for (int c = 0; c < 5; ++c) {
            addCentred(gridLayout, c, buttons[c]);
            gridLayout->addWidget(titles[c], 1, c);
            descriptions[c]->setWordWrap(true);
            descriptions[c]->setMargin(3);
            descriptions[c]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // This width also sets the height: retranslateUi asks each description how tall its
            // text is when wrapped at 140 pixels.
            descriptions[c]->setMinimumWidth(140);
            gridLayout->addWidget(descriptions[c], 3, c);
        }
        // An empty label in the smallest font; being in column 0, which is never hidden, it keeps
        // its row whichever other columns are shown.
        labelGap = label(dialog, "label", 1, false);
        gridLayout->addWidget(labelGap, 2, 0);
        top->addLayout(gridLayout);
        top->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout->addLayout(top);

        line = new QFrame(dialog);
        line->setObjectName(QStringLiteral("line"));
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        verticalLayout->addWidget(line);

        label_3 = label(dialog, "label_3", 12, false);
        label_3->setMargin(6);
        verticalLayout->addWidget(label_3);

        // Community pages: small buttons with their captions.
        auto* bottom = new QHBoxLayout;
        bottom->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        gridLayout_2 = new QGridLayout;
        gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
        toolButtonBlog = toolButton(dialog, "toolButtonBlog", "UI:blog.png", 32);
        toolButtonFacebook = toolButton(dialog, "toolButtonFacebook", "UI:facebook.png", 32);
        toolButtonFacebook2 = toolButton(dialog, "toolButtonFacebook2", "UI:facebook.png", 32);
        toolButtonTwitter = toolButton(dialog, "toolButtonTwitter", "UI:twitter.png", 32);
        toolButtonGoogle = toolButton(dialog, "toolButtonGoogle", "UI:google-plus.png", 32);
        toolButtonYouTube = toolButton(dialog, "toolButtonYouTube", "UI:youtube.png", 32);
        toolButtonFlickr = toolButton(dialog, "toolButtonFlickr", "UI:flickr.png", 32);
        // As above, smallButtons and captions share the column index, here 0 to 6.
        QToolButton* smallButtons[] = {toolButtonBlog, toolButtonFacebook, toolButtonFacebook2, toolButtonTwitter,
                                       toolButtonGoogle, toolButtonYouTube, toolButtonFlickr};
        labelBlog = label(dialog, "labelBlog", 10, false);
        labelFacebook = label(dialog, "labelFacebook", 10, false);
        labelFacebook2 = label(dialog, "labelFacebook2", 10, false);
        labelTwitter = label(dialog, "labelTwitter", 10, false);
        labelGoogle = label(dialog, "labelGoogle", 10, false);
        labelYouTube = label(dialog, "labelYouTube", 10, false);
        labelFlickr = label(dialog, "labelFlickr", 10, false);
        QLabel* captions[] = {labelBlog, labelFacebook, labelFacebook2, labelTwitter, labelGoogle, labelYouTube,
                              labelFlickr};
        for (int c = 0; c < 7; ++c) {
            addCentred(gridLayout_2, c, smallButtons[c]);
            captions[c]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            gridLayout_2->addWidget(captions[c], 1, c);
        }
        bottom->addLayout(gridLayout_2);
        bottom->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout->addLayout(bottom);
        // Takes up the spare height below both rows, so they stay at the top when the dialog is
        // made taller.
        verticalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

        // Must follow the loop over the descriptions: the heights it computes depend on the word
        // wrap, margin and minimum width set there.
        retranslateUi(dialog);
        // Searches the dialog's children by object name, so it has to come after all the buttons
        // exist.
        QMetaObject::connectSlotsByName(dialog);
    }

    // Writes all texts anew. The captions that setFacebook2 and setFlickr append are not known
    // here, so a call after them would remove them.
    void retranslateUi(QDialog* dialog)
    {
        dialog->setWindowTitle(helpText("Help"));
        labelDocumentation->setText(helpText("Documentation"));
        labelDocumentation2->setText(
            helpText("Read the user manual, find explanations for all features, learn important notions."));
        labelTutorials->setText(helpText("Case studies"));
        labelTutorials2->setText(
            helpText("Discover real applications in the field and follow their achievement step by step."));
        labelVideo->setText(helpText("Video tutorials"));
        labelVideo2->setText(helpText("Learn how to use the software features efficiently thanks to these short videos."));
        labelForum->setText(helpText("Forums"));
        labelForum2->setText(
            helpText("Join the community: interact with other users, ask questions and share your experience."));
        // The website's title: a deployment may name it, else the maker's site by its own name.
        const QString websiteName = linkSetting("websiteName");
        labelWebsite->setText(websiteName.isEmpty() ? helpText("Zevra website") : websiteName);
        labelWebsite_2->setText(
            helpText("Stay up-to-date: follow the news and discover all products and services from Zevra."));
        // A wrapped description needs its most lines at its narrowest: keep that height, so that
        // the dialog's natural size never cuts a description short.
        for (QLabel* l : {labelDocumentation2, labelTutorials2, labelVideo2, labelForum2, labelWebsite_2})
            l->setMinimumHeight(l->heightForWidth(l->minimumWidth()));
        label_3->setText(helpText("Zevra Community"));
        labelBlog->setText(helpText("Blog"));
        labelFacebook->setText(helpText("Facebook"));
        labelFacebook2->setText(helpText("Facebook"));
        labelTwitter->setText(helpText("Twitter"));
        labelGoogle->setText(helpText("Google+"));
        labelYouTube->setText(helpText("YouTube"));
        labelFlickr->setText(helpText("Flickr"));
    }
};

} // namespace ZuiForms

// Links with a settings key are copied once, when the dialog is made; a later change of these
// settings does not reach an open dialog. The tutorials, video, second Facebook and Flickr links
// start empty.
ZuiDialogHelp::ZuiDialogHelp(QWidget* parent)
    : QDialog(parent)
    , m_ui(new ZuiForms::DialogHelp)
    , m_documentationUrl(linkSetting("documentation"))
    , m_forumUrl(linkSetting("forum"))
    , m_websiteUrl(linkSetting("website"))
    , m_blogUrl(linkSetting("blog"))
{
    m_ui->setupUi(this);
    // These columns wait for their setter. The element type is spelled out because the list mixes
    // QToolButton and QLabel pointers, from which no common type can be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->toolButtonTutorials, m_ui->labelTutorials,
                                                      m_ui->labelTutorials2, m_ui->toolButtonVideo, m_ui->labelVideo,
                                                      m_ui->labelVideo2, m_ui->toolButtonFacebook2,
                                                      m_ui->labelFacebook2, m_ui->toolButtonFlickr,
                                                      m_ui->labelFlickr})
        w->setVisible(false);
}

ZuiDialogHelp::~ZuiDialogHelp()
{
    // Frees only the struct; the widgets go afterwards with the QDialog base.
    delete m_ui;
}

// Replaces the link from the settings. The column is visible from the start, so unlike
// setTutorialsUrl nothing has to be shown; the same holds for the forum, website and blog setters.
void ZuiDialogHelp::setDocumentationUrl(const QString& link)
{
    m_documentationUrl = link;
}

// Button, title and description are separate cells of the grid and have to be shown together. The
// column appears whatever the link is; with an empty one its button opens nothing.
void ZuiDialogHelp::setTutorialsUrl(const QString& link)
{
    m_tutorialsUrl = link;
    m_ui->toolButtonTutorials->setVisible(true);
    m_ui->labelTutorials->setVisible(true);
    m_ui->labelTutorials2->setVisible(true);
}

void ZuiDialogHelp::setVideoUrl(const QString& link)
{
    m_videoUrl = link;
    m_ui->toolButtonVideo->setVisible(true);
    m_ui->labelVideo->setVisible(true);
    m_ui->labelVideo2->setVisible(true);
}

void ZuiDialogHelp::setForumUrl(const QString& link)
{
    m_forumUrl = link;
}

void ZuiDialogHelp::setWebsiteUrl(const QString& link)
{
    m_websiteUrl = link;
}

void ZuiDialogHelp::setBlogUrl(const QString& link)
{
    m_blogUrl = link;
}

// Both Facebook columns start with the same text, and the caption is what tells them apart.
void ZuiDialogHelp::setFacebook2(const QString& caption, const QString& link)
{
    m_facebook2Url = link;
    m_ui->toolButtonFacebook2->setVisible(true);
    m_ui->labelFacebook2->setVisible(true);
    // Appends to the current text: with the caption "Support" the label reads "Facebook" and
    // "Support" on two lines. A second call with a caption adds a third line.
    if (!caption.isEmpty())
        m_ui->labelFacebook2->setText(m_ui->labelFacebook2->text() + QLatin1Char('\n') + caption);
}

void ZuiDialogHelp::setFlickr(const QString& caption, const QString& link)
{
    m_flickrUrl = link;
    m_ui->toolButtonFlickr->setVisible(true);
    m_ui->labelFlickr->setVisible(true);
    if (!caption.isEmpty())
        m_ui->labelFlickr->setText(m_ui->labelFlickr->text() + QLatin1Char('\n') + caption);
}

void ZuiDialogHelp::on_toolButtonDocumentation_clicked()
{
    openLink(this, m_documentationUrl);
}

void ZuiDialogHelp::on_toolButtonTutorials_clicked()
{
    openLink(this, m_tutorialsUrl);
}

void ZuiDialogHelp::on_toolButtonVideo_clicked()
{
    openLink(this, m_videoUrl);
}

void ZuiDialogHelp::on_toolButtonForum_clicked()
{
    openLink(this, m_forumUrl);
}

void ZuiDialogHelp::on_toolButtonWebsite_clicked()
{
    openLink(this, m_websiteUrl);
}

void ZuiDialogHelp::on_toolButtonBlog_clicked()
{
    openLink(this, m_blogUrl);
}

// Has no member or setter: the setting is read at each click, so a changed value counts at once.
// Twitter, Google and YouTube work the same way.
void ZuiDialogHelp::on_toolButtonFacebook_clicked()
{
    openLink(this, linkSetting("facebook"));
}

void ZuiDialogHelp::on_toolButtonFacebook2_clicked()
{
    openLink(this, m_facebook2Url);
}

void ZuiDialogHelp::on_toolButtonTwitter_clicked()
{
    openLink(this, linkSetting("twitter"));
}

void ZuiDialogHelp::on_toolButtonGoogle_clicked()
{
    openLink(this, linkSetting("google"));
}

void ZuiDialogHelp::on_toolButtonYouTube_clicked()
{
    openLink(this, linkSetting("youtube"));
}

void ZuiDialogHelp::on_toolButtonFlickr_clicked()
{
    openLink(this, m_flickrUrl);
}

void ZuiDialogHelp::showEvent(QShowEvent*)
{
    // The setters may have revealed columns since the dialog was built, so the size from setupUi
    // may no longer fit. This runs at every show, so a size chosen by the user is not kept after
    // hiding.
    adjustSize();
}
