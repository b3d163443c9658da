#pragma once
// The provider of the camera maker's usage-event collector: one JSON post per event, signed by
// an access token made from a random number, the time of the request and the collector's API
// key. The bodies of failed deliveries are kept in "providerRQC" (SQLite table or file array)
// and posted again at the next flush; a file store drops them at start-up.
//
// The endpoint is the setting "analytics/collectorEndpoint" of the application's settings store
// (no default): a URL in which "%1" stands for the environment's short name. The version and
// user identifier sent are those of the analytics manager that owns the provider (empty while
// no manager owns it). Neither the key nor a token is ever logged.

#include "analytics/ZAnalyticsProviderHttp.h"

#include <QString>

class ZAnalyticsEvent;

class ZAnalyticsProviderRQC : public ZAnalyticsProviderHttp
{
    Q_OBJECT
public:
    ZAnalyticsProviderRQC(QNetworkAccessManager* networkManager, const QString& apiKey, const QString& dataCategory,
                          const QString& userAgent, const QString& environmentShort, const QString& environment,
                          QObject* parent = nullptr);
    ~ZAnalyticsProviderRQC() override;

    // The settings key of the endpoint template.
    static QString endpointSettingsKey();

    QString dataCategory() const { return m_dataCategory; }
    QString userAgent() const { return m_userAgent; }
    QString environment() const { return m_environment; }

    // The payloads kept for the next flush are deleted.
    void discardStored() override;

protected:
    void prepareStore(QObject* store) override;
    void resendStored() override;
    void sendRawEvent(ZAnalyticsRawEvent* event) override;
    // Accepted when the body is a JSON object whose "status", upper-cased, is "OK".
    bool isReplyAccepted(const QString& body) override;
    void storeRequest(const QString& payload) override;

    // Posts one body with fresh "r", "dt" and "access_token" headers.
    void sendRequest(const QString& body);

private:
    // The compact JSON body that reports `event` (members sorted by name).
    QString requestBody(const ZAnalyticsEvent& event) const;
    QString managerVersion() const;
    QString managerUserId() const;

    QString m_apiKey;
    QString m_dataCategory;
    QString m_userAgent;
    QString m_environment;
};
