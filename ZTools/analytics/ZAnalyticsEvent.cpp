#include "analytics/ZAnalyticsEvent.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

const QString kTimestamp = QStringLiteral("timestamp");
const QString kName = QStringLiteral("name");
const QString kCategory = QStringLiteral("category");
const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");

// JSON numbers come back as floating-point values, null and missing members as no value.
QVariant variantOf(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QVariant();
    case QJsonValue::Double:
        return QVariant(v.toDouble());
    default:
        return v.toVariant();
    }
}

} // namespace

ZAnalyticsEvent::ZAnalyticsEvent(QObject* parent)
    : QObject(parent), m_timestamp(QDateTime::currentMSecsSinceEpoch())
{
    // The type travels through signals, also queued ones.
    static const int registered = qRegisterMetaType<ZAnalyticsEvent::EventType>();
    Q_UNUSED(registered)
}

ZAnalyticsEvent::~ZAnalyticsEvent() = default;

QString ZAnalyticsEvent::typeName(EventType type)
{
    switch (type) {
    case EventAction:
        return QStringLiteral("action");
    case EventDuration:
        return QStringLiteral("duration");
    case EventCounter:
        return QStringLiteral("counter");
    }
    return QStringLiteral("unknow");
}

ZAnalyticsEvent::EventType ZAnalyticsEvent::typeFromName(const QString& name)
{
    if (name == QLatin1String("action"))
        return EventAction;
    if (name == QLatin1String("counter"))
        return EventCounter;
    if (name == QLatin1String("duration"))
        return EventDuration;
    return EventAction;
}

QJsonObject ZAnalyticsEvent::toJsonObject() const
{
    QJsonObject o;
    o.insert(kTimestamp, QJsonValue(qint64(m_timestamp)));
    o.insert(kName, m_name);
    o.insert(kCategory, m_category);
    o.insert(kType, typeName(m_type));
    o.insert(kValue, QJsonValue::fromVariant(m_value));
    return o;
}

QString ZAnalyticsEvent::toJsonString() const
{
    return QString::fromUtf8(QJsonDocument(toJsonObject()).toJson(QJsonDocument::Compact));
}

void ZAnalyticsEvent::fromJsonObject(const QJsonObject& object)
{
    const QVariant stamp = object.value(kTimestamp).toVariant();
    qlonglong timestamp = 0;
    if (stamp.userType() == QMetaType::LongLong) {
        timestamp = stamp.toLongLong();
    } else {
        bool ok = false;
        const qlonglong converted = stamp.toLongLong(&ok);
        if (ok)
            timestamp = converted;
    }
    setTimestamp(timestamp);
    setName(object.value(kName).toString());
    setCategory(object.value(kCategory).toString());
    setType(typeFromName(object.value(kType).toString()));
    setValue(variantOf(object.value(kValue)));
}

void ZAnalyticsEvent::fromJsonString(const QString& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isNull())
        return;
    fromJsonObject(doc.object());
}

void ZAnalyticsEvent::setName(QString name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged(m_name);
}

void ZAnalyticsEvent::setCategory(QString category)
{
    if (m_category == category)
        return;
    m_category = category;
    emit categoryChanged(m_category);
}

void ZAnalyticsEvent::setTimestamp(qlonglong timestamp)
{
    if (m_timestamp == timestamp)
        return;
    m_timestamp = timestamp;
    emit timestampChanged(m_timestamp);
}

void ZAnalyticsEvent::setType(EventType type)
{
    if (m_type == type)
        return;
    m_type = type;
    emit typeChanged(m_type);
}

void ZAnalyticsEvent::setValue(QVariant value)
{
    if (m_value == value)
        return;
    m_value = value;
    emit valueChanged(m_value);
}

ZAnalyticsEventTimer::ZAnalyticsEventTimer(QObject* parent) : ZAnalyticsEvent(parent)
{
    setType(EventDuration);
    setValue(QVariant(int(0)));
}

void ZAnalyticsEventTimer::start()
{
    setValue(QVariant(int(0)));
    m_clock.start();
}

void ZAnalyticsEventTimer::stop()
{
    setValue(QVariant(qint64(m_clock.elapsed())));
}

ZAnalyticsEventCounter::ZAnalyticsEventCounter(QObject* parent) : ZAnalyticsEvent(parent)
{
    setType(EventCounter);
}

void ZAnalyticsEventCounter::increase()
{
    ++m_count;
    setValue(QVariant(int(m_count)));
}

void ZAnalyticsEventCounter::decrease()
{
    --m_count;
    setValue(QVariant(int(m_count)));
}

ZAnalyticsRawEvent::ZAnalyticsRawEvent(int id, const QString& value, QObject* parent)
    : QObject(parent), m_id(id), m_value(value)
{
}

void ZAnalyticsRawEvent::setId(int id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged(m_id);
}

void ZAnalyticsRawEvent::setValue(QString value)
{
    if (m_value == value)
        return;
    m_value = value;
    emit valueChanged(m_value);
}
