#include "XMLKernelSettingsWriter.h"

#include <QDomElement>
#include <QDomNode>
#include <QDomText>
#include <QSaveFile>
#include <QStringList>

XMLKernelSettingsWriter::XMLKernelSettingsWriter(QDomDocument& document)
    : m_document(&document)
{
}

void XMLKernelSettingsWriter::setValue(const QString& key, const QVariant& value)
{
    QDomElement current = m_document->firstChild().toElement();
    if (current.isNull())
        current = m_document->documentElement();
    if (current.isNull())
        return; // no root element to write below
    const QStringList parts = key.split(QLatin1Char('/'), Qt::SkipEmptyParts, Qt::CaseSensitive);
    for (const QString& part : parts) {
        QDomElement child = current.firstChildElement(part);
        if (child.isNull()) {
            child = m_document->createElement(part);
            current.appendChild(child);
        }
        current = child;
    }
    // A key written again replaces its earlier value instead of concatenating to it.
    for (QDomNode node = current.firstChild(); !node.isNull();) {
        const QDomNode next = node.nextSibling();
        if (node.isText())
            current.removeChild(node);
        node = next;
    }
    current.appendChild(m_document->createTextNode(value.toString()));
}

bool XMLKernelSettingsWriter::saveDocument(const QDomDocument& document, const QString& path)
{
    const QByteArray bytes = document.toString(1).toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
