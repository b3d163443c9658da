#pragma once
// Keeps Qt's messages while it lives, for tests of what Qt reports: a key that more than one
// shortcut of the active window claims fires none of them and is reported as an "Ambiguous
// shortcut overload".

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

class WarningRecorder
{
public:
    WarningRecorder() : m_previous(qInstallMessageHandler(&WarningRecorder::record))
    {
        std::lock_guard<std::mutex> lock(mutex());
        current() = this;
    }
    ~WarningRecorder()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard<std::mutex> lock(mutex());
        current() = nullptr;
    }
    WarningRecorder(const WarningRecorder&) = delete;
    WarningRecorder& operator=(const WarningRecorder&) = delete;

    QStringList messages() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return m_messages;
    }
    QStringList ambiguousShortcuts() const { return messages().filter(QStringLiteral("Ambiguous shortcut")); }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (current())
            current()->m_messages << text;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static WarningRecorder*& current()
    {
        static WarningRecorder* recorder = nullptr;
        return recorder;
    }

    QtMessageHandler m_previous;
    QStringList m_messages;
};
