/*
 * Pins down the arithmetic of a progress engine that divides a value range among weighted steps,
 * and the progress bar that displays it. Adding a step recomputes the units per ratio as the range
 * divided by the sum of the ratios. Entering a step sets its text, sub-steps add fractions of its
 * share, and finishing it fills the share up. Steps must be added and one of them entered before
 * sub-steps or finishing can move the value. Signals come on real changes, and the bar's caption
 * depends on that.
 */
#include "widgets/ZProgressEngine.h"
#include "widgets/ZuiProgressBar.h"

#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Values after each nextStep + finishStep of a job with the given ratios.
std::vector<int> finishedValues(const std::vector<int>& ratios)
{
    // All steps are added before the first is entered, because each addStep() rescales the range.
    ZProgressEngine e;
    for (int r : ratios)
        e.addStep(r);
    std::vector<int> values;
    for (size_t i = 0; i < ratios.size(); ++i) {
        e.nextStep();
        e.finishStep();
        values.push_back(e.value());
    }
    return values;
}

} // namespace

TEST(ProgressEngine, WeightedStepsTruncateInSinglePrecision)
{
    // The truncated value is carried into the next step. For 1, 2, 4 a ratio is worth 1000/7 =
    // 142.86: the value goes to 142, then 142 + 285.71 gives 427, then 427 + 571.43 gives 998.
    // Adding up untruncated shares would give 428 in the middle.
    struct Case
    {
        std::vector<int> ratios;
        std::vector<int> values;
    } cases[] = {
        {{1, 1, 1}, {333, 666, 999}},
        {{1, 2, 4}, {142, 427, 998}},
        {{3}, {1000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(finishedValues(c.ratios), c.values);

    ZProgressEngine e;
    e.addStep(1);
    e.addStep(1);
    e.addStep(1);
    // The comparison is exact, so the engine's result must equal the float quotient to the last
    // bit.
    EXPECT_EQ(e.unitsPerRatio(), 1000.0f / 3.0f);
    for (int i = 0; i < 3; ++i) {
        e.nextStep();
        e.finishStep();
    }
    EXPECT_EQ(e.value(), 999);
    // Truncation leaves three equal steps at 999, and finishAll() closes that gap to the maximum.
    e.finishAll();
    EXPECT_EQ(e.value(), 1000);
    EXPECT_EQ(e.currentIndex(), 2) << "finishAll keeps the steps";
}

TEST(ProgressEngine, SubStepsAdvanceUntilTheLastAndFinishFillsTheShare)
{
    ZProgressEngine e;
    e.addStep(1, QStringLiteral("one"));
    // This share is 333.33 units and each of the 4 sub-steps is worth 83.33, so one adds 83 and
    // three add 250.
    e.addStep(1, QStringLiteral("two"), 4);
    e.addStep(1, QStringLiteral("three"));
    e.nextStep();
    e.finishStep();
    const int base = e.value();
    EXPECT_EQ(base, 333);
    e.nextStep();
    EXPECT_EQ(e.text(), QStringLiteral("two"));
    EXPECT_EQ(e.value(), base);
    e.nextSubStep();
    EXPECT_EQ(e.value(), base + 83);
    // Six calls are made in all, but the value stops at three; the last quarter is left for
    // finishStep().
    for (int i = 0; i < 5; ++i)
        e.nextSubStep();
    EXPECT_EQ(e.value(), base + 250) << "the test is made before adding, so it stops at 3 of 4";
    e.finishStep();
    EXPECT_EQ(e.value(), base + 333);

    // A step without sub-steps never advances by sub-steps; finishing gives the full share.
    e.nextStep();
    const int third = e.value();
    e.nextSubStep();
    EXPECT_EQ(e.value(), third);
    e.finishStep();
    EXPECT_EQ(e.value(), 999);

    // Past the end the engine stays on the last step.
    QSignalSpy values(&e, &ZProgressEngine::valueChanged);
    e.nextStep();
    EXPECT_EQ(e.currentIndex(), 2);
    EXPECT_EQ(e.text(), QStringLiteral("three"));
    EXPECT_EQ(e.value(), 999);
    EXPECT_EQ(values.count(), 0);
}

TEST(ProgressEngine, NothingHappensBeforeTheFirstStepIsEntered)
{
    ZProgressEngine e;
    e.setText(QStringLiteral("stale"));
    e.addStep(1, QStringLiteral("one"), 3);
    EXPECT_EQ(e.text(), QString()) << "no current step: the text is emptied";
    e.setText(QStringLiteral("stale"));
    // The spies are attached after setText(), so their counts start at zero.
    QSignalSpy values(&e, &ZProgressEngine::valueChanged);
    QSignalSpy texts(&e, &ZProgressEngine::textChanged);
    e.nextSubStep();
    EXPECT_EQ(texts.count(), 0) << "nextSubStep without a current step returns at once";
    e.finishStep();
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(e.value(), 0);
    EXPECT_EQ(e.text(), QString()) << "finishStep still empties the text";
}

TEST(ProgressEngine, SettersEmitOnlyOnChangeAndResetRunsInOrder)
{
    ZProgressEngine e;
    // One list collects all four signals, which makes their order relative to each other visible.
    QStringList order;
    QObject::connect(&e, &ZProgressEngine::minimumChanged, [&](int v) { order << QStringLiteral("min %1").arg(v); });
    QObject::connect(&e, &ZProgressEngine::valueChanged, [&](int v) { order << QStringLiteral("value %1").arg(v); });
    QObject::connect(&e, &ZProgressEngine::maximumChanged, [&](int v) { order << QStringLiteral("max %1").arg(v); });
    QObject::connect(&e, &ZProgressEngine::textChanged, [&](const QString& t) { order << QStringLiteral("text ") + t; });

    // The values set here equal the engine's initial state, so neither the reset nor a setter has
    // a change to report.
    e.reset();
    e.setMinimum(0);
    e.setMaximum(1000);
    e.setValue(0);
    e.setText(QString());
    EXPECT_TRUE(order.isEmpty()) << order.join(QStringLiteral("; ")).toStdString();

    // All four properties are moved off their defaults, so that the reset below has something to
    // report for each of them.
    e.setMinimum(-5);
    e.setMaximum(5);
    // 50 lies outside the range -5 to 5 and is stored all the same.
    e.setValue(50);
    EXPECT_EQ(e.value(), 50) << "no clamping";
    e.setText(QStringLiteral("t"));
    order.clear();
    e.reset();
    EXPECT_EQ(order, (QStringList{QStringLiteral("min 0"), QStringLiteral("value 0"), QStringLiteral("max 1000"),
                                  QStringLiteral("text ")}));
    EXPECT_EQ(e.stepCount(), 0);
    EXPECT_EQ(e.currentIndex(), -1);
}

TEST(ProgressEngine, AddingAStepWhileRunningRescalesAndZeroRatiosDoNotDivide)
{
    ZProgressEngine e;
    e.addStep(1);
    e.addStep(1, QString(), 2);
    e.nextStep();
    e.finishStep();
    e.nextStep();
    e.nextSubStep();
    // Two ratios of 500 units: the first step is full and the second is at one of its two
    // sub-steps, 250.
    EXPECT_EQ(e.value(), 500 + 250);
    // The engine keeps its place, same step and same sub-step, but the sum of ratios grows from 2
    // to 4. The value therefore falls from 750 to 375.
    e.addStep(2);
    // 1000/4 per ratio: base 250, half of the second share 125.
    EXPECT_EQ(e.value(), 375);

    ZProgressEngine zero;
    zero.addStep(0, QStringLiteral("a"));
    zero.addStep(0, QStringLiteral("b"));
    // The sum of the ratios is 0, so the quotient is replaced by 0; steps can still be entered and
    // their texts shown.
    EXPECT_EQ(zero.unitsPerRatio(), 0.0f);
    zero.nextStep();
    zero.finishStep();
    EXPECT_EQ(zero.value(), 0);
    EXPECT_EQ(zero.text(), QStringLiteral("a"));

    // A later range change takes effect at the next addStep.
    ZProgressEngine range;
    // The maximum is set before addStep(), so the single step is worth 100 units.
    range.setMaximum(100);
    range.addStep(1);
    range.nextStep();
    range.finishStep();
    EXPECT_EQ(range.value(), 100);
}

TEST(ProgressBar, ShowsTheEngineAndCancelled)
{
    ensureUiKitResources();
    ZuiProgressBar bar;
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 1000);
    // In a QProgressBar format "%p" is replaced by the percentage and the second "%" is printed as
    // it is; the step's text is put after the dash.
    EXPECT_EQ(bar.format(), QStringLiteral("%p% - "));

    bar.reset();
    bar.addStep(1, QStringLiteral("Reading"));
    bar.addStep(1, QStringLiteral("Stitching"), 4);
    bar.nextStep();
    EXPECT_EQ(bar.format(), QStringLiteral("%p% - Reading"));
    bar.finishStep();
    bar.nextStep();
    // Two of four sub-steps in one call: 2 * 125 on top of the first step's 500.
    bar.nextSubStep(2);
    EXPECT_EQ(bar.value(), 500 + 250);
    EXPECT_EQ(bar.format(), QStringLiteral("%p% - Stitching"));
    EXPECT_EQ(bar.engine().text(), QStringLiteral("Stitching"));
    bar.resize(320, 24);
    EXPECT_TRUE(bar.grab().save(ztest::reviewPath(QStringLiteral("progress_bar_mid_step.png"))));

    // Aborting fills the bar and replaces the whole caption, percentage included.
    bar.aborted();
    EXPECT_EQ(bar.value(), 1000);
    EXPECT_EQ(bar.format(), QStringLiteral("Cancelled"));
    EXPECT_TRUE(bar.grab().save(ztest::reviewPath(QStringLiteral("progress_bar_cancelled.png"))));

    // A reset whose empty text differs from the step's text rewrites the caption.
    bar.reset();
    EXPECT_EQ(bar.format(), QStringLiteral("%p% - "));
    EXPECT_EQ(bar.engine().stepCount(), 0);

    // "Cancelled" stays when the engine's text is already empty.
    bar.addStep(1);
    bar.nextStep();
    bar.aborted();
    // The step had no text, so the reset changes no text and emits no textChanged, which is what
    // rewrites the caption.
    bar.reset();
    EXPECT_EQ(bar.format(), QStringLiteral("Cancelled"));

    bar.addStep(1, QStringLiteral("Again"));
    // Entering a step with a text changes the engine's text from empty to "Again", so the caption
    // leaves "Cancelled".
    bar.nextStep();
    bar.finished();
    EXPECT_EQ(bar.value(), 1000);
    EXPECT_EQ(bar.format(), QStringLiteral("%p% - Again"));
}
