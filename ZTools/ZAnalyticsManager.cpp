/*
 * Keeps one process-wide manager in a file-level pointer, which the constructor fills when empty
 * and the destructor clears.
 */
#include "ZAnalyticsManager.h"

namespace {

ZAnalyticsManager* s_analytics = nullptr;

} // namespace

ZAnalyticsManager::ZAnalyticsManager(bool userIdFromSettings, QObject* parent, bool useDatabase)
    : QObject(parent), m_userIdFromSettings(userIdFromSettings), m_useDatabase(useDatabase)
{
    if (!s_analytics)
        s_analytics = this;
}

ZAnalyticsManager::~ZAnalyticsManager()
{
    if (s_analytics == this)
        s_analytics = nullptr;
}

ZAnalyticsManager* ZAnalyticsManager::instance()
{
    // The new object is not assigned here because its constructor stores itself in the slot.
    if (!s_analytics)
        new ZAnalyticsManager(true, nullptr, true);
    return s_analytics;
}

void ZAnalyticsManager::destroyInstance()
{
    delete s_analytics;
    s_analytics = nullptr;
}
