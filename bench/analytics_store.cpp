// Recording 10 000 usage events in the SQLite store, one row (and one commit) per event as the
// analytics manager records them; beside it, the sqlite3 tool inserting the same rows in one
// transaction (run as a child process; its start-up is part of the time).

#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsEvent.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int eventCount = 10000;

// Deferred deletions of the recorded events need an application object.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_analytics_store";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QCoreApplication> app(
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv));
}

ZAnalyticsEvent* makeEvent(int i)
{
    auto* e = new ZAnalyticsEvent;
    e->setType(ZAnalyticsEvent::EventAction);
    e->setTimestamp(1766150000000LL + i);
    e->setCategory(QStringLiteral("FEATURE | STITCHING"));
    e->setName(QStringLiteral("STITCH AS"));
    e->setValue(i);
    return e;
}

void BM_AnalyticsDbInsertEvents(benchmark::State& state)
{
    ensureApplication();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        ZAnalyticsDb db(QStringLiteral("bench"), QStringLiteral("QSQLITE"));
        db.setFilePath(dir.filePath(QStringLiteral("analytics.db")));
        state.ResumeTiming();
        for (int i = 0; i < eventCount; ++i)
            db.insertEvent(makeEvent(i));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.PauseTiming();
        db.close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * eventCount);
}
BENCHMARK(BM_AnalyticsDbInsertEvents)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Sqlite3ToolOneTransaction(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
        state.SkipWithError("the sqlite3 tool is not installed");
        return;
    }
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("insert.sql"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the script");
            return;
        }
        f.write("CREATE TABLE IF NOT EXISTS events( id INTEGER PRIMARY KEY, value TEXT );\nBEGIN;\n");
        for (int i = 0; i < eventCount; ++i) {
            std::unique_ptr<ZAnalyticsEvent> e(makeEvent(i));
            QString text = e->toJsonString();
            text.replace(QLatin1Char('\''), QStringLiteral("''"));
            f.write(QStringLiteral("INSERT INTO events (value) VALUES('%1');\n").arg(text).toUtf8());
        }
        f.write("COMMIT;\n");
    }
    int run = 0;
    for (auto _ : state) {
        const QString db = dir.filePath(QStringLiteral("tool%1.db").arg(run++));
        QProcess p;
        p.setStandardInputFile(script);
        p.start(QStringLiteral("sqlite3"), QStringList{QStringLiteral("-batch"), db});
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * eventCount);
}
BENCHMARK(BM_Sqlite3ToolOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
