// The rendering report from profiler scopes booked on chosen threads: the short form, every
// settings line, the shares, the per-thread decoding blocks and the stage blocks.

#include "jobs/RenderingReport.h"

#include "VideoKernelSettings.h"
#include "ZChronometer.h"
#include "ZProfiler.h"
#include "ZSystemInfo.h"

#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const char* const kScopes[] = {"Read", "Update", "Finish", "Wait", "Wait tex", "YUV", "Render", "Push",
                               "Pop", "Grab", "Save", "Encode"};

// Books ms on the calling thread's entry of the scope. The record is opened by start (a record
// made by add alone is not listed under its name); only the added time counts, the open
// measurement never ends.
void book(const char* scope, qint64 ms)
{
    const QString name = ZProfiler::scopeName(QString::fromLatin1(scope));
    ZChronometer::start(name);
    ZChronometer::add(name, ms * ZChronometer::tickRate() / 1000);
}

// Runs body on a thread of its own, kept alive (so that its records stay apart) until the end.
class Worker
{
public:
    explicit Worker(std::function<void()> body) : m_thread(QThread::create(std::move(body)))
    {
        m_thread->start();
        m_thread->wait();
    }

private:
    std::unique_ptr<QThread> m_thread;
};

class RenderingReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* s : kScopes)
            ZProfiler::resetScope(QString::fromLatin1(s));
    }
    void TearDown() override { SetUp(); }

    static QString processorLine() { return QStringLiteral("  ") + ZSystemInfo::processorText().trimmed(); }
    static QString duration(qint64 ms) { return ZChronometer::durationText(ms * ZChronometer::tickRate() / 1000); }
};

} // namespace

TEST_F(RenderingReport, ShortFormHasSevenLines)
{
    VideoKernelSettings settings;
    settings.gpuEnabled = false;
    settings.detailed_log = false;
    const qint64 begin = 1700000000000;
    const QString text = renderingReportText(250, begin, begin + 10000, settings);
    EXPECT_EQ(text, QStringLiteral("Settings :\n") + processorLine() + QStringLiteral("\n\nStatistics :\n  Total time : ")
                        + duration(10000) + QStringLiteral("\n  FPS        : 25\n\n"));
    EXPECT_EQ(text.count(QLatin1Char('\n')), 7);
}

TEST_F(RenderingReport, SettingsLinesAndARenderingShareNeverNegative)
{
    VideoKernelSettings settings;
    settings.gpuEnabled = true;
    settings.gpuMode = 0;
    settings.detailed_log = true;
    settings.DecodingThreads = 0;
    settings.OnePboPerThread = false;
    settings.ForceAsyncEncoder = false;
    settings.ReadInEncodeThread = true;
    settings.SkipFrame = true;
    book("YUV", 100);
    book("Wait tex", 500);
    const QStringList lines = renderingReportText(30, 0, 3000, settings).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 14);
    EXPECT_EQ(lines.mid(2, 5), QStringList({"  Asynchronous", "  1 decoding threads", "  One pbo per decoder",
                                            "  Read in encoder thread", "  Skip frame optim"}));
    EXPECT_EQ(lines[7], QString());
    EXPECT_EQ(lines[10], QStringLiteral("  FPS        : 10"));
    EXPECT_EQ(lines[11], QStringLiteral("  Decoding   : 0 %"));
    EXPECT_EQ(lines[12], QStringLiteral("  Rendering  : 0 %"));
    EXPECT_TRUE(lines.contains(QStringLiteral("  Effective: 0 %")));
    EXPECT_FALSE(lines.contains(QStringLiteral("Decoding : 0"))) << "no decoding thread ran";

    settings.gpuMode = 1;
    settings.DecodingThreads = 3;
    settings.OnePboPerThread = true;
    settings.ForceAsyncEncoder = true;
    settings.ReadInEncodeThread = false;
    settings.SkipFrame = false;
    EXPECT_EQ(renderingReportText(30, 0, 3000, settings).split(QLatin1Char('\n')).mid(2, 6),
              QStringList({"  Synchronous", "  3 decoding threads", "  One pbo per thread", "  Force Async encoder",
                           "  Read in renderer thread", "  No skip frame optim"}));
}

TEST_F(RenderingReport, DetailedBlocksFromScopesOfSeveralThreads)
{
    // Decoding entry 0 reads 1100 ms; entry 1 reads 500 and updates 300. The renderer's thread
    // (entry 0 of its scopes) books the stages; a second thread renders 1000 more, counted in
    // the all-threads time but not in the share.
    // Entries are numbered per scope in the order threads first open it: both threads open
    // both scopes, the first one first.
    Worker first([] {
        book("Read", 1100);
        book("Update", 0);
    });
    Worker second([] {
        book("Read", 500);
        book("Update", 300);
    });
    for (const auto& s : {std::make_pair("Wait", 100), std::make_pair("Wait tex", 500), std::make_pair("YUV", 3000),
                          std::make_pair("Render", 1000), std::make_pair("Push", 500), std::make_pair("Pop", 50),
                          std::make_pair("Grab", 200), std::make_pair("Encode", 800)})
        book(s.first, s.second);
    Worker otherRenderer([] { book("Render", 1000); });
    EXPECT_EQ(ZProfiler::scopeThreadCount(QStringLiteral("Read")), 2);

    VideoKernelSettings settings;
    settings.gpuEnabled = true;
    settings.gpuMode = 1;
    settings.detailed_log = true;
    settings.DecodingThreads = 2;
    settings.OnePboPerThread = true;
    settings.ForceAsyncEncoder = false;
    settings.ReadInEncodeThread = false;
    settings.SkipFrame = false;
    const qint64 begin = 5000;
    const QString text = renderingReportText(250, begin, begin + 10000, settings);
    const QString expected =
        QStringLiteral("Settings :\n") + processorLine()
        + QStringLiteral("\n  Synchronous\n  2 decoding threads\n  One pbo per thread\n  Read in renderer thread\n"
                         "  No skip frame optim\n\nStatistics :\n  Total time : ")
        + duration(10000)
        + QStringLiteral("\n  FPS        : 25\n  Decoding   : 9.5 %\n  Rendering  : 40 %\n  Encoding   : 10 %\n\n\n\n"
                         "Decoding : 0\n------------\n  Read   : ")
        + duration(1100) + QStringLiteral(" -    11 %\n  Update : ") + duration(0) + QStringLiteral(" -     0 %\n  Finish : ")
        + duration(0) + QStringLiteral(" -     0 %\n  Effective: 11 %\nDecoding : 1\n------------\n  Read   : ")
        + duration(500) + QStringLiteral(" -     5 %\n  Update : ") + duration(300) + QStringLiteral(" -     3 %\n  Finish : ")
        + duration(0) + QStringLiteral(" -     0 %\n  Effective: 8 %\n\nRendering :\n----------\n  Wait    : ")
        + duration(100) + QStringLiteral(" -     1 %\n  Wait tex: ") + duration(500) + QStringLiteral(" -     5 %\n  YUV     : ")
        + duration(3000) + QStringLiteral(" -    30 %\n  Render  : ") + duration(2000)
        + QStringLiteral(" -    10 %\n  Push    : ") + duration(500)
        + QStringLiteral(" -     5 %\n  Effective: 40 %\n\nEncoding :\n----------\n  Pop    : ") + duration(50)
        + QStringLiteral(" -   0.5 %\n  Grab   : ") + duration(200) + QStringLiteral(" -     2 %\n  Save   : ") + duration(0)
        + QStringLiteral(" -     0 %\n  Encode : ") + duration(800) + QStringLiteral(" -     8 %\n  Effective: 10 %\n");
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    EXPECT_EQ(scopePercentText(QStringLiteral("Pop"), begin, begin + 10000, 0), QStringLiteral("  0.5 %"));
    EXPECT_EQ(scopePercentText(QStringLiteral("Never"), begin, begin + 10000, 3), QStringLiteral("    0 %"));
}
