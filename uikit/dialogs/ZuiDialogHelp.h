#pragma once
// A page of link buttons: learning material (documentation, case studies, video tutorials,
// forums, the website) and the community pages (blog and social networks). Every button opens
// its link in the desktop's browser; columns whose link the product does not give stay hidden.
//
// The built-in links (documentation, website, forum, blog, the four fixed social pages) and a
// name for the website's tile are deployment values read from the settings group "links/" (the
// tile is titled "Zevra website" when no name is given); an empty link opens nothing.

#include <QDialog>
#include <QString>

namespace ZuiForms {
struct DialogHelp;
}

class ZuiDialogHelp : public QDialog
{
    Q_OBJECT
public:
    explicit ZuiDialogHelp(QWidget* parent = nullptr);
    ~ZuiDialogHelp() override;

    void setDocumentationUrl(const QString& link);
    void setTutorialsUrl(const QString& link);
    void setVideoUrl(const QString& link);
    void setForumUrl(const QString& link);
    void setWebsiteUrl(const QString& link);
    void setBlogUrl(const QString& link);
    // Shows the second social page; a non-empty caption goes below the label's text.
    void setFacebook2(const QString& caption, const QString& link);
    // Shows the photo-sharing page; a non-empty caption goes below the label's text.
    void setFlickr(const QString& caption, const QString& link);

public slots:
    void on_toolButtonDocumentation_clicked();
    void on_toolButtonTutorials_clicked();
    void on_toolButtonVideo_clicked();
    void on_toolButtonForum_clicked();
    void on_toolButtonWebsite_clicked();
    void on_toolButtonBlog_clicked();
    void on_toolButtonFacebook_clicked();
    void on_toolButtonFacebook2_clicked();
    void on_toolButtonTwitter_clicked();
    void on_toolButtonGoogle_clicked();
    void on_toolButtonYouTube_clicked();
    void on_toolButtonFlickr_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ZuiForms::DialogHelp* m_ui;
    QString m_documentationUrl;
    QString m_tutorialsUrl;
    QString m_videoUrl;
    QString m_forumUrl;
    QString m_websiteUrl;
    QString m_blogUrl;
    QString m_facebook2Url;
    QString m_flickrUrl;
};
