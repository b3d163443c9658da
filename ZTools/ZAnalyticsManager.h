#pragma once
// The process-wide usage-analytics manager. The kernel context creates it when it starts and
// destroys it first when it is released.

#include <QObject>

class ZAnalyticsManager : public QObject
{
    Q_OBJECT
public:
    // The first manager constructed while none is installed becomes the process-wide one.
    ZAnalyticsManager(bool userIdFromSettings, QObject* parent, bool useDatabase);
    ~ZAnalyticsManager() override;

    // The process-wide manager, created on first use (user identifier from the settings, no
    // parent, database store). Never null.
    static ZAnalyticsManager* instance();
    // Deletes the process-wide manager, if any, and empties the slot.
    static void destroyInstance();

    bool userIdFromSettings() const { return m_userIdFromSettings; }
    bool useDatabase() const { return m_useDatabase; }

private:
    bool m_userIdFromSettings;
    bool m_useDatabase;
};
