#pragma once
// The provider of the web-analytics measurement service (Measurement Protocol version 1): one
// form-encoded "event" hit per usage event. A payload is the event's own JSON text, so a kept
// delivery is rebuilt with the values of the moment when it is sent again; kept payloads live in
// "providerGA" (SQLite table or file array) and a file store drops them at start-up. Any reply
// without a network or HTTP error counts as delivered.
//
// The endpoint is the setting "analytics/measurementEndpoint" of the application's settings
// store (no default). The version and client identifier sent are those of the analytics manager
// that owns the provider (empty while no manager owns it).

#include "analytics/ZAnalyticsProviderHttp.h"

#include <QString>

class ZAnalyticsProviderGoogleAnalytics : public ZAnalyticsProviderHttp
{
    Q_OBJECT
public:
    ZAnalyticsProviderGoogleAnalytics(QNetworkAccessManager* networkManager, const QString& trackingId,
                                      const QString& appName, QObject* parent = nullptr);
    ~ZAnalyticsProviderGoogleAnalytics() override;

    // The settings key of the endpoint.
    static QString endpointSettingsKey();

    QString trackingId() const { return m_trackingId; }
    QString appName() const { return m_appName; }

    // The payloads kept for the next flush are deleted.
    void discardStored() override;

protected:
    void prepareStore(QObject* store) override;
    void resendStored() override;
    void sendRawEvent(ZAnalyticsRawEvent* event) override;
    bool isReplyAccepted(const QString& body) override;
    void storeRequest(const QString& payload) override;

    // Posts the hit of an event's JSON text; an event older than ten days is dropped.
    void sendRequest(const QString& eventJson);

private:
    QString m_trackingId;
    QString m_appName;
};
