#pragma once
// Shows a series of text files, one tool-box page per file titled with the file's base name: the
// licence notices of the libraries the product uses (":thirdparty/<library>.txt"), added by
// group, or any single text such as the licence agreement.

#include <QDialog>
#include <QString>

class QToolBox;

namespace ZuiForms {
struct DialogAboutThirdParty;
}

class ZuiDialogAboutThirdParty : public QDialog
{
    Q_OBJECT
public:
    explicit ZuiDialogAboutThirdParty(QWidget* parent = nullptr);
    ~ZuiDialogAboutThirdParty() override;

    // Appends a page with the file's text (up to a first zero byte, read as UTF-8); a file that
    // cannot be read gives an empty page.
    void addText(const QString& path);

    void addImageLibraries();
    void addOpenssl();
    void addGlew();
    void addKernelLibraries(bool withSift);
    void addLibvlc();
    void addClosureLibrary();
    void addPillow();
    void addGrantlee();
    void addJquery();
    void addMapstraction();
    void addFlann();
    void addQuazip();
    void addCeresAndWm5();

    QToolBox* toolBox() const;

private:
    void addNotices(std::initializer_list<const char*> names);

    ZuiForms::DialogAboutThirdParty* m_ui;
};
