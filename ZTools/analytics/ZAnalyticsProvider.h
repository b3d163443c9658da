#pragma once
// Base of the senders of usage events. A flush hands a provider its events: it first sends
// again what earlier deliveries failed to deliver, then each event in order. The provider shares
// the manager's store (the SQLite store or the file store) to keep what it must send again.

#include <QList>
#include <QObject>

class ZAnalyticsDb;
class ZAnalyticsEvent;
class ZAnalyticsFile;
class ZAnalyticsRawEvent;

class ZAnalyticsProvider : public QObject
{
    Q_OBJECT
public:
    explicit ZAnalyticsProvider(QObject* parent = nullptr);
    ~ZAnalyticsProvider() override;

    ZAnalyticsDb* db() const { return m_db; }
    ZAnalyticsFile* file() const { return m_file; }
    // The stores are not owned; a store given (not none) is prepared for the provider's records.
    void setDb(ZAnalyticsDb* db);
    void setFile(ZAnalyticsFile* file);

    // resendStored once, sendRawEvent for each event in order, endSendEvents. The caller keeps
    // the raw events, which are used only during the call.
    void sendEvents(const QList<ZAnalyticsRawEvent*>& events);
    // At most ten days old (864000000 ms, the boundary included); events from the future count.
    bool isRecent(const ZAnalyticsEvent* event) const;

    // Forgets everything kept for a later delivery, sending none of it (usage statistics were
    // switched off). Nothing is kept here.
    virtual void discardStored();

public slots:
    // Waits for outstanding deliveries at exit; nothing to wait for here.
    virtual void waitBeforeExit();

protected:
    // Makes the provider's own records in the store just given.
    virtual void prepareStore(QObject* store) = 0;
    virtual void resendStored();
    virtual void sendRawEvent(ZAnalyticsRawEvent* event) = 0;
    virtual void endSendEvents();

private:
    ZAnalyticsDb* m_db = nullptr;
    ZAnalyticsFile* m_file = nullptr;
};
