#pragma once
// The scroll area holding one settings page: its size hint follows the page but never exceeds
// the screen minus 200 pixels each way (plus room for a scroll bar when one direction is capped).

#include <QScrollArea>
#include <QSize>

class ZuiScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit ZuiScrollArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // The largest hint: the screen of the area's window less 200 pixels each way.
    QSize largestHint() const { return m_largest; }
    void setLargestHint(const QSize& largest) { m_largest = largest; }

private:
    QSize m_largest;
};
