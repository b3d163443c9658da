#pragma once
// The process-wide usage-analytics manager. The kernel context creates it when it starts and
// destroys it first when it is released. Every event is recorded at once in the local store;
// timers and counters are kept in memory until they are stopped or flushed; a flush takes the
// stored events out and hands them to every provider. It lives on the thread that built it:
// calls from other threads are carried out there, in order.

#include "analytics/ZAnalyticsEvent.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

class ZAnalyticsDb;
class ZAnalyticsFile;
class ZAnalyticsProvider;

class ZAnalyticsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int maxEventsBufferised READ maxEventsBufferised WRITE setMaxEventsBufferised NOTIFY maxEventsBufferisedChanged)
    Q_PROPERTY(QString userId READ userId CONSTANT)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
public:
    // The first manager constructed while none is installed becomes the process-wide one. The
    // store lies in the application-data folder: the SQLite store with `useDatabase`, else the
    // file store. With `userIdFromSettings` the identifier is the installation's one under
    // "platformDef" (made there when missing) and copied into the store; else the store's.
    ZAnalyticsManager(bool userIdFromSettings, QObject* parent, bool useDatabase);
    // Deletes the providers, then the stores; running timers and counters are not recorded.
    ~ZAnalyticsManager() override;

    // The process-wide manager, created on first use (user identifier from the settings, no
    // parent, database store). Never null.
    static ZAnalyticsManager* instance();
    // Deletes the process-wide manager, if any, and empties the slot.
    static void destroyInstance();

    bool userIdFromSettings() const { return m_userIdFromSettings; }
    bool useDatabase() const { return m_useDatabase; }
    int eventsCount() const { return m_eventsCount; }
    int maxEventsBufferised() const { return m_maxEventsBufferised; }
    QString version() const { return m_version; }
    bool isActive() const { return m_isActive; }

    // The manager becomes the provider's parent and gives it the store in use.
    void addProvider(ZAnalyticsProvider* provider);

signals:
    void maxEventsBufferisedChanged(int maxEventsBufferised);
    void versionChanged(QString version);
    void isActiveChanged(bool isActive);
    void flushEventsAsked();

public slots:
    void sendEvent(ZAnalyticsEvent::EventType type, QString category, QString name, QVariant value);
    void sendEventAction(QString category, QString name, QVariant value);
    // Records the event (the store owns it from then on); once maxEventsBufferised events have
    // been recorded, each further one with `flush` asks for a delayed flush.
    void sendEvent(ZAnalyticsEvent* event, bool flush = true);
    // A running timer is restarted: same event, same timestamp, measured from the new start.
    void startTimerEvent(QString category, QString name);
    // Records the elapsed time and forgets the timer.
    void stopTimerEvent(QString category, QString name);
    // Counters are recorded at the next flush.
    void increaseCounterEvent(QString category, QString name);
    void decreaseCounterEvent(QString category, QString name);
    void setMaxEventsBufferised(int maxEventsBufferised);
    // Delayed: queued onto the manager's thread; else at once. While switched off a flush sends
    // nothing and deletes what is stored.
    void flushEvents(bool delayed);
    // An immediate flush, each provider's wait, then the database store is released.
    void waitBeforeExit();
    QString userId() const { return m_userId; }
    void setVersion(QString version);
    // Switching off means nothing more leaves the machine: new events are not recorded, and the
    // events stored, the counters and every provider's kept payloads are deleted unsent.
    void setIsActive(bool isActive);

protected slots:
    void flushEventsSend();

private:
    // Timers and counters are told apart by category and name both.
    using Key = QPair<QString, QString>;

    void initStore(bool userIdFromSettings);
    // Deletes, unsent, the counters, the stored events and what every provider keeps for a
    // later delivery (its deliveries on their way are aborted).
    void discardKept();
    // True when the call came from another thread and has been queued onto the manager's.
    template <typename Call>
    bool queuedFromOtherThread(Call&& call);

    ZAnalyticsDb* m_db = nullptr;
    ZAnalyticsFile* m_file = nullptr;
    QList<ZAnalyticsProvider*> m_providers;
    int m_eventsCount = 0;
    int m_maxEventsBufferised = 10;
    QHash<Key, ZAnalyticsEventTimer*> m_timers;
    QHash<Key, ZAnalyticsEventCounter*> m_counters;
    QString m_userId;
    QString m_version;
    bool m_isActive = true;
    bool m_useDatabase;
    bool m_userIdFromSettings;
};
