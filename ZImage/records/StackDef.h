#pragma once
// The pictures of one stack: views of one camera position (typically an exposure bracket),
// held as guarded references that become empty when a picture record is destroyed.

#include "records/ImageDef.h"

#include <QList>
#include <QObject>
#include <QPointer>

class StackDef : public QObject
{
    Q_OBJECT
public:
    explicit StackDef(ImageDef* picture, QObject* parent = nullptr) : QObject(parent) { pictures.append(picture); }
    explicit StackDef(const QList<QPointer<ImageDef>>& list, QObject* parent = nullptr)
        : QObject(parent), pictures(list) {}

    int count() const { return pictures.size(); }
    ImageDef* picture(int index) const { return pictures.value(index).data(); }

    QList<QPointer<ImageDef>> pictures;
};
