/*
 * Lets the user choose a picture format with its depth, compression, DPI and alpha handling. The
 * box owns one FileFormat object per registry key, and the combo box carries pointers to the
 * listed ones as item data, so the current item is the single record of which format is chosen.
 * applyFormat is the centre: it selects a format and sets the dependent controls from it with
 * their signals blocked. Getters read the controls or the current format, and Changed tells
 * listeners that the user has altered something.
 */
#include "widgets/ZuiGroupBoxPictureFileFormat.h"

#include "widgets/FileFormat.h"
#include "widgets/ZuiWidgetTool.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>


namespace ZuiForms {

// Holds the child widgets and layouts and builds them in setupUi. The pointers are unset until
// setupUi has run, and the struct frees nothing itself: the widgets are children of the group box.
struct GroupBoxPictureFileFormat
{
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout;
    QComboBox* comboBoxFormat;
    QToolButton* toolButtonInfo;
    QGridLayout* gridLayout;
    QLabel* labelDepth;
    QHBoxLayout* depthLayout;
    QRadioButton* radioButton8Bits;
    QRadioButton* radioButton16Bits;
    QRadioButton* radioButton32Bits;
    QLabel* labelComp;
    QComboBox* comboBoxComp;
    QLabel* labelDPI;
    QHBoxLayout* dpiLayout;
    QDoubleSpinBox* doubleSpinBoxDPI;
    QCheckBox* checkBoxRemoveAlphaChannel;

    // Translates in the group box's context, which this plain struct does not have by itself.
    static QString tr(const char* text)
    {
        return QCoreApplication::translate("ZuiGroupBoxPictureFileFormat", text);
    }

    void setupUi(QGroupBox* w)
    {
        w->setObjectName(QStringLiteral("ZuiGroupBoxPictureFileFormat"));
        w->resize(276, 159);
        verticalLayout = new QVBoxLayout(w);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        comboBoxFormat = new QComboBox(w);
        comboBoxFormat->setObjectName(QStringLiteral("comboBoxFormat"));
        comboBoxFormat->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        horizontalLayout->addWidget(comboBoxFormat);
        toolButtonInfo = new QToolButton(w);
        toolButtonInfo->setObjectName(QStringLiteral("toolButtonInfo"));
        toolButtonInfo->setMaximumSize(20, 20);
        horizontalLayout->addWidget(toolButtonInfo);
        verticalLayout->addLayout(horizontalLayout);

        gridLayout = new QGridLayout();
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        labelDepth = new QLabel(w);
        labelDepth->setObjectName(QStringLiteral("labelDepth"));
        gridLayout->addWidget(labelDepth, 0, 0);
        depthLayout = new QHBoxLayout();
        radioButton8Bits = new QRadioButton(w);
        radioButton8Bits->setObjectName(QStringLiteral("radioButton8Bits"));
        depthLayout->addWidget(radioButton8Bits);
        radioButton16Bits = new QRadioButton(w);
        radioButton16Bits->setObjectName(QStringLiteral("radioButton16Bits"));
        depthLayout->addWidget(radioButton16Bits);
        radioButton32Bits = new QRadioButton(w);
        radioButton32Bits->setObjectName(QStringLiteral("radioButton32Bits"));
        depthLayout->addWidget(radioButton32Bits);
        gridLayout->addLayout(depthLayout, 0, 1);
        labelComp = new QLabel(w);
        labelComp->setObjectName(QStringLiteral("labelComp"));
        labelComp->setMinimumWidth(75);
        gridLayout->addWidget(labelComp, 1, 0);
        comboBoxComp = new QComboBox(w);
        comboBoxComp->setObjectName(QStringLiteral("comboBoxComp"));
        comboBoxComp->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        gridLayout->addWidget(comboBoxComp, 1, 1);
        labelDPI = new QLabel(w);
        labelDPI->setObjectName(QStringLiteral("labelDPI"));
        gridLayout->addWidget(labelDPI, 2, 0);
        dpiLayout = new QHBoxLayout();
        doubleSpinBoxDPI = new QDoubleSpinBox(w);
        doubleSpinBoxDPI->setObjectName(QStringLiteral("doubleSpinBoxDPI"));
        doubleSpinBoxDPI->setRange(0.0, 100000.0);
        doubleSpinBoxDPI->setDecimals(2);
        dpiLayout->addWidget(doubleSpinBoxDPI);
        // The expanding spacer takes the spare width, so the DPI field keeps its size at the left
        // of its cell.
        dpiLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        gridLayout->addLayout(dpiLayout, 2, 1);
        checkBoxRemoveAlphaChannel = new QCheckBox(w);
        checkBoxRemoveAlphaChannel->setObjectName(QStringLiteral("checkBoxRemoveAlphaChannel"));
        gridLayout->addWidget(checkBoxRemoveAlphaChannel, 3, 1);
        verticalLayout->addLayout(gridLayout);

        QWidget::setTabOrder(comboBoxFormat, toolButtonInfo);
        QWidget::setTabOrder(toolButtonInfo, radioButton8Bits);
        QWidget::setTabOrder(radioButton8Bits, radioButton16Bits);
        QWidget::setTabOrder(radioButton16Bits, comboBoxComp);

        w->setWindowTitle(tr("UIFileFormat"));
        w->setTitle(tr("Format"));
        labelDepth->setText(tr("Depth:"));
        radioButton8Bits->setText(tr("8 Bits"));
        radioButton16Bits->setText(tr("16 Bits"));
        radioButton32Bits->setText(tr("32 Bits"));
        labelComp->setText(tr("Compression:"));
        labelDPI->setText(tr("DPI:"));
        checkBoxRemoveAlphaChannel->setText(tr("Remove alpha channel"));
        // Connects the slots named on_<object>_<signal>, such as on_comboBoxFormat_activated. It
        // finds children by object name, so it has to come after the names are set, and renaming a
        // widget silently cuts its slot off.
        QMetaObject::connectSlotsByName(w);
    }
};

} // namespace ZuiForms

ZuiGroupBoxPictureFileFormat::ZuiGroupBoxPictureFileFormat(QWidget* parent)
    : QGroupBox(parent)
    , m_ui(new ZuiForms::GroupBoxPictureFileFormat)
{
    m_ui->setupUi(this);
    m_ui->comboBoxFormat->setMaxVisibleItems(15);
    m_ui->toolButtonInfo->setIcon(QIcon(QStringLiteral("UI:help_16.png")));

    // The keys are the spellings that normalise() returns; format() compares against them exactly.
    // The objects get no parent and are deleted in the destructor.
    m_registry = {
        {QStringLiteral("dpx"), new FileFormatDPX},
        {QStringLiteral("exr"), new FileFormatEXR},
        {QStringLiteral("hdr"), new FileFormatHDR},
        {QStringLiteral("jpg"), new FileFormatJPEG},
        {QStringLiteral("zro"), new FileFormatZRO},
        {QStringLiteral("png"), new FileFormatPNG},
        {QStringLiteral("psd"), new FileFormatPSD},
        {QStringLiteral("tif"), new FileFormatTIFF},
    };
    format(QStringLiteral("dpx"))->listed = false;
    refill();

    m_help = new ZuiWidgetToolHelp(this);
    m_help->setWindowTitle(tr("File Format Limits"));
    m_help->setTitle(tr("File Format Limits"));
    m_help->setHelpText(helpText());

    // clicked comes from the user and not from setChecked, so setDepth and applyFormat do not
    // raise Changed through these three.
    connect(m_ui->radioButton8Bits, &QRadioButton::clicked, this, &ZuiGroupBoxPictureFileFormat::Changed);
    connect(m_ui->radioButton16Bits, &QRadioButton::clicked, this, &ZuiGroupBoxPictureFileFormat::Changed);
    connect(m_ui->radioButton32Bits, &QRadioButton::clicked, this, &ZuiGroupBoxPictureFileFormat::Changed);
    // valueChanged also fires for changes made in code, so setDpi raises Changed when it alters
    // the value.
    connect(m_ui->doubleSpinBoxDPI, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &ZuiGroupBoxPictureFileFormat::Changed);
    // Picking a different entry raises Changed twice: here as the index moves, and again from
    // on_comboBoxFormat_activated once the other controls have been set for the new format.
    connect(m_ui->comboBoxFormat, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ZuiGroupBoxPictureFileFormat::Changed);
    connect(m_ui->toolButtonInfo, &QToolButton::clicked, m_help, &QWidget::show);

    // Nobody can be connected to updateEmbed or updateAlpha yet, so an owner has to read the first
    // state through embed(), embedEnabled() and alphaEnabled().
    applyFormat(format(QStringLiteral("jpg")));
}

ZuiGroupBoxPictureFileFormat::~ZuiGroupBoxPictureFileFormat()
{
    for (auto& entry : m_registry)
        delete entry.second;
    // Frees just the struct of pointers; the widgets go with the group box as its children.
    delete m_ui;
}

QString ZuiGroupBoxPictureFileFormat::helpText()
{
    // %1 takes the format name and %2 the text. Both are filled by one arg() call, so a percent
    // sign in a translated text is not taken for a placeholder.
    const QString row = QStringLiteral("<TR><TD width='64'><FONT size='+1' ><b>%1</b></FONT></TD><TD>%2</TD></TR>");
    QString html = QStringLiteral("<TABLE width='100%' cellpadding='1' border='1'>");
    html += row.arg(QStringLiteral("JPEG"),
                    tr("JPEG file format is limited to 64,000 pixels per dimension.<br/>However, many "
                       "applications do not support a JPEG image of more than 30,000 pixels per "
                       "dimension:<br/>Adobe Photoshop is a case in point."));
    html += row.arg(QStringLiteral("PNG"), tr("PNG format is limited to 64,000 pixels per dimension."));
    html += row.arg(QStringLiteral("TIFF"),
                    tr("TIFF is limited by the disk storage available but should not, anyway, exceed 2 "
                       "gigabytes."));
    html += QStringLiteral("</TABLE>");
    return html;
}

// Includes formats that are not listed in the combo box. The pointers stay owned by this box and
// end with it.
QVector<FileFormat*> ZuiGroupBoxPictureFileFormat::formats() const
{
    QVector<FileFormat*> list;
    for (const auto& entry : m_registry)
        list << entry.second;
    return list;
}

// Expects a normalised key: "jpeg" or "PNG" finds nothing and gives null, while normalise() turns
// them into "jpg" and "png" first.
FileFormat* ZuiGroupBoxPictureFileFormat::format(const QString& key) const
{
    for (const auto& entry : m_registry)
        if (entry.first == key)
            return entry.second;
    return nullptr;
}

// Folds spellings of one format into its registry key, so "TIFF" becomes "tif" and "psb" becomes
// "psd". An unknown extension passes through in lower case, and format() then returns null for it.
QString ZuiGroupBoxPictureFileFormat::normalise(const QString& extension)
{
    const QString key = extension.toLower();
    if (key == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    if (key == QLatin1String("tiff"))
        return QStringLiteral("tif");
    if (key == QLatin1String("psb"))
        return QStringLiteral("psd");
    return key;
}

FileFormat* ZuiGroupBoxPictureFileFormat::currentFormat() const
{
    // With no current item the data is an invalid QVariant, which converts to a null pointer, so
    // callers have to test the result.
    return m_ui->comboBoxFormat->currentData().value<FileFormat*>();
}

bool ZuiGroupBoxPictureFileFormat::offersRemoveAlpha() const
{
    const FileFormat* f = currentFormat();
    if (!f)
        return false;
    // "psb" is tested too because selectFormat can write it into the PSD format's extension.
    const QString& e = f->extension;
    return e == QLatin1String("psb") || e == QLatin1String("psd") || e == QLatin1String("tif") ||
           e == QLatin1String("png");
}

QString ZuiGroupBoxPictureFileFormat::formatName() const
{
    const FileFormat* f = currentFormat();
    return f ? f->extension : QString();
}

void ZuiGroupBoxPictureFileFormat::selectFormat(const QString& extension)
{
    const QString key = normalise(extension);
    const FileFormat* current = currentFormat();
    if (current && current->extension == key)
        return;
    FileFormat* f = format(key);
    if (!f)
        return;
    // normalise() has folded "psb" into "psd", so the original spelling is looked at again. It is
    // stored in the format object, and formatName() then reports it.
    const QString lower = extension.toLower();
    if (lower == QLatin1String("psb") || lower == QLatin1String("psd"))
        f->extension = lower;
    applyFormat(f);
}

// Matches the full filter text, case included, among the listed entries; no match leaves
// everything as it is. Unlike selectFormat, a match raises Changed.
void ZuiGroupBoxPictureFileFormat::selectFormatByText(const QString& text)
{
    const int index = m_ui->comboBoxFormat->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return;
    m_ui->comboBoxFormat->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, so the slot is called directly to set the dependent
    // controls.
    on_comboBoxFormat_activated(index);
}

void ZuiGroupBoxPictureFileFormat::showFormat(const QString& extension)
{
    setListed(extension, true);
}

void ZuiGroupBoxPictureFileFormat::hideFormat(const QString& extension)
{
    setListed(extension, false);
}

void ZuiGroupBoxPictureFileFormat::setListed(const QString& extension, bool listed)
{
    FileFormat* f = format(normalise(extension));
    if (!f || f->listed == listed)
        return;
    // The combo box is rebuilt from the listed flags, so the flag has to change before refill().
    f->listed = listed;
    refill();
}

void ZuiGroupBoxPictureFileFormat::refill()
{
    QComboBox* box = m_ui->comboBoxFormat;
    // Rebuilding moves the current index several times; the blocker keeps those moves from raising
    // Changed and ends with the scope.
    const QSignalBlocker hold(box);
    // Has to be read before clear(), which drops the item data. The pointer is kept and not the
    // row, since rows shift when a format is shown or hidden.
    FileFormat* remembered = currentFormat();
    box->clear();
    for (const auto& entry : qAsConst(m_registry))
        if (entry.second->listed)
            box->addItem(entry.second->filter, QVariant::fromValue(entry.second));
    const int index = box->findData(QVariant::fromValue(remembered));
    // On the first fill nothing was selected, so the first entry is taken.
    box->setCurrentIndex(index >= 0 ? index : 0);
}

// Makes f the current format and sets depth, compression and the alpha check box from it. It
// raises no Changed itself; the callers that need it do so.
void ZuiGroupBoxPictureFileFormat::applyFormat(FileFormat* f)
{
    if (!f)
        return;
    ZuiForms::GroupBoxPictureFileFormat& ui = *m_ui;
    QObject* held[] = {ui.checkBoxRemoveAlphaChannel, ui.comboBoxComp, ui.comboBoxFormat,
                       ui.radioButton8Bits, ui.radioButton16Bits, ui.radioButton32Bits};
    // Without the block, moving the combo box would raise Changed, and clearing the check box
    // would run its slot, which edits the flags of the current format.
    for (QObject* o : held)
        o->blockSignals(true);
    auto release = [&held] {
        for (QObject* o : held)
            o->blockSignals(false);
    };

    const int index = ui.comboBoxFormat->findData(QVariant::fromValue(f));
    // A format that is not listed has no row, so the call ends with nothing altered:
    // selectFormat("dpx") has no effect before showFormat("dpx").
    if (index < 0) {
        release();
        return;
    }
    ui.comboBoxFormat->setCurrentIndex(index);

    ui.radioButton8Bits->setEnabled(f->flags.testFlag(FileFormat::AllowDepth8));
    ui.radioButton16Bits->setEnabled(f->flags.testFlag(FileFormat::AllowDepth16));
    ui.radioButton32Bits->setEnabled(f->flags.testFlag(FileFormat::AllowDepth32));
    // The depth goes back to the format's preset whenever a format is applied; the user's earlier
    // choice is not carried over. Checking one button unchecks its siblings.
    if (f->depth == 8)
        ui.radioButton8Bits->setChecked(true);
    else if (f->depth == 16)
        ui.radioButton16Bits->setChecked(true);
    else if (f->depth == 32)
        ui.radioButton32Bits->setChecked(true);

    // These come from the group box, which is not among the blocked objects, so listeners receive
    // them. The arguments are the state and whether it can be chosen: PSD as constructed sends
    // (true, true) for embed, JPEG (false, false).
    emit updateEmbed(f->embed, f->flags.testFlag(FileFormat::HasEmbedOption));
    emit updateAlpha(f->alpha, f->flags.testFlag(FileFormat::HasAlpha));

    const bool compression = f->flags.testFlag(FileFormat::HasCompression);
    ui.labelComp->setEnabled(compression);
    ui.comboBoxComp->setEnabled(compression);
    ui.comboBoxComp->clear();
    ui.labelComp->setText(tr("Compression:"));
    const QString& e = f->extension;
    QStringList items;
    // Stays -1 for extensions without a list, such as "hdr" and "dpx". The combo box is then empty
    // and compression() returns 0.
    int selected = -1;
    if (e == QLatin1String("jpg")) {
        ui.labelComp->setText(tr("Quality:"));
        items = QStringList{tr("1) Low"),    tr("2) Low"),     tr("3) Low"),      tr("4) Low"),
                 tr("5) Medium"), tr("6) Medium"),  tr("7) Medium"),   tr("8) High"),
                 tr("9) High"),   tr("10) Maximum"), tr("11) Maximum"), tr("12) Maximum")};
        // Row 11 is "12) Maximum", which compression() reports as 12. The rows are zero based and
        // the reported levels start at 1.
        selected = 11;
    } else if (e == QLatin1String("png")) {
        items = QStringList{tr("1) Low"),  tr("2) Low"),  tr("3) Medium"), tr("4) Medium"),
                 tr("5) High"), tr("6) High"), tr("7) Maximum")};
        selected = 6;
    } else if (e == QLatin1String("tif")) {
        items = QStringList{tr("None"), tr("LZW"), tr("ZIP")};
        selected = 2;
    } else if (e == QLatin1String("exr")) {
        items = QStringList{tr("None"), tr("RLE"), tr("ZIPS"), tr("ZIP"), tr("PIZ"), tr("PXR24"), tr("B44"), tr("B44A")};
        selected = 2;
    } else if (e == QLatin1String("psd") || e == QLatin1String("psb")) {
        items = QStringList{tr("None"), tr("RLE")};
        selected = 0;
    } else if (e == QLatin1String("zro")) {
        items = QStringList{tr("None")};
        selected = 0;
    }
    ui.comboBoxComp->addItems(items);
    if (selected >= 0)
        ui.comboBoxComp->setCurrentIndex(selected);

    // offersRemoveAlpha() reads the current combo box item, so this step relies on setCurrentIndex
    // having run above.
    if (offersRemoveAlpha()) {
        ui.checkBoxRemoveAlphaChannel->setEnabled(true);
    } else {
        ui.checkBoxRemoveAlphaChannel->setChecked(false);
        ui.checkBoxRemoveAlphaChannel->setEnabled(false);
    }
    release();
}

// Connected by name in setupUi and also called from selectFormatByText. It runs for a choice of
// the same entry too, which resets depth and compression to their presets.
void ZuiGroupBoxPictureFileFormat::on_comboBoxFormat_activated(int index)
{
    applyFormat(m_ui->comboBoxFormat->itemData(index).value<FileFormat*>());
    emit Changed();
}

// Records the choice in the format object itself, where alphaEnabled() reads it, so it outlasts a
// switch to another format and back.
void ZuiGroupBoxPictureFileFormat::on_checkBoxRemoveAlphaChannel_stateChanged(int state)
{
    if (!offersRemoveAlpha())
        return;
    FileFormat* f = currentFormat();
    if (state == Qt::Checked)
        f->flags &= ~FileFormat::Flags(FileFormat::HasAlpha);
    else
        f->flags |= FileFormat::HasAlpha;
}

int ZuiGroupBoxPictureFileFormat::depth() const
{
    if (m_ui->radioButton8Bits->isChecked())
        return 8;
    if (m_ui->radioButton16Bits->isChecked())
        return 16;
    if (m_ui->radioButton32Bits->isChecked())
        return 32;
    // No button checked counts as 8 bits.
    return 8;
}

// The caller has to pass a depth the current format allows, since setChecked works on a disabled
// button as well. Values other than 8, 16 and 32 are ignored.
void ZuiGroupBoxPictureFileFormat::setDepth(int depth)
{
    if (depth == 8)
        m_ui->radioButton8Bits->setChecked(true);
    else if (depth == 16)
        m_ui->radioButton16Bits->setChecked(true);
    else if (depth == 32)
        m_ui->radioButton32Bits->setChecked(true);
}

int ZuiGroupBoxPictureFileFormat::compression() const
{
    // One based, so the first entry is 1. An empty list has index -1 and gives 0.
    return m_ui->comboBoxComp->currentIndex() + 1;
}

void ZuiGroupBoxPictureFileFormat::setCompression(int level)
{
    // Levels outside the current list are ignored and the selection stays. The upper limit depends
    // on the format: 12 for JPEG, 7 for PNG, 3 for TIFF.
    if (level >= 1 && level <= m_ui->comboBoxComp->count())
        m_ui->comboBoxComp->setCurrentIndex(level - 1);
}

int ZuiGroupBoxPictureFileFormat::dpi() const
{
    // The field holds two decimals; the fraction is dropped, so 72.99 gives 72.
    return int(std::trunc(m_ui->doubleSpinBoxDPI->value()));
}

void ZuiGroupBoxPictureFileFormat::setDpi(int dpi)
{
    // The spin box holds the value to its range of 0 to 100000.
    m_ui->doubleSpinBoxDPI->setValue(dpi);
}

void ZuiGroupBoxPictureFileFormat::setDpiVisible(bool visible)
{
    // Hiding leaves the value alone, so dpi() still returns it.
    m_ui->labelDPI->setVisible(visible);
    m_ui->doubleSpinBoxDPI->setVisible(visible);
}

void ZuiGroupBoxPictureFileFormat::setRemoveAlphaVisible(bool visible)
{
    m_ui->checkBoxRemoveAlphaChannel->setVisible(visible);
}

bool ZuiGroupBoxPictureFileFormat::removeAlpha() const
{
    return offersRemoveAlpha() && m_ui->checkBoxRemoveAlphaChannel->isChecked();
}

void ZuiGroupBoxPictureFileFormat::setRemoveAlpha(bool remove)
{
    if (!offersRemoveAlpha())
        return;
    // Keeps the stateChanged slot from running, so the format's HasAlpha flag, and with it
    // alphaEnabled(), stays as it was.
    const QSignalBlocker hold(m_ui->checkBoxRemoveAlphaChannel);
    m_ui->checkBoxRemoveAlphaChannel->setChecked(remove);
}

bool ZuiGroupBoxPictureFileFormat::embed() const
{
    const FileFormat* f = currentFormat();
    // Reads the format object, not a control; without a current format the answer is false.
    return f && f->embed;
}

bool ZuiGroupBoxPictureFileFormat::embedEnabled() const
{
    const FileFormat* f = currentFormat();
    return f && f->flags.testFlag(FileFormat::HasEmbedOption);
}

bool ZuiGroupBoxPictureFileFormat::alphaEnabled() const
{
    const FileFormat* f = currentFormat();
    return f && f->flags.testFlag(FileFormat::HasAlpha);
}
