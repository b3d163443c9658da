#include "XMLKernelSettingsWriter.h"

#include <QDomElement>
#include <QDomNode>
#include <QDomText>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamReader>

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

namespace {

// True when name can stand as an element name of a file the settings reader parses (namespace
// processing on, so no colon).
bool isElementName(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char(':')))
        return false;
    QXmlStreamReader probe(QLatin1Char('<') + name + QStringLiteral("/>"));
    while (!probe.atEnd())
        probe.readNext();
    return !probe.hasError();
}

// XML 1.0 carries tab, line feed, carriage return and everything from U+0020 on except the
// surrogate block misuse and U+FFFE/U+FFFF; other control characters have no form at all.
bool hasOnlyXmlCharacters(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c == 0x9 || c == 0xA || c == 0xD)
            continue;
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

QString keyOf(const QString& parent, const QString& name)
{
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

// The first element below (and including) element whose name or texts the file cannot carry
// as they stand, with the reason; an empty reason when everything can be written.
QString unwritablePart(const QDomElement& element, const QString& key, bool isRoot)
{
    if (!isElementName(element.tagName()))
        return QStringLiteral("the key part \"%1\" of \"%2\" is not a valid XML name")
            .arg(element.tagName(), key);
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isElement()) {
            const QDomElement child = node.toElement();
            const QString reason =
                unwritablePart(child, isRoot ? child.tagName() : keyOf(key, child.tagName()), false);
            if (!reason.isEmpty())
                return reason;
        } else if (node.isText() || node.isCDATASection()) {
            const QString text = node.toCharacterData().data();
            const QString where = isRoot ? QStringLiteral("the root") : QStringLiteral("\"%1\"").arg(key);
            if (!hasOnlyXmlCharacters(text))
                return QStringLiteral("the value of %1 holds a control character XML cannot carry").arg(where);
            if (!text.isEmpty() && text.trimmed().isEmpty())
                return QStringLiteral("the value of %1 is only white space, which the file does not keep").arg(where);
        }
    }
    return QString();
}

// Element names and texts of written and read trees agree, child by child.
bool sameTree(const QDomElement& written, const QDomElement& read)
{
    if (written.tagName() != read.tagName() || written.text() != read.text())
        return false;
    QDomElement a = written.firstChildElement();
    QDomElement b = read.firstChildElement();
    for (; !a.isNull() && !b.isNull(); a = a.nextSiblingElement(), b = b.nextSiblingElement()) {
        if (!sameTree(a, b))
            return false;
    }
    return a.isNull() && b.isNull();
}

// Takes out of the tree below element every value holding a character XML cannot carry, and the
// elements left empty by that; appends their keys to leftOut. True when element lost everything
// it held and goes too.
bool dropUnwritableValues(QDomElement element, const QString& key, bool isRoot, QStringList& leftOut)
{
    bool dropped = false;
    for (QDomNode node = element.firstChild(); !node.isNull();) {
        const QDomNode next = node.nextSibling();
        if (node.isElement()) {
            const QDomElement child = node.toElement();
            if (dropUnwritableValues(child, isRoot ? child.tagName() : keyOf(key, child.tagName()), false, leftOut)) {
                element.removeChild(node);
                dropped = true;
            }
        } else if ((node.isText() || node.isCDATASection()) && !isRoot
                   && !hasOnlyXmlCharacters(node.toCharacterData().data())) {
            element.removeChild(node);
            dropped = true;
            leftOut.append(key);
        }
        node = next;
    }
    return dropped && !isRoot && !element.hasChildNodes();
}

} // namespace

bool XMLKernelSettingsWriter::saveDocument(const QDomDocument& document, const QString& path, QString* error)
{
    const auto fail = [&](const QString& reason) {
        const QString message = QStringLiteral("Cannot save the settings to \"%1\": %2").arg(path, reason);
        qWarning("%s", qPrintable(message));
        if (error)
            *error = message;
        return false;
    };
    // A value XML cannot carry leaves only its own key out: the others are saved, and the keys
    // left out are reported.
    const QDomDocument kept = document.cloneNode(true).toDocument();
    QStringList leftOut;
    if (!kept.documentElement().isNull())
        dropUnwritableValues(kept.documentElement(), QString(), true, leftOut);
    const QDomElement root = kept.documentElement();
    if (!root.isNull()) {
        const QString reason = unwritablePart(root, QString(), true);
        if (!reason.isEmpty())
            return fail(reason);
    }
    const QByteArray bytes = kept.toString(1).toUtf8();
    // Whatever the checks above miss, a file that would not read back as written is not saved:
    // the settings reader parses it the same way.
    {
        QXmlStreamReader reader(bytes);
        QDomDocument readBack;
        if (!readBack.setContent(&reader, false) || !sameTree(root, readBack.documentElement()))
            return fail(QStringLiteral("the settings would not read back as written"));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // The flush writes the buffered tail: a full disk fails there, which the commit alone would
    // not report (it would rename a cut file over the settings).
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    if (!leftOut.isEmpty()) {
        const QString message = QStringLiteral("The settings were saved to \"%1\" without %2: a value holds a control "
                                               "character XML cannot carry")
                                    .arg(path, QStringLiteral("\"") + leftOut.join(QStringLiteral("\", \"")) + QStringLiteral("\""));
        qWarning("%s", qPrintable(message));
        if (error)
            *error = message;
    }
    return true;
}
