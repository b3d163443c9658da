#include "analytics/ZAnalyticsManager.h"

#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsFile.h"
#include "analytics/ZAnalyticsProvider.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

namespace {

// The timer or counter kept under (category, name), made on first use.
template <class Event>
Event* eventOf(QHash<QPair<QString, QString>, Event*>& events, const QString& category, const QString& name)
{
    const QPair<QString, QString> key(category, name);
    Event* event = events.value(key);
    if (!event) {
        event = new Event;
        event->setCategory(category);
        event->setName(name);
        events.insert(key, event);
    }
    return event;
}

} // namespace

namespace {

ZAnalyticsManager* s_analytics = nullptr;

const QString kConnectionName = QStringLiteral("analytics");
const QString kDriverName = QStringLiteral("QSQLITE");
const QString kSettingsOrganisation = QStringLiteral("Zevra");
const QString kUserIdKey = QStringLiteral("platformDef");

} // namespace

ZAnalyticsManager::ZAnalyticsManager(bool userIdFromSettings, QObject* parent, bool useDatabase)
    : QObject(parent), m_useDatabase(useDatabase), m_userIdFromSettings(userIdFromSettings)
{
    if (!s_analytics)
        s_analytics = this;
    connect(this, &ZAnalyticsManager::flushEventsAsked, this, &ZAnalyticsManager::flushEventsSend,
            Qt::QueuedConnection);
    initStore(userIdFromSettings);
}

ZAnalyticsManager::~ZAnalyticsManager()
{
    qDeleteAll(m_providers);
    m_providers.clear();
    if (m_db) {
        m_db->close(); // the connection and its file lock go with the store
        delete m_db;
        m_db = nullptr;
    }
    delete m_file;
    m_file = nullptr;
    qDeleteAll(m_timers);
    qDeleteAll(m_counters);
    if (s_analytics == this)
        s_analytics = nullptr;
}

ZAnalyticsManager* ZAnalyticsManager::instance()
{
    if (!s_analytics)
        new ZAnalyticsManager(true, nullptr, true);
    return s_analytics;
}

void ZAnalyticsManager::destroyInstance()
{
    delete s_analytics;
    s_analytics = nullptr;
}

void ZAnalyticsManager::initStore(bool userIdFromSettings)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayLiteral("analytics"), QCryptographicHash::Md5).toHex());
    const QString path = QDir(folder).absolutePath() + QLatin1Char('/') + name;

    if (m_useDatabase) {
        m_db = new ZAnalyticsDb(kConnectionName, kDriverName);
        m_db->setFilePath(path);
    } else {
        m_file = new ZAnalyticsFile;
        m_file->setFilePath(path);
    }

    if (userIdFromSettings) {
        QSettings settings(QSettings::UserScope, kSettingsOrganisation);
        m_userId = settings.value(kUserIdKey, QString()).toString();
        if (m_userId.isEmpty()) {
            m_userId = QUuid::createUuid().toString(QUuid::WithBraces);
            settings.setValue(kUserIdKey, m_userId);
        }
        if (m_db)
            m_db->setUserId(m_userId);
        else if (m_file)
            m_file->setUserId(m_userId);
    } else if (m_db) {
        m_userId = m_db->userId();
    } else if (m_file) {
        m_userId = m_file->userId();
    }
}

template <typename Call>
bool ZAnalyticsManager::queuedFromOtherThread(Call&& call)
{
    if (QThread::currentThread() == thread())
        return false;
    QMetaObject::invokeMethod(this, std::forward<Call>(call), Qt::QueuedConnection);
    return true;
}

void ZAnalyticsManager::addProvider(ZAnalyticsProvider* provider)
{
    if (!provider)
        return;
    provider->setParent(this);
    if (m_useDatabase)
        provider->setDb(m_db);
    if (m_file)
        provider->setFile(m_file);
    m_providers.append(provider);
}

void ZAnalyticsManager::sendEvent(ZAnalyticsEvent::EventType type, QString category, QString name, QVariant value)
{
    if (queuedFromOtherThread([=] { sendEvent(type, category, name, value); }))
        return;
    if (!m_isActive)
        return;
    auto* event = new ZAnalyticsEvent;
    event->setType(type);
    event->setCategory(category);
    event->setName(name);
    event->setValue(value);
    sendEvent(event, true);
}

void ZAnalyticsManager::sendEventAction(QString category, QString name, QVariant value)
{
    sendEvent(ZAnalyticsEvent::EventAction, category, name, value);
}

void ZAnalyticsManager::sendEvent(ZAnalyticsEvent* event, bool flush)
{
    if (!event)
        return;
    if (QThread::currentThread() != thread()) {
        // The event is handed over to the manager's thread, where the store deletes it.
        if (!event->parent() && event->thread() == QThread::currentThread())
            event->moveToThread(thread());
        QMetaObject::invokeMethod(this, [=] { sendEvent(event, flush); }, Qt::QueuedConnection);
        return;
    }
    if (!m_isActive) {
        event->deleteLater();
        return;
    }
    if (m_useDatabase) {
        if (m_db) {
            m_db->insertEvent(event);
            m_db->commitAll();
        } else {
            event->deleteLater(); // the store is gone (after waitBeforeExit)
        }
    } else if (m_file) {
        m_file->insertEvent(event);
    } else {
        event->deleteLater();
    }
    ++m_eventsCount;
    if (m_eventsCount >= m_maxEventsBufferised && flush)
        flushEvents(true);
}

void ZAnalyticsManager::startTimerEvent(QString category, QString name)
{
    if (queuedFromOtherThread([=] { startTimerEvent(category, name); }))
        return;
    if (!m_isActive)
        return;
    ZAnalyticsEventTimer* timer = eventOf(m_timers, category, name);
    timer->start();
}

void ZAnalyticsManager::stopTimerEvent(QString category, QString name)
{
    if (queuedFromOtherThread([=] { stopTimerEvent(category, name); }))
        return;
    if (!m_isActive)
        return;
    ZAnalyticsEventTimer* timer = m_timers.take(Key(category, name));
    if (!timer)
        return;
    timer->stop();
    sendEvent(timer, true);
}

void ZAnalyticsManager::increaseCounterEvent(QString category, QString name)
{
    if (queuedFromOtherThread([=] { increaseCounterEvent(category, name); }))
        return;
    if (!m_isActive)
        return;
    ZAnalyticsEventCounter* counter = eventOf(m_counters, category, name);
    counter->increase();
}

void ZAnalyticsManager::decreaseCounterEvent(QString category, QString name)
{
    if (queuedFromOtherThread([=] { decreaseCounterEvent(category, name); }))
        return;
    if (!m_isActive)
        return;
    ZAnalyticsEventCounter* counter = eventOf(m_counters, category, name);
    counter->decrease();
}

void ZAnalyticsManager::setMaxEventsBufferised(int maxEventsBufferised)
{
    if (m_maxEventsBufferised == maxEventsBufferised)
        return;
    m_maxEventsBufferised = maxEventsBufferised;
    emit maxEventsBufferisedChanged(m_maxEventsBufferised);
}

void ZAnalyticsManager::flushEvents(bool delayed)
{
    if (queuedFromOtherThread([=] { flushEvents(delayed); }))
        return;
    if (delayed)
        emit flushEventsAsked();
    else
        flushEventsSend();
}

void ZAnalyticsManager::flushEventsSend()
{
    // Switched off: nothing leaves the machine, and nothing stays for later either.
    if (!m_isActive) {
        discardKept();
        return;
    }
    // The counters of this period go into the store; the next period counts from zero.
    const QList<ZAnalyticsEventCounter*> counters = m_counters.values();
    m_counters.clear();
    for (ZAnalyticsEventCounter* counter : counters)
        sendEvent(counter, false);

    // Without a provider the stored events stay for a later flush instead of being lost.
    if (m_providers.isEmpty())
        return;
    QList<ZAnalyticsRawEvent*> events;
    if (m_db)
        events = m_db->takeEvents();
    else if (!m_useDatabase && m_file)
        events = m_file->takeEvents();
    for (ZAnalyticsProvider* provider : qAsConst(m_providers))
        provider->sendEvents(events);
    qDeleteAll(events);
}

void ZAnalyticsManager::waitBeforeExit()
{
    flushEvents(false);
    for (ZAnalyticsProvider* provider : qAsConst(m_providers))
        provider->waitBeforeExit();
    if (m_db) {
        m_db->close();
        delete m_db;
        m_db = nullptr;
        for (ZAnalyticsProvider* provider : qAsConst(m_providers))
            provider->setDb(nullptr);
    }
}

void ZAnalyticsManager::setVersion(QString version)
{
    if (m_version == version)
        return;
    m_version = version;
    emit versionChanged(m_version);
}

void ZAnalyticsManager::setIsActive(bool isActive)
{
    if (queuedFromOtherThread([=] { setIsActive(isActive); }))
        return;
    if (m_isActive == isActive)
        return;
    m_isActive = isActive;
    if (!m_isActive)
        discardKept();
    emit isActiveChanged(m_isActive);
}

void ZAnalyticsManager::discardKept()
{
    qDeleteAll(m_counters);
    m_counters.clear();
    QList<ZAnalyticsRawEvent*> events;
    if (m_db)
        events = m_db->takeEvents();
    else if (m_file)
        events = m_file->takeEvents();
    qDeleteAll(events);
    for (ZAnalyticsProvider* provider : qAsConst(m_providers))
        provider->discardStored();
}
