#pragma once

#include "app/uCaptureLoader.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vastrel {

// The status bar's view of a running load: what is happening, how far it is, and a button that
// stops it. Hidden while nothing loads.
class TLoadStatus : public QWidget {
    Q_OBJECT

public:
    explicit TLoadStatus(QWidget* parent = nullptr);

    void showStage(TLoadStage stage, qint64 total);
    void showProgress(qint64 done, qint64 total);
    // Hides the view: the load is over.
    void showIdle();

    QString text() const;
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void cancelRequested();

private:
    void showText(qint64 done, qint64 total);

    TLoadStage m_stage = TLoadStage::reading;
    QLabel* m_text;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
};

} // namespace vastrel
