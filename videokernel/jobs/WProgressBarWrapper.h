#pragma once
// Relays the progress of a panorama kernel worker (a progress opened with a text weighing its
// stages, stages announced with their step counts, steps, a close) as increments of a budget of
// units that the video job announced itself.
//
// The opening text weighs the stages either as "Nx" (N stages of equal weight) or as whole
// numbers separated by blanks ("10 100 100 100"). Every step of a stage emits
// trunc(stage weight / stage steps * total) units; the close emits what is left of the total,
// so one open-to-close sequence emits exactly the total.

#include <QObject>
#include <QString>

#include <vector>

class WProgressBarWrapper : public QObject
{
    Q_OBJECT
public:
    explicit WProgressBarWrapper(int total);

    // Connects the kernel object's ProgressOpen, ProgressNextStage, ProgressStep and
    // ProgressClose signals to this relay, and the relay's four signals to the receiver's
    // signals of the same names.
    void connectTo(QObject* kernelObject, QObject* receiver);

public slots:
    void onProgressOpen(QString a, QString b);
    void onProgressNextStage(int a, int b, QString c);
    void onProgressStep();
    void onProgressClose();

signals:
    void startProgress(int);
    void progressMessage(QString);
    void endProgress();
    void progress(int nbSteps);

private:
    int m_total;
    int m_stage = -1;
    float m_stageSteps = 0.0f;
    std::vector<float> m_weights;
    int m_emitted = 0;
};
