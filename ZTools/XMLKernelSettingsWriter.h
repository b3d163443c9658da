#pragma once
// Writes settings records into an XML DOM document, one nested element per key part, so that
// ZSRFromXMLFile reads the saved file back.

#include "KernelSettingsWriter.h"

#include <QDomDocument>
#include <QString>
#include <QVariant>

// The document is the caller's: before the first setValue the caller creates the root element
// (any name) and appends it as the document's first child. Key paths are walked child by child:
// each part follows the first direct child element of that name, or appends a new one. The value
// becomes the text of the innermost element; writing the same key again replaces its text.
class XMLKernelSettingsWriter : public KernelSettingsWriter
{
public:
    explicit XMLKernelSettingsWriter(QDomDocument& document);

    void setValue(const QString& key, const QVariant& value) override;

    // Saves a settings document to a file: serialised with one space of indentation per level,
    // UTF-8, no XML declaration, written to a temporary file in the target's folder and renamed
    // over the target once complete. False, with a message in error when given, when the file
    // could not be written or would not read back as the document holds it (a key that is not
    // an XML name, a value of only white space); the old file then stays as it was. A value
    // with a control character XML cannot carry leaves only its own key out: the others are
    // saved, true is returned and error names the keys left out.
    static bool saveDocument(const QDomDocument& document, const QString& path, QString* error = nullptr);

private:
    QDomDocument* m_document;
};
