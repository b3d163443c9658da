/*
 * Fixes the order of a flush and passes each new store on to the subclass, while the optional
 * hooks do nothing until a subclass overrides them.
 */
#include "analytics/ZAnalyticsProvider.h"

#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsEvent.h"
#include "analytics/ZAnalyticsFile.h"

#include <QDateTime>

namespace {

constexpr qint64 kRecentMs = 864000000; // ten days

} // namespace

ZAnalyticsProvider::ZAnalyticsProvider(QObject* parent) : QObject(parent) {}

ZAnalyticsProvider::~ZAnalyticsProvider() = default;

void ZAnalyticsProvider::setDb(ZAnalyticsDb* db)
{
    // Assigned before prepareStore runs, because the overrides read db() and file() instead of
    // their argument.
    m_db = db;
    if (m_db)
        prepareStore(m_db);
}

void ZAnalyticsProvider::setFile(ZAnalyticsFile* file)
{
    m_file = file;
    if (m_file)
        prepareStore(m_file);
}

void ZAnalyticsProvider::sendEvents(const QList<ZAnalyticsRawEvent*>& events)
{
    resendStored();
    for (ZAnalyticsRawEvent* event : events)
        sendRawEvent(event);
    endSendEvents();
}

bool ZAnalyticsProvider::isRecent(const ZAnalyticsEvent* event) const
{
    // A future timestamp gives a negative difference and passes; 864000001 ms is the first age
    // refused.
    return QDateTime::currentMSecsSinceEpoch() - event->timestamp() <= kRecentMs;
}

void ZAnalyticsProvider::waitBeforeExit() {}

void ZAnalyticsProvider::discardStored() {}

void ZAnalyticsProvider::resendStored() {}

void ZAnalyticsProvider::endSendEvents() {}
