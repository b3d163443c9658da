#pragma once
// Shared by the tests of the concrete providers: a loopback HTTP server, an analytics manager
// over a store in the test's own data folder (user identifier from the test's own settings), a
// network access manager without proxy that records every request in posting order, and the
// provider's endpoint setting pointed at the server.

#include "analytics/ZAnalyticsEvent.h"
#include "analytics/ZAnalyticsManager.h"
#include "analytics/ZAnalyticsProviderHttp.h"
#include "ZSettingsManager.h"
#include "ZTools/tests/IsolatedSettings.h"
#include "ZTools/tests/LoopbackHttpServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace ztest {

// Records each request and its body as it is handed to the network, in posting order.
class RecordingNetworkManager : public QNetworkAccessManager
{
public:
    struct Posted
    {
        QNetworkRequest request;
        QByteArray body;
    };
    QList<Posted> posted;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        posted.append({request, data ? data->peek(data->size()) : QByteArray()});
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

// An event's JSON text as the stores keep it.
inline QString eventJson(const QString& category, const QString& name, const QVariant& value,
                         qint64 timestamp = QDateTime::currentMSecsSinceEpoch(),
                         ZAnalyticsEvent::EventType type = ZAnalyticsEvent::EventAction)
{
    ZAnalyticsEvent e;
    e.setType(type);
    e.setTimestamp(timestamp);
    e.setCategory(category);
    e.setName(name);
    e.setValue(value);
    return e.toJsonString();
}

// A flush of raw events made from the texts, straight to the provider.
inline void sendTexts(ZAnalyticsProvider& provider, const QStringList& texts)
{
    QList<ZAnalyticsRawEvent*> raw;
    for (int i = 0; i < texts.size(); ++i)
        raw << new ZAnalyticsRawEvent(i + 1, texts.at(i));
    provider.sendEvents(raw);
    qDeleteAll(raw);
}

// Runs the event loop until the provider has no reply pending (bounded).
inline bool waitDone(ZAnalyticsProviderHttp& provider)
{
    if (provider.pendingReplies().isEmpty())
        return true;
    QSignalSpy done(&provider, &ZAnalyticsProviderHttp::noMoreRepliesWaiting);
    return done.wait(LoopbackHttpServer::kWaitMs) && provider.pendingReplies().isEmpty();
}

class AnalyticsProviderFixture : public IsolatedSettingsTest
{
protected:
    // `endpointKey`: the provider's setting; `endpointPath`: what follows the server's root.
    void setUpProvider(const QString& endpointKey, const QString& endpointPath)
    {
        IsolatedSettingsTest::SetUp();
        ASSERT_TRUE(server.listening());
        network.setProxy(QNetworkProxy::NoProxy); // only the loopback server is ever reached
        ZAnalyticsManager::destroyInstance();
        m_appName = QCoreApplication::applicationName();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QCoreApplication::setApplicationName(m_appName + QStringLiteral("-") + QString::fromLatin1(info->name()));
        dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir(dataDir).removeRecursively();
        storePath = dataDir + QStringLiteral("/68c4283db8074b12df1660b31c0220a9");

        m_endpointKey = endpointKey;
        ZSettingsManager& settings = globalSettingsManager();
        m_hadEndpoint = settings.contains(endpointKey);
        m_oldEndpoint = settings.getString(endpointKey, QString());
        settings.setValue(endpointKey, server.url(endpointPath));
    }
    void TearDown() override
    {
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        globalSettingsManager().setValue(m_endpointKey, m_hadEndpoint ? m_oldEndpoint : QString());
        // The process-wide store lives in the test's settings folder: written now, it has
        // nothing left to write at exit, when that folder is gone.
        globalSettingsManager().sync();
        QDir(dataDir).removeRecursively();
        QCoreApplication::setApplicationName(m_appName);
        IsolatedSettingsTest::TearDown();
    }
    // A manager with version "2.6.2.400" and its identifier from the settings ("{uuid}").
    void makeManager(bool useDatabase = true)
    {
        manager.reset(); // the store's file is released before the next one opens it
        manager = std::make_unique<ZAnalyticsManager>(true, nullptr, useDatabase);
        manager->setVersion(QStringLiteral("2.6.2.400"));
    }

    LoopbackHttpServer server;
    RecordingNetworkManager network;
    std::unique_ptr<ZAnalyticsManager> manager;
    QString dataDir;
    QString storePath;

private:
    QString m_appName;
    QString m_endpointKey;
    bool m_hadEndpoint = false;
    QString m_oldEndpoint;
};

} // namespace ztest
