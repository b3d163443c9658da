#pragma once
// Items of a Qt Quick scene found by their object names.

#include <QQuickItem>
#include <QString>

// The item under root (root included) of that object name, depth first; null when none is.
inline QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}
