#pragma once

// The contrast of the texts a window shows, measured on its picture: for every visible text of a
// widget (labels, buttons, group-box titles, line edits and spin boxes, combo boxes, tabs, header
// sections, the rows of lists, tables and trees, text browsers, the texts of Qt Quick scenes) the
// rectangle its text is drawn in is cut from the picture; the colour most of its pixels have is
// what lies behind the text, the text's colour is the one of its frequent colours farthest from
// it (the glyphs' inner pixels), and their contrast is the ratio of their relative luminances
// (sRGB), (L1 + 0.05) / (L2 + 0.05).

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace contrast {

inline double channel(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline double luminance(QRgb c)
{
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

inline double ratio(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Where a widget draws a text, in the coordinates of the widget that paints it.
struct TextPlace
{
    QWidget* painter = nullptr;
    QRect rect;
    QString text;
    bool disabled = false;
};

// What was measured at one text.
struct Sample
{
    QString what; // class and text
    QRgb text = 0;
    QRgb back = 0;
    double ratio = 1;
    bool disabled = false;
};

inline QString shortText(const QString& text)
{
    QString t = text.simplified();
    return t.size() > 40 ? t.left(37) + QStringLiteral("...") : t;
}

inline void addItemRows(QAbstractItemView* view, std::vector<TextPlace>& places)
{
    QAbstractItemModel* model = view->model();
    if (!model)
        return;
    QWidget* port = view->viewport();
    const QRect shown = port->rect();
    std::vector<QModelIndex> pending = {QModelIndex()};
    while (!pending.empty()) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        for (int r = 0; r < model->rowCount(parent); ++r) {
            for (int c = 0; c < model->columnCount(parent); ++c) {
                const QModelIndex index = model->index(r, c, parent);
                if (c == 0 && model->hasChildren(index))
                    pending.push_back(index);
                const QString text = index.data(Qt::DisplayRole).toString();
                QRect rect = view->visualRect(index);
                if (text.trimmed().isEmpty() || !rect.intersects(shown))
                    continue;
                // The row's picture and check box stand at its left.
                int left = 0;
                if (!index.data(Qt::DecorationRole).isNull())
                    left += (view->iconSize().isValid() ? view->iconSize().width() : 16) + 6;
                if (index.flags() & Qt::ItemIsUserCheckable)
                    left += 20;
                rect.adjust(left + 2, 2, -2, -2);
                const bool enabled = view->isEnabled() && (index.flags() & Qt::ItemIsEnabled);
                places.push_back({port, rect, text, !enabled});
            }
        }
    }
}

// Every text a Qt Quick scene shows (its Text items, the controls' labels among them), drawn where
// the item lays its text out, disabled as its control is.
inline void addQuickTexts(QQuickWidget* quick, std::vector<TextPlace>& places)
{
    QQuickItem* root = quick->rootObject();
    if (!root)
        return;
    QList<QQuickItem*> items{root};
    while (!items.isEmpty()) {
        QQuickItem* item = items.takeFirst();
        if (!item->isVisible() || item->opacity() <= 0)
            continue;
        items += item->childItems();
        if (!QByteArray(item->metaObject()->className()).startsWith("QQuickText"))
            continue;
        const QString text = item->property("text").toString().trimmed();
        if (text.isEmpty())
            continue;
        const QRect rect = item->mapRectToScene(item->boundingRect()).toAlignedRect();
        places.push_back({quick, rect & quick->rect(), text, !item->isEnabled()});
    }
}

// Every visible text inside area (area included), with the widget that paints it.
inline std::vector<TextPlace> textPlaces(QWidget* area)
{
    std::vector<TextPlace> places;
    QList<QWidget*> widgets = area->findChildren<QWidget*>();
    widgets.prepend(area);
    for (QWidget* w : widgets) {
        if (!w->isVisible() || w->window() != area->window())
            continue;
        const bool disabled = !w->isEnabled();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().trimmed().isEmpty() && label->pixmap(Qt::ReturnByValue).isNull())
                places.push_back({w, label->contentsRect(), label->text(), disabled});
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(box);
            opt.text = box->text();
            if (!opt.text.isEmpty())
                places.push_back({w, box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box), opt.text,
                                  disabled});
        } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(radio);
            opt.text = radio->text();
            if (!opt.text.isEmpty())
                places.push_back({w, radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, radio),
                                  opt.text, disabled});
        } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
            if (tool->text().isEmpty() || tool->toolButtonStyle() == Qt::ToolButtonIconOnly ||
                (tool->toolButtonStyle() == Qt::ToolButtonFollowStyle && !tool->icon().isNull()) ||
                tool->text() == QLatin1String("..."))
                continue;
            QRect rect = tool->rect().adjusted(3, 3, -3, -3);
            if (!tool->icon().isNull() && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
                rect.setTop(rect.bottom() - tool->fontMetrics().height());
            else if (!tool->icon().isNull() && tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
                rect.setLeft(rect.left() + tool->iconSize().width() + 2);
            places.push_back({w, rect, tool->text(), disabled});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // Push buttons and the tool box's page titles.
            if (button->text().isEmpty())
                continue;
            QRect rect = button->rect().adjusted(3, 3, -3, -3);
            if (!button->icon().isNull())
                rect.setLeft(rect.left() + button->iconSize().width() + 4);
            places.push_back({w, rect, button->text(), disabled});
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->title().isEmpty())
                continue;
            QStyleOptionGroupBox opt;
            opt.initFrom(group);
            opt.text = group->title();
            opt.lineWidth = 1;
            opt.midLineWidth = 0;
            opt.textAlignment = Qt::Alignment(group->alignment());
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            if (group->isCheckable())
                opt.subControls |= QStyle::SC_GroupBoxCheckBox;
            QRect rect = group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
            places.push_back({w, rect, opt.text, disabled});
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            if (!edit->text().trimmed().isEmpty())
                places.push_back({w, edit->rect().adjusted(3, 3, -3, -3), edit->text(), disabled});
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (!combo->isEditable() && !combo->currentText().trimmed().isEmpty())
                places.push_back({w, combo->rect().adjusted(3, 3, -20, -3), combo->currentText(), disabled});
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                if (!tabs->tabText(i).isEmpty())
                    places.push_back({w, tabs->tabRect(i).adjusted(4, 4, -4, -4), tabs->tabText(i),
                                      disabled || !tabs->isTabEnabled(i)});
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            QAbstractItemModel* model = header->model();
            for (int i = 0; model && i < header->count(); ++i) {
                if (header->isSectionHidden(i))
                    continue;
                const QString text = model->headerData(i, header->orientation(), Qt::DisplayRole).toString();
                const int at = header->sectionViewportPosition(i);
                const int size = header->sectionSize(i);
                QRect rect = header->orientation() == Qt::Horizontal ? QRect(at, 0, size, header->height())
                                                                      : QRect(0, at, header->width(), size);
                if (!text.isEmpty())
                    places.push_back({header->viewport(), rect.adjusted(3, 3, -3, -3), text, disabled});
            }
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            addItemRows(view, places);
        } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
            if (!text->document()->isEmpty())
                places.push_back({text->viewport(), text->viewport()->rect().adjusted(3, 3, -3, -3),
                                  text->document()->toPlainText().left(60), disabled});
        } else if (auto* quick = qobject_cast<QQuickWidget*>(w)) {
            addQuickTexts(quick, places);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            if (!plain->document()->isEmpty())
                places.push_back({plain->viewport(), plain->viewport()->rect().adjusted(3, 3, -3, -3),
                                  plain->document()->toPlainText().left(60), disabled});
        }
    }
    return places;
}

// The colours of the text's rectangle in picture (a picture of the area's window): the most
// frequent one, and the frequent one that stands farthest from it.
inline bool measure(const QImage& picture, const QRect& rect, QRgb& text, QRgb& back)
{
    const QRect r = rect & picture.rect();
    if (r.width() < 4 || r.height() < 6)
        return false;
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[line[x] | 0xff000000u];
    }
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            back = it.key();
        }
    // A glyph's inner pixels have the text's own colour; single pixels of other colours are the
    // glyphs' smoothed edges.
    const int frequent = std::max(2, int(r.width() * r.height() / 2000));
    text = back;
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() < frequent)
            continue;
        const double c = ratio(it.key(), back);
        if (c > best) {
            best = c;
            text = it.key();
        }
    }
    return true;
}

// Every visible text in area, measured on picture (of area's window, at its scale 1).
inline std::vector<Sample> measureTexts(QWidget* area, const QImage& picture)
{
    std::vector<Sample> samples;
    QWidget* top = area->window();
    for (const TextPlace& place : textPlaces(area)) {
        const QRect seen = place.rect & place.painter->visibleRegion().boundingRect();
        if (seen.isEmpty())
            continue;
        const QRect inPicture(place.painter->mapTo(top, seen.topLeft()), seen.size());
        Sample s;
        if (!measure(picture, inPicture, s.text, s.back))
            continue;
        s.ratio = ratio(s.text, s.back);
        s.disabled = place.disabled;
        s.what = QStringLiteral("%1 \"%2\"")
                     .arg(QLatin1String(place.painter->metaObject()->className()), shortText(place.text));
        samples.push_back(s);
    }
    return samples;
}

inline QString colourName(QRgb c)
{
    return QColor(c).name();
}

} // namespace contrast
