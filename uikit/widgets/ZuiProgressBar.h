#pragma once
// A progress bar that shows a ZProgressEngine: range 0 to 1000, caption "<percent>% - <step>",
// or "Cancelled" after an abort. Workers reach it only through their own queued signals.

#include "widgets/ZProgressEngine.h"

#include <QProgressBar>

class ZuiProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit ZuiProgressBar(QWidget* parent = nullptr);

    ZProgressEngine& engine() { return m_engine; }

public slots:
    void reset();
    void addStep(int ratio, const QString& message = QString(), int substeps = 0);
    void nextStep(int substep = 0);
    void finishStep();
    void nextSubStep(int substep = 1);
    void aborted();
    void finished();

private slots:
    void setText(const QString& text);

private:
    ZProgressEngine m_engine;
};
