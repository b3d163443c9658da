#pragma once
// The file store of usage events: one JSON object in Qt's binary JSON form holding "events"
// (oldest first), "userId" and the providers' own arrays, beside a lock file (the path followed
// by ".lock") that serialises every process using it. A changing operation holds the lock from
// before its read to after its write; a file that exists but cannot be read or decoded is never
// changed.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLockFile;
class ZAnalyticsEvent;
class ZAnalyticsRawEvent;

class ZAnalyticsFile : public QObject
{
    Q_OBJECT
public:
    explicit ZAnalyticsFile(QObject* parent = nullptr);
    ~ZAnalyticsFile() override;

    QString filePath() const { return m_filePath; }

    // Appends the event's JSON object to "events"; the store owns the event and deletes it
    // (later) whether or not it was stored.
    void insertEvent(ZAnalyticsEvent* event);
    // Every stored event in order as raw events (id = position), each text written again
    // through an event; "events" is emptied. The caller owns the list.
    QList<ZAnalyticsRawEvent*> takeEvents();
    // The stored identifier, or the empty text; never makes one.
    QString userId();
    void setUserId(const QString& userId);
    // A provider's own member (an empty array when missing or not an array).
    void setArray(const QString& name, const QJsonArray& array);
    QJsonArray array(const QString& name);

public slots:
    // A new lock for the path; the store file itself is not touched.
    virtual void setFilePath(const QString& filePath);

private:
    // The stored object: empty without a path or for an unreadable or undecodable file,
    // {"events": []} when there is no file yet. `lock`: take the lock around opening and
    // reading (plain reads; a changing step holds it already).
    QJsonObject readObject(bool lock);
    // Replaces the file in one step (or writes it directly where the folder allows no
    // temporary file); failures leave the previous file.
    void writeObject(const QJsonObject& object);
    // Locked read, change, write; nothing is written when the object read is empty.
    void update(const std::function<void(QJsonObject&)>& change);

    std::unique_ptr<QLockFile> m_lock;
    QString m_filePath;
};
