#pragma once
// Usage events: what the user or the program did, as a named action with a value, a measured
// duration or a count. Stores keep each event as one compact JSON object and hand it back out
// as a raw event (the store's key and that JSON text).

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

class ZAnalyticsEvent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)
    Q_PROPERTY(qlonglong timestamp READ timestamp WRITE setTimestamp NOTIFY timestampChanged)
    Q_PROPERTY(ZAnalyticsEvent::EventType type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
public:
    // Of fixed size: a stored or received number outside the three is a value of the type too.
    enum EventType : int { EventAction = 0, EventDuration = 1, EventCounter = 2 };
    Q_ENUM(EventType)

    // Empty name and category, invalid value, the wall-clock time in milliseconds since the
    // epoch. The type is left for the creator to set.
    explicit ZAnalyticsEvent(QObject* parent = nullptr);
    ~ZAnalyticsEvent() override;

    QString name() const { return m_name; }
    QString category() const { return m_category; }
    qlonglong timestamp() const { return m_timestamp; }
    EventType type() const { return m_type; }
    QVariant value() const { return m_value; }

    // The five members "timestamp", "name", "category", "type" and "value".
    QJsonObject toJsonObject() const;
    // That object as compact JSON text.
    QString toJsonString() const;
    // Every member goes through its setter; missing or mistyped members give the defaults.
    void fromJsonObject(const QJsonObject& object);
    // Text that is not JSON leaves the event unchanged; an array counts as an empty object.
    void fromJsonString(const QString& text);

    // The JSON name of a type: "action", "duration", "counter", "unknow" for anything else.
    static QString typeName(EventType type);
    // "action", "duration" and "counter" (case-sensitive); anything else is an action.
    static EventType typeFromName(const QString& name);

signals:
    void nameChanged(QString name);
    void categoryChanged(QString category);
    void timestampChanged(qlonglong timestamp);
    void typeChanged(ZAnalyticsEvent::EventType type);
    void valueChanged(QVariant value);

public slots:
    void setName(QString name);
    void setCategory(QString category);
    void setTimestamp(qlonglong timestamp);
    void setType(ZAnalyticsEvent::EventType type);
    void setValue(QVariant value);

private:
    QString m_name;
    QString m_category;
    qlonglong m_timestamp;
    EventType m_type = EventAction;
    QVariant m_value;
};

// A duration: the value is the milliseconds between start() and stop().
class ZAnalyticsEventTimer : public ZAnalyticsEvent
{
    Q_OBJECT
public:
    explicit ZAnalyticsEventTimer(QObject* parent = nullptr);

    // Value 0 and the clock (re)started; the timestamp stays that of construction.
    void start();
    // Value = elapsed milliseconds (64-bit) since the last start. Needs a started clock.
    void stop();

private:
    QElapsedTimer m_clock;
};

// A count: the value follows the count after each change. No lower bound.
class ZAnalyticsEventCounter : public ZAnalyticsEvent
{
public:
    explicit ZAnalyticsEventCounter(QObject* parent = nullptr);

    int count() const { return m_count; }
    void increase();
    void decrease();

private:
    int m_count = 0;
};

// One stored event as a store hands it out: the store's key and the compact JSON text.
class ZAnalyticsRawEvent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
public:
    ZAnalyticsRawEvent(int id, const QString& value, QObject* parent = nullptr);

    int id() const { return m_id; }
    QString value() const { return m_value; }

signals:
    void idChanged(int id);
    void valueChanged(QString value);

public slots:
    void setId(int id);
    void setValue(QString value);

private:
    int m_id;
    QString m_value;
};
