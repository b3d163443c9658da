/*
 * Maps weighted steps to one integer. addStep recomputes what one unit of weight is worth,
 * nextStep moves the index and sums the earlier steps into m_baseValue, and updateValue adds the
 * finished fraction of the current step. The setters emit only on a real change, so recomputing is
 * cheap for listeners. Steps are heap objects owned by m_steps.
 */
#include "widgets/ZProgressEngine.h"

ZProgressEngine::ZProgressEngine(QObject* parent)
    : QObject(parent)
{
    reset();
}

ZProgressEngine::~ZProgressEngine()
{
    deleteSteps();
}

void ZProgressEngine::deleteSteps()
{
    while (!m_steps.isEmpty())
        delete m_steps.takeLast();
}

ZProgressEngine::ProgressStep* ZProgressEngine::currentStep() const
{
    if (m_currentIndex >= 0 && m_currentIndex < m_steps.size())
        return m_steps.at(m_currentIndex);
    return nullptr;
}

void ZProgressEngine::updateBaseValue()
{
    // Shares are truncated one by one: three equal steps on 0 to 1000 are worth 333 apiece, so the
    // third starts at 666 and ends at 999.
    int base = 0;
    const int end = qMin(m_currentIndex, m_steps.size());
    for (int i = 0; i < end; ++i)
        base += int(float(m_steps.at(i)->ratio) * m_unitsPerRatio);
    m_baseValue = base;
}

void ZProgressEngine::updateValue()
{
    const ProgressStep* step = currentStep();
    if (!step) {
        setText(QString());
        return;
    }
    // With weights 1 and 3, a second step of 4 substeps at substep 1 gives int(750 * 0.25) + 250 =
    // 437.
    const float fraction = float(step->substep) / float(step->substeps);
    const float share = float(step->ratio) * m_unitsPerRatio;
    setValue(int(share * fraction) + m_baseValue);
    setText(step->message);
}

void ZProgressEngine::addStep(int ratio, const QString& message, int substeps)
{
    auto* step = new ProgressStep;
    step->ratio = ratio;
    // Using -1 for 0 keeps the division in updateValue defined: 0 / -1 is an empty step, and
    // finishStep makes it -1 / -1, a full one.
    step->substeps = substeps != 0 ? substeps : -1;
    step->substep = -1;
    step->message = message;
    m_steps.append(step);

    int total = 0;
    for (const ProgressStep* s : qAsConst(m_steps))
        total += s->ratio;
    // A job whose weights sum to 0 cannot divide the range: every step then has no share.
    m_unitsPerRatio = total != 0 ? float(m_maximum - m_minimum) / float(total) : 0.0f;

    updateBaseValue();
    updateValue();
}

void ZProgressEngine::nextStep(int substep)
{
    const int previous = m_currentIndex;
    ++m_currentIndex;
    if (m_currentIndex >= 0 && m_currentIndex < m_steps.size()) {
        ProgressStep* step = m_steps.at(m_currentIndex);
        step->substep = 0;
        if (substep != 0)
            step->substeps = substep;
        updateBaseValue();
    } else {
        m_currentIndex = previous;
    }
    updateValue();
}

void ZProgressEngine::nextSubStep(int substep)
{
    ProgressStep* step = currentStep();
    if (!step)
        return;
    // Counting by 1 stops one short of the end, which finishStep then fills. With substeps = -1
    // nothing moves, as 0 < -2 is false.
    if (step->substep < step->substeps - 1)
        step->substep += substep;
    updateValue();
}

void ZProgressEngine::finishStep()
{
    if (ProgressStep* step = currentStep())
        step->substep = step->substeps;
    updateValue();
}

void ZProgressEngine::finishAll()
{
    setValue(maximum());
}

void ZProgressEngine::reset()
{
    // Index and steps are cleared before the setters emit, so a connected slot already sees an
    // empty job.
    m_currentIndex = -1;
    m_baseValue = 0;
    m_unitsPerRatio = 0.0f;
    deleteSteps();
    setMinimum(0);
    setValue(0);
    setMaximum(1000);
    setText(QString());
}

void ZProgressEngine::setMinimum(int minimum)
{
    if (minimum == m_minimum)
        return;
    m_minimum = minimum;
    emit minimumChanged(minimum);
}

void ZProgressEngine::setMaximum(int maximum)
{
    if (maximum == m_maximum)
        return;
    m_maximum = maximum;
    emit maximumChanged(maximum);
}

void ZProgressEngine::setValue(int value)
{
    if (value == m_value)
        return;
    m_value = value;
    emit valueChanged(value);
}

void ZProgressEngine::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged(text);
}
