#pragma once
// The dialog the general page's "Check" button opens: what the start-up learned about the
// graphics card (its OpenGL report, and the features the GPU pipeline misses), in two read-only
// tabs. It computes nothing and changes no setting.

#include <QDialog>

class QDialogButtonBox;
class QTabWidget;
class QTextEdit;

class UIGpuSettings : public QDialog
{
    Q_OBJECT
public:
    explicit UIGpuSettings(QWidget* parent = nullptr);

    QTabWidget* tabWidget = nullptr;
    QTextEdit* textEditProperties = nullptr;
    QTextEdit* textEditFeatures = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};
