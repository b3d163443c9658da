#pragma once
// Turns a job of weighted steps, each optionally cut into sub-steps, into one integer value on a
// range (0 to 1000 unless changed) and a caption. Fractions are single precision and every
// conversion to int truncates, so the values are the same on every machine.

#include <QList>
#include <QObject>
#include <QString>

class ZProgressEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum NOTIFY minimumChanged)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum NOTIFY maximumChanged)
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    struct ProgressStep
    {
        int ratio = 0;
        int substeps = -1; // -1: none declared
        int substep = -1;  // -1 until the step is entered
        QString message;
    };

    explicit ZProgressEngine(QObject* parent = nullptr);
    ~ZProgressEngine() override;

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    int value() const { return m_value; }
    QString text() const { return m_text; }

    int stepCount() const { return m_steps.size(); }
    int currentIndex() const { return m_currentIndex; }
    float unitsPerRatio() const { return m_unitsPerRatio; }
    int baseValue() const { return m_baseValue; }

public slots:
    void addStep(int ratio, const QString& message = QString(), int substeps = 0);
    void nextStep(int substep = 0);
    void nextSubStep(int substep = 1);
    void finishStep();
    void finishAll();
    void reset();

    void setMinimum(int minimum);
    void setMaximum(int maximum);
    void setValue(int value);
    void setText(const QString& text);

signals:
    void minimumChanged(int minimum);
    void maximumChanged(int maximum);
    void valueChanged(int value);
    void textChanged(const QString& text);

private:
    ProgressStep* currentStep() const;
    void updateBaseValue();
    void updateValue();
    void deleteSteps();

    int m_minimum = 0;
    int m_maximum = 1000;
    int m_value = 0;
    QString m_text;
    QList<ProgressStep*> m_steps;
    int m_currentIndex = -1;
    float m_unitsPerRatio = 0.0f;
    int m_baseValue = 0;
};
