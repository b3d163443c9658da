/*
 * Passes the progress slots on to a ZProgressEngine and mirrors the engine's range, value and text
 * signals onto the QProgressBar base; the connections are direct, so the bar is updated in the
 * calling thread before an engine call returns.
 */
#include "widgets/ZuiProgressBar.h"

ZuiProgressBar::ZuiProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    connect(&m_engine, &ZProgressEngine::minimumChanged, this, &QProgressBar::setMinimum, Qt::DirectConnection);
    connect(&m_engine, &ZProgressEngine::maximumChanged, this, &QProgressBar::setMaximum, Qt::DirectConnection);
    connect(&m_engine, &ZProgressEngine::valueChanged, this, &QProgressBar::setValue, Qt::DirectConnection);
    connect(&m_engine, &ZProgressEngine::textChanged, this, &ZuiProgressBar::setText, Qt::DirectConnection);
    QProgressBar::setMinimum(0);
    QProgressBar::setValue(0);
    QProgressBar::setMaximum(1000);
    setText(QString());
}

void ZuiProgressBar::reset()
{
    QProgressBar::reset();
    m_engine.reset();
}

void ZuiProgressBar::addStep(int ratio, const QString& message, int substeps)
{
    m_engine.addStep(ratio, message, substeps);
}

void ZuiProgressBar::nextStep(int substep)
{
    m_engine.nextStep(substep);
}

void ZuiProgressBar::finishStep()
{
    m_engine.finishStep();
}

void ZuiProgressBar::nextSubStep(int substep)
{
    m_engine.nextSubStep(substep);
}

void ZuiProgressBar::aborted()
{
    m_engine.finishAll();
    // Set after finishAll, since a step text emitted while finishing would replace this caption.
    setFormat(tr("Cancelled"));
}

void ZuiProgressBar::finished()
{
    m_engine.finishAll();
}

void ZuiProgressBar::setText(const QString& text)
{
    // QProgressBar replaces %p with the percentage: value 250 of 0 to 1000 with text "Load" reads
    // "25% - Load".
    setFormat(QStringLiteral("%p% - ") + text);
}
