// The progress relay between a panorama kernel worker and a video job: the units it emits for
// each step and at the close, for the two ways of weighing stages and for the sequences a
// kernel never sends.

#include "jobs/WProgressBarWrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Stands for a kernel worker and for the job that receives the units.
class FakeKernel : public QObject
{
    Q_OBJECT
signals:
    void ProgressOpen(QString pr, QString str);
    void ProgressNextStage(int mini, int maxi, QString str);
    void ProgressStep();
    void ProgressClose();
};

class FakeJob : public QObject
{
    Q_OBJECT
signals:
    void startProgress(int);
    void progressMessage(QString);
    void endProgress();
    void progress(int);
};

// The relay with everything it emits.
struct Relay
{
    // The connection is made in the constructor body, when both members exist. The lambda holds
    // this, so a Relay has to stay at the address where it was built; each case makes its own as a
    // local variable.
    explicit Relay(int total) : relay(total)
    {
        QObject::connect(&relay, &WProgressBarWrapper::progress, [this](int n) { emitted.push_back(n); });
    }
    void steps(int count)
    {
        // A count of 0 or less sends no step at all.
        for (int i = 0; i < count; ++i)
            relay.onProgressStep();
    }
    WProgressBarWrapper relay;
    std::vector<int> emitted;
};

// The parentheses matter: they choose the vector constructor that takes a length and a value. With
// braces, repeat(25, 10) would aim at a list of the two numbers instead of ten entries of 25.
std::vector<int> repeat(int value, int count) { return std::vector<int>(size_t(count), value); }

// The first list is taken by value, because it is extended and returned; the order is all of a,
// then all of b.
std::vector<int> concat(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// A step emits total × weight / sum of weights / steps in the stage, cut down to a whole number.
// The close emits what is left of the total, so the fractions lost on the way are made up there.
// The lists are compared whole, so an emitted 0 counts as an entry and the order matters.
TEST(ProgressRelay, SpreadsTheTotalOverWeightedStages)
{
    struct Case
    {
        const char* what;
        int total;
        // Both arguments are the same relay: the first for calling its slots directly, the second
        // for the steps() helper.
        std::function<void(WProgressBarWrapper&, Relay&)> run;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"4x, one stage of 10 steps", 1000,
         [](WProgressBarWrapper& r, Relay& t) {
             // "4x" means four equal stages, 250 units each. Ten steps give 25 apiece, and the
             // three stages that never start leave 750 for the close.
             r.onProgressOpen("4x", "msg");
             r.onProgressNextStage(0, 10, "stage");
             t.steps(10);
             r.onProgressClose();
         },
         concat(repeat(25, 10), {750})},
        {"4X counts without regard to case", 1000,
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen("4X", "");
             r.onProgressNextStage(0, 10, "");
             t.steps(10);
             r.onProgressClose();
         },
         concat(repeat(25, 10), {750})},
        {"weights 10 100 100 100, first stage of 3 steps", 1000,
         [](WProgressBarWrapper& r, Relay& t) {
             // The weights sum to 310, so the first stage is worth 1000 × 10 / 310 = 32.26 units.
             // Three steps get 10.75 each, emitted as 10, and the close adds 1000 - 30 = 970.
             r.onProgressOpen("10 100 100 100", "");
             r.onProgressNextStage(0, 3, "");
             t.steps(3);
             r.onProgressClose();
         },
         {10, 10, 10, 970}},
        {"weights 1 1 at 500, two stages of 3 steps", 500,
         [](WProgressBarWrapper& r, Relay& t) {
             // Each stage has 250 units for 3 steps, 83.3 a step. Six steps of 83 make 498, which
             // leaves 2 for the close.
             r.onProgressOpen("1 1", "");
             r.onProgressNextStage(0, 3, "");
             t.steps(3);
             r.onProgressNextStage(0, 3, "");
             t.steps(3);
             r.onProgressClose();
         },
         concat(repeat(83, 6), {2})},
        {"any run of non-word characters separates", 1000,
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen(" 1, 3.", "");  // weights 1/4, 3/4
             r.onProgressNextStage(0, 2, "");
             t.steps(2);
             // 750 units over 4 steps are 187.5, and 187 is expected: the fraction is dropped, not
             // rounded. The sum is 250 + 748 = 998.
             r.onProgressNextStage(0, 4, "");
             t.steps(4);
             r.onProgressClose();
         },
         concat(concat({125, 125}, repeat(187, 4)), {2})},
        {"a token that is not a number weighs 0", 1000,
         [](WProgressBarWrapper& r, Relay& t) {
             // The word keeps its place as a stage: the two numbers share the total half and half,
             // the middle stage emits 0, and the last 500 come with the close because the third
             // stage never starts.
             r.onProgressOpen("1 abc 1", "");
             r.onProgressNextStage(0, 2, "");
             t.steps(2);
             r.onProgressNextStage(0, 5, "");
             t.steps(1);
             r.onProgressClose();
         },
         {250, 250, 0, 500}},
        {"close right after open", 1000,
         [](WProgressBarWrapper& r, Relay&) {
             r.onProgressOpen("4x", "");
             r.onProgressClose();
         },
         {1000}},
        {"close without open", 700, [](WProgressBarWrapper& r, Relay&) { r.onProgressClose(); }, {700}},
        {"a second open resets stage and count", 1000,
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen("2x", "");
             r.onProgressNextStage(0, 5, "");
             t.steps(5);
             // The second open starts from the full total again. Its stage is the first one, 500 /
             // 2 = 250 a step, and the close gives 1000 - 250 = 750; the 500 units sent before are
             // not deducted.
             r.onProgressOpen("2x", "");
             r.onProgressNextStage(0, 2, "");
             t.steps(1);
             r.onProgressClose();
         },
         concat(repeat(100, 5), {250, 750})},
        {"a close keeps the count: a second close emits the same", 1000,
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen("4x", "");
             r.onProgressNextStage(0, 10, "");
             t.steps(2);
             r.onProgressClose();
             // 1000 - 50 = 950 both times, since a close does not add its own units to the count.
             // Only an open resets it.
             r.onProgressClose();
         },
         {25, 25, 950, 950}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Relay t(c.total);
        c.run(t.relay, t);
        EXPECT_EQ(t.emitted, c.expected);
    }
}

// In these cases a step still emits, but with the value 0, and the count stays where it was. The
// close therefore brings the whole total, except where earlier steps have used it up.
TEST(ProgressRelay, SequencesNoKernelSendsMoveNothing)
{
    struct Case
    {
        const char* what;
        std::function<void(WProgressBarWrapper&, Relay&)> run;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"a step before any stage",
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen("4x", "");
             t.steps(2);
             r.onProgressClose();
         },
         {0, 0, 1000}},
        {"a step beyond the last weight",
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen("1x", "");
             r.onProgressNextStage(0, 2, "");
             t.steps(2);
             // "1x" has a single stage, and its two steps have already used all 1000 units. The
             // second stage has no weight to take, so its step emits 0, and so does the close.
             r.onProgressNextStage(0, 2, "");
             t.steps(1);
             r.onProgressClose();
         },
         {500, 500, 0, 0}},
        {"a stage of 0 steps",
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen("2x", "");
             // The number of steps is a divisor, so 0 must not reach the division. The negative
             // count that follows is treated the same way.
             r.onProgressNextStage(0, 0, "");
             t.steps(1);
             r.onProgressNextStage(0, -3, "");
             t.steps(1);
             r.onProgressClose();
         },
         {0, 0, 1000}},
        {"an empty opening text",
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen("", "");
             r.onProgressNextStage(0, 4, "");
             t.steps(1);
             r.onProgressClose();
         },
         {0, 1000}},
        {"0x",
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen("0x", "");
             r.onProgressNextStage(0, 4, "");
             t.steps(1);
             r.onProgressClose();
         },
         {0, 1000}},
        {"x without a number",
         [](WProgressBarWrapper& r, Relay& t) {
             r.onProgressOpen("abcx 1", "");
             r.onProgressNextStage(0, 4, "");
             t.steps(1);
             r.onProgressClose();
         },
         {0, 1000}},
        {"weights that sum to nothing",
         [](WProgressBarWrapper& r, Relay& t) {
             // Here the sum of the weights is the divisor and comes to 0, so a step has to yield 0
             // without dividing by it.
             r.onProgressOpen("0 0 a", "");
             r.onProgressNextStage(0, 4, "");
             t.steps(1);
             r.onProgressClose();
         },
         {0, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Relay t(1000);
        c.run(t.relay, t);
        EXPECT_EQ(t.emitted, c.expected);
    }
}

TEST(ProgressRelay, ConnectsKernelSignalsToTheJob)
{
    FakeKernel kernel;
    FakeJob job;
    WProgressBarWrapper relay(1000);
    // From here on the relay is driven only through signals, which checks the wiring in both
    // directions: kernel to relay and relay to job.
    relay.connectTo(&kernel, &job);

    std::vector<int> units;
    int starts = 0;
    int ends = 0;
    QStringList messages;
    QObject::connect(&job, &FakeJob::progress, [&](int n) { units.push_back(n); });
    QObject::connect(&job, &FakeJob::startProgress, [&](int) { ++starts; });
    QObject::connect(&job, &FakeJob::endProgress, [&] { ++ends; });
    QObject::connect(&job, &FakeJob::progressMessage, [&](const QString& m) { messages << m; });

    emit kernel.ProgressOpen("10 100 100 100", "Optimizing");
    emit kernel.ProgressNextStage(0, 3, "first");
    emit kernel.ProgressStep();
    emit kernel.ProgressStep();
    emit kernel.ProgressClose();
    // The weights are those of the table above: 10 units for each of two steps, then 1000 - 20 =
    // 980 at the close.
    EXPECT_EQ(units, (std::vector<int>{10, 10, 980}));

    // The job's other signals are passed on as they are; the relay itself sends only units.
    emit relay.startProgress(5);
    emit relay.endProgress();
    emit relay.progressMessage("text");
    // The counts are taken after the whole kernel sequence. One start and one end mean that
    // ProgressOpen and ProgressClose did not trigger these signals themselves, and the single
    // message means that "Optimizing" and "first" were not passed on to the job.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(messages, QStringList{"text"});
}

#include "ProgressRelayTest.moc"
