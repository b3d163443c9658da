/*
 * Turns a worker's open, next-stage, step and close signals into unit increments that the receiver
 * re-emits. The opening text sets the stage weights, each stage announcement selects the next
 * weight, each step emits a whole-unit share, and the close emits the remainder. The slots share
 * the stage index and the running sum, so an open must come first to reset them.
 */
#include "jobs/WProgressBarWrapper.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

WProgressBarWrapper::WProgressBarWrapper(int total) : m_total(total) {}

void WProgressBarWrapper::connectTo(QObject* kernelObject, QObject* receiver)
{
    connect(kernelObject, SIGNAL(ProgressOpen(QString,QString)), this, SLOT(onProgressOpen(QString,QString)));
    connect(kernelObject, SIGNAL(ProgressNextStage(int,int,QString)), this,
            SLOT(onProgressNextStage(int,int,QString)));
    connect(kernelObject, SIGNAL(ProgressStep()), this, SLOT(onProgressStep()));
    connect(kernelObject, SIGNAL(ProgressClose()), this, SLOT(onProgressClose()));
    connect(this, SIGNAL(startProgress(int)), receiver, SIGNAL(startProgress(int)));
    connect(this, SIGNAL(progressMessage(QString)), receiver, SIGNAL(progressMessage(QString)));
    connect(this, SIGNAL(endProgress()), receiver, SIGNAL(endProgress()));
    connect(this, SIGNAL(progress(int)), receiver, SIGNAL(progress(int)));
}

void WProgressBarWrapper::onProgressOpen(QString a, QString)
{
    // Splitting on non-word characters also cuts at a decimal point: "10.5" gives the two weights
    // 10 and 5.
    static const QRegularExpression separators(QStringLiteral("\\W+"));
    const QStringList tokens = a.split(separators, Qt::SkipEmptyParts);

    // Starts one below the first stage because the announcement increments before use.
    m_stage = -1;
    m_stageSteps = 0.0f;
    m_emitted = 0;
    m_weights.clear();
    if (tokens.isEmpty())
        return;

    const QString& first = tokens.first();
    if (first.endsWith(QLatin1Char('x'), Qt::CaseInsensitive)) {
        const int k = first.left(first.size() - 1).toInt();  // 0 when not a number
        if (k > 0)
            m_weights.assign(size_t(k), 1.0f / float(k));
        return;
    }

    std::vector<float> values;
    values.reserve(size_t(tokens.size()));
    float sum = 0.0f;
    for (const QString& token : tokens) {
        const float v = token.toFloat();  // 0 when not a number
        // A token that is no number weighs 0 but keeps its place, so later weights stay aligned
        // with their stages.
        values.push_back(v);
        sum += v;
    }
    // Weights that sum to nothing weigh no stage.
    if (!(sum > 0.0f))
        return;
    m_weights.reserve(values.size());
    for (float v : values)
        m_weights.push_back(v / sum);
}

void WProgressBarWrapper::onProgressNextStage(int, int b, QString)
{
    // Stages are counted here; the number passed as first argument is ignored.
    ++m_stage;
    m_stageSteps = float(b);
}

void WProgressBarWrapper::onProgressStep()
{
    // A step outside the announced stages, or in a stage without steps, moves nothing.
    if (m_stage < 0 || size_t(m_stage) >= m_weights.size() || !(m_stageSteps > 0.0f)) {
        emit progress(0);
        return;
    }
    // With "3x", a total of 100 and 7 steps, the share is 4.76, so each step emits 4; three stages
    // emit 84 and the close adds 16.
    const float share = m_weights[size_t(m_stage)] / m_stageSteps * float(m_total);
    const int increment = int(std::trunc(share));
    m_emitted += increment;
    emit progress(increment);
}

void WProgressBarWrapper::onProgressClose()
{
    emit progress(m_total - m_emitted);
}
