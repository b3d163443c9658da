/*
 * Follows a log or error text from a connector's log() or error() to Qt signals, to further
 * connectors and to the interceptor the kernel context points at. The first tests chain connectors
 * or connect them to slots, then check who hears a text and who keeps it as last error. Recorder
 * collects what an interceptor receives, and SlotGuard puts an interceptor into the shared context
 * and restores the previous one afterwards. The last two tests send from many OpenMP threads at
 * once, first through one file interceptor, then through one connector.
 */
#include "KernelContext.h"
#include "ZMessageConnector.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

#include <omp.h>

namespace {
// Texts are kept in order of arrival and the tag of a log is ignored. The lists have no lock, so
// one thread at a time may send to a recorder.
class Recorder : public ZMessageInterceptor
{
public:
    QStringList errors, logs;
    void emitError(QString text) override { errors << text; }
    void emitLog(QString text, QVariant) override { logs << text; }
};

// Installs an interceptor slot in the kernel context for the life of the guard.
struct SlotGuard
{
    // The context receives the address of this member, so assigning it in a live guard changes the
    // interceptor at once.
    ZMessageInterceptor* slot = nullptr;
    ZMessageInterceptor** saved;
    // The old pointer is saved before the body overwrites it, because members are initialised
    // first. The context then points into this object, so a guard must not be copied or moved, and
    // nested guards must end in reverse order.
    explicit SlotGuard(ZMessageInterceptor* i) : slot(i), saved(kernelContext().interceptor) { kernelContext().interceptor = &slot; }
    ~SlotGuard() { kernelContext().interceptor = saved; }
};

// A file that cannot be opened gives a marker text, which tells it from an empty file.
QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

// Texts go in at inner while the spies listen on outer, so each count proves that the forward
// works.
TEST(MessageRoutingTest, SignalsLastErrorAndForwarding)
{
    ZMessageConnector inner, outer;
    ZMessageConnector::forwardError(&inner, &outer);
    ZMessageConnector::forwardLog(&inner, &outer);
    QSignalSpy errors(&outer, &ZMessageConnector::errorMessage);
    QSignalSpy logs(&outer, &ZMessageConnector::logMessage);

    inner.log(QStringLiteral("step"), 7);
    inner.error(QStringLiteral("first"));
    inner.error(QStringLiteral("second"));
    ASSERT_EQ(logs.count(), 1);
    EXPECT_EQ(logs.at(0).at(1).toInt(), 7);
    ASSERT_EQ(errors.count(), 2);
    EXPECT_EQ(inner.lastError(), QStringLiteral("second"));
    // Taking the last error also clears it, while lastError() can be read repeatedly.
    EXPECT_EQ(inner.takeLastError(), QStringLiteral("second"));
    EXPECT_TRUE(inner.lastError().isEmpty());
    EXPECT_TRUE(outer.lastError().isEmpty()); // only the connector's own error() records
}

// A facade relays its back-end's errors: they are its own last error as well, and the
// interceptor hears each once.
TEST(MessageRoutingTest, RelayedErrorsAreTheTargetsLastErrorAndInterceptedOnce)
{
    Recorder rec;
    SlotGuard guard(&rec);
    ZMessageConnector backend, facade;
    // In contrast to forwardError(), the target records the text too.
    ZMessageConnector::relayError(&backend, &facade);
    QSignalSpy errors(&facade, &ZMessageConnector::errorMessage);
    backend.error(QStringLiteral("cannot be read"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(facade.lastError(), QStringLiteral("cannot be read"));
    EXPECT_EQ(rec.errors, QStringList{QStringLiteral("cannot be read")});
}

TEST(MessageRoutingTest, ConnectToSlotBySignature)
{
    ZMessageConnector c;
    Recorder rec;
    // The signatures are looked up by text at run time, so they must match the slot declarations.
    // Recorder has no Q_OBJECT of its own: the lookup finds the slots of the base class, and the
    // virtual call lands in the overrides.
    ZMessageConnector::connectError(&c, &rec, SLOT(emitError(QString)));
    ZMessageConnector::connectLog(&c, &rec, SLOT(emitLog(QString, QVariant)));
    c.error(QStringLiteral("e"));
    c.log(QStringLiteral("l"));
    EXPECT_EQ(rec.errors, QStringList{QStringLiteral("e")});
    EXPECT_EQ(rec.logs, QStringList{QStringLiteral("l")});
}

TEST(MessageRoutingTest, InterceptorOnlyWhileTheSlotHoldsOne)
{
    Recorder rec;
    ZMessageConnector c;
    // Sent before the guard exists, so the recorder must not hear it.
    c.log(QStringLiteral("before"));
    {
        SlotGuard guard(&rec);
        c.log(QStringLiteral("during"));
        c.error(QStringLiteral("oops"));
        guard.slot = nullptr; // an empty slot: signals only
        c.log(QStringLiteral("emptied"));
    }
    EXPECT_EQ(rec.logs, QStringList{QStringLiteral("during")});
    EXPECT_EQ(rec.errors, QStringList{QStringLiteral("oops")});
}

TEST(MessageRoutingTest, FileInterceptorSplitsByTagAndEmptiesOnFirstUse)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.log"));
    const QString tagged = dir.filePath(QStringLiteral("run-3.log"));
    {
        // The inner block closes the file before the interceptor opens the same path.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("left from an earlier run");
    }
    ZMessageInterceptorToFile toFile(path);
    SlotGuard guard(&toFile);
    ZMessageConnector c;
    c.log(QStringLiteral("a\n"));
    c.log(QStringLiteral("b\n"));
    // Tag 3 turns run.log into run-3.log.
    c.log(QStringLiteral("tagged\n"), 3);
    c.error(QStringLiteral("never written\n"));
    // Both lines are present and the old text is gone: the first write empties the file, later
    // ones append. The error text is absent as well.
    EXPECT_EQ(fileText(path), QByteArray("a\nb\n"));
    EXPECT_EQ(fileText(tagged), QByteArray("tagged\n"));

    ZMessageInterceptorToDebug debug;
    guard.slot = &debug;
    c.log(QStringLiteral("dropped\n"));
    EXPECT_EQ(fileText(path), QByteArray("a\nb\n"));
}

TEST(MessageRoutingTest, FileInterceptorTakesConcurrentSenders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ZMessageInterceptorToFile toFile(dir.filePath(QStringLiteral("run.log")));
    // Declared after the interceptor, so it is destroyed first and the context never points at a
    // dead one.
    SlotGuard guard(&toFile);
    constexpr int threads = 8, tags = 4, messages = 800;
    ZMessageConnector connectors[threads];
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    // With a chunk of 1 and all 8 threads running, thread t gets i = t, t + 8 and so on. As i % 4
    // is then fixed, threads 1 and 5 both write tag 1, so each file has two competing writers.
    for (int i = 0; i < messages; ++i)
        connectors[omp_get_thread_num()].log(QStringLiteral("message %1\n").arg(i), i % tags);

    // Every message reaches the file of its tag whole, and none is lost to a second truncation.
    for (int tag = 0; tag < tags; ++tag) {
        QStringList lines = QString::fromLocal8Bit(fileText(dir.filePath(QStringLiteral("run-%1.log").arg(tag))))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList expected;
        for (int i = tag; i < messages; i += tags)
            expected << QStringLiteral("message %1").arg(i);
        // The threads interleave freely, so both lists are put in the same text order before
        // comparing. Each holds 800 / 4 = 200 lines.
        lines.sort();
        expected.sort();
        EXPECT_EQ(lines, expected) << "tag " << tag;
    }
}

TEST(MessageRoutingTest, ErrorsFromConcurrentWorkersOnOneConnector)
{
    // The workers of one parallel loop report their errors through their owner's connector, all
    // at once: the last error is replaced from every thread while the owner may read it.
    ZMessageConnector connector;
    std::atomic<int> received{0};
    // Without a context object the lambda runs directly in the emitting thread, hence the atomic
    // counter.
    QObject::connect(&connector, &ZMessageConnector::errorMessage, [&](const QString&) { ++received; });
    constexpr int threads = 8, rounds = 4000;
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
        for (int i = 0; i < rounds; ++i) {
            connector.error(QStringLiteral("Error reading picture %1 of worker %2").arg(i).arg(t));
            // Thread 0 has already reported an error itself, so the text it reads cannot be empty,
            // whoever wrote it. The prefix would expose a half-replaced string.
            if (t == 0 && i % 16 == 0)
                EXPECT_TRUE(connector.lastError().startsWith(QStringLiteral("Error reading picture ")));
        }
    }
    EXPECT_EQ(received.load(), threads * rounds);
    const QString last = connector.takeLastError();
    // Whichever thread wrote last, it wrote its last round.
    EXPECT_TRUE(last.startsWith(QStringLiteral("Error reading picture %1 of worker ").arg(rounds - 1)))
        << last.toStdString();
    EXPECT_TRUE(connector.lastError().isEmpty());
}
