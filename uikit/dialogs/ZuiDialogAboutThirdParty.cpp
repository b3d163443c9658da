#include "dialogs/ZuiDialogAboutThirdParty.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QToolBox>

namespace {

// Lines of text an opened page shows when the screen has room for them, and at the least.
const int kReadableLines = 15;
const int kFewestLines = 3;
// What the dialog's frame, margins and the window's title bar take besides the tool box.
const int kAroundToolBox = 120;

// The tool box shows each page in a scroll area of its own. However many titles stand above and
// below it, the opened page keeps room for a readable stretch of its text, so that the dialog
// grows to hold it; on a short screen the page gives way first, so that every title stays on it.
void keepPagesReadable(QToolBox* box)
{
    int titles = 0;
    for (QAbstractButton* b : box->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        titles += b->sizeHint().height();
    const QScreen* screen = box->screen();
    const int room = screen ? screen->availableGeometry().height() - kAroundToolBox - titles : QWIDGETSIZE_MAX;
    for (int i = 0; i < box->count(); ++i) {
        QWidget* page = box->widget(i);
        auto* area = qobject_cast<QScrollArea*>(page->parentWidget() ? page->parentWidget()->parentWidget() : nullptr);
        if (!area)
            continue;
        const int line = page->fontMetrics().lineSpacing();
        area->setMinimumHeight(qBound(kFewestLines * line, room, kReadableLines * line));
    }
}

} // namespace

namespace ZuiForms {

struct DialogAboutThirdParty
{
    QGridLayout* gridLayout;
    QToolBox* toolBox;

    void setupUi(QDialog* dialog)
    {
        dialog->setObjectName(QStringLiteral("ZuiDialogAboutThirdParty"));
        dialog->resize(709, 495);
        dialog->setWindowTitle(QCoreApplication::translate("ZuiDialogAboutThirdParty", "Third party"));
        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        toolBox = new QToolBox(dialog);
        toolBox->setObjectName(QStringLiteral("toolBox"));
        gridLayout->addWidget(toolBox, 1, 0);
        toolBox->setCurrentIndex(-1);
        QMetaObject::connectSlotsByName(dialog);
    }
};

} // namespace ZuiForms

ZuiDialogAboutThirdParty::ZuiDialogAboutThirdParty(QWidget* parent)
    : QDialog(parent)
    , m_ui(new ZuiForms::DialogAboutThirdParty)
{
    m_ui->setupUi(this);
}

ZuiDialogAboutThirdParty::~ZuiDialogAboutThirdParty()
{
    delete m_ui;
}

QToolBox* ZuiDialogAboutThirdParty::toolBox() const
{
    return m_ui->toolBox;
}

void ZuiDialogAboutThirdParty::addText(const QString& path)
{
    const QString title = QFileInfo(path).completeBaseName();
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    auto* page = new QLabel;
    page->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    page->setWordWrap(true);
    page->setTextFormat(Qt::AutoText);
    page->setText(QString::fromUtf8(bytes));
    m_ui->toolBox->insertItem(m_ui->toolBox->count(), page, QIcon(), title);
    keepPagesReadable(m_ui->toolBox);
    file.close();
}

void ZuiDialogAboutThirdParty::addNotices(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        addText(QStringLiteral(":thirdparty/") + QLatin1String(name) + QStringLiteral(".txt"));
}

void ZuiDialogAboutThirdParty::addImageLibraries()
{
    addNotices({"dcraw", "lcms", "lcms2", "libjpeg", "libjpeg-turbo", "libpng", "zlib", "jxrlib", "openexr",
                "ilmbase"});
}

void ZuiDialogAboutThirdParty::addOpenssl()
{
    addNotices({"openssl"});
}

void ZuiDialogAboutThirdParty::addGlew()
{
    addNotices({"glew"});
}

void ZuiDialogAboutThirdParty::addKernelLibraries(bool withSift)
{
    addNotices({"maxflow"});
    if (withSift)
        addNotices({"sift"});
    addNotices({"google-breakpad", "sha2", "cpuid", "boost", "eigen", "CXSparse"});
}

void ZuiDialogAboutThirdParty::addLibvlc()
{
    addNotices({"libvlc"});
}

void ZuiDialogAboutThirdParty::addClosureLibrary()
{
    addNotices({"closure-library"});
}

void ZuiDialogAboutThirdParty::addPillow()
{
    addNotices({"pillow"});
}

void ZuiDialogAboutThirdParty::addGrantlee()
{
    addNotices({"grantlee"});
}

void ZuiDialogAboutThirdParty::addJquery()
{
    addNotices({"jquery", "jquery-ui", "jquery.ui.touch-punch"});
}

void ZuiDialogAboutThirdParty::addMapstraction()
{
    addNotices({"mapstraction", "pdfjs"});
}

void ZuiDialogAboutThirdParty::addFlann()
{
    addNotices({"flann"});
}

void ZuiDialogAboutThirdParty::addQuazip()
{
    addNotices({"quazip"});
}

void ZuiDialogAboutThirdParty::addCeresAndWm5()
{
    addNotices({"ceres", "wm5"});
}
