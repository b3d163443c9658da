#include "analytics/ZAnalyticsFile.h"

#include "analytics/ZAnalyticsEvent.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLockFile>
#include <QSaveFile>

namespace {

const QString kEvents = QStringLiteral("events");
const QString kUserId = QStringLiteral("userId");

// Qt 5 keeps its binary JSON form under deprecation; the store file is in that form.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
QJsonDocument decodeBinary(const QByteArray& data)
{
    return QJsonDocument::fromBinaryData(data, QJsonDocument::Validate);
}

QByteArray encodeBinary(const QJsonObject& object)
{
    return QJsonDocument(object).toBinaryData();
}
QT_WARNING_POP

} // namespace

ZAnalyticsFile::ZAnalyticsFile(QObject* parent) : QObject(parent) {}

ZAnalyticsFile::~ZAnalyticsFile() = default;

void ZAnalyticsFile::setFilePath(const QString& filePath)
{
    m_lock.reset();
    m_filePath = filePath;
    if (!m_filePath.isEmpty())
        m_lock = std::make_unique<QLockFile>(m_filePath + QStringLiteral(".lock"));
}

QJsonObject ZAnalyticsFile::readObject(bool lock)
{
    if (!m_lock)
        return QJsonObject();
    if (!QFile::exists(m_filePath))
        return QJsonObject{{kEvents, QJsonArray()}};
    QByteArray content;
    {
        if (lock)
            m_lock->lock();
        QFile f(m_filePath);
        const bool opened = f.open(QIODevice::ReadOnly);
        if (opened) {
            content = f.readAll();
            f.close();
        }
        if (lock)
            m_lock->unlock();
        if (!opened)
            return QJsonObject();
    }
    const QJsonDocument doc = decodeBinary(content);
    if (doc.isNull() || !doc.isObject())
        return QJsonObject();
    return doc.object();
}

void ZAnalyticsFile::writeObject(const QJsonObject& object)
{
    if (!m_lock)
        return;
    QSaveFile f(m_filePath);
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly))
        return;
    const QByteArray data = encodeBinary(object);
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return;
    }
    f.commit();
}

void ZAnalyticsFile::update(const std::function<void(QJsonObject&)>& change)
{
    if (!m_lock)
        return;
    // Never written unlocked: a lock that cannot be made (no right to the folder) stops here.
    if (!m_lock->lock())
        return;
    QJsonObject object = readObject(false);
    if (!object.isEmpty()) {
        change(object);
        writeObject(object);
    }
    m_lock->unlock();
}

void ZAnalyticsFile::insertEvent(ZAnalyticsEvent* event)
{
    if (!event)
        return;
    const QJsonObject json = event->toJsonObject();
    update([&](QJsonObject& o) {
        QJsonArray events = o.value(kEvents).toArray();
        events.append(json);
        o.insert(kEvents, events);
    });
    event->deleteLater();
}

QList<ZAnalyticsRawEvent*> ZAnalyticsFile::takeEvents()
{
    QList<ZAnalyticsRawEvent*> taken;
    update([&](QJsonObject& o) {
        const QJsonArray events = o.value(kEvents).toArray();
        for (int i = 0; i < events.size(); ++i) {
            ZAnalyticsEvent event;
            event.fromJsonObject(events.at(i).toObject());
            taken << new ZAnalyticsRawEvent(i, event.toJsonString());
        }
        o.insert(kEvents, QJsonArray());
    });
    return taken;
}

QString ZAnalyticsFile::userId()
{
    const QJsonObject o = readObject(true);
    return o.value(kUserId).toString();
}

void ZAnalyticsFile::setUserId(const QString& userId)
{
    update([&](QJsonObject& o) { o.insert(kUserId, userId); });
}

void ZAnalyticsFile::setArray(const QString& name, const QJsonArray& array)
{
    update([&](QJsonObject& o) { o.insert(name, array); });
}

QJsonArray ZAnalyticsFile::array(const QString& name)
{
    const QJsonObject o = readObject(true);
    return o.value(name).toArray();
}
