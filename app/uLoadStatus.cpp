/*
 * Shows a load as a line of text, a bar and a cancel button. showStage() stores the stage, resets
 * the progress and makes the widget visible; showProgress() then moves the bar and words the text
 * for the stored stage, so a new stage has to be announced before its progress. The button only
 * emits cancelRequested(), and the widget stays visible until showIdle().
 */
#include "app/uLoadStatus.h"

#include "app/uTranslations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace vastrel {

namespace {

// The bar's range: fine enough for a smooth bar, small enough for any total.
constexpr int barSteps = 1000;

// Decimal megabytes with one digit after the separator: 2500000 bytes show as 2.5, written the way
// textLocale() does.
QString megabytes(qint64 bytes) {
    return textLocale().toString(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" Mo");
}

QString count(qint64 value) {
    return textLocale().toString(value);
}

} // namespace

TLoadStatus::TLoadStatus(QWidget* parent)
    : QWidget(parent), m_text(new QLabel(this)), m_bar(new QProgressBar(this)),
      m_cancel(new QPushButton(QStringLiteral("Annuler"), this)) {
    m_text->setObjectName(QStringLiteral("LoadStageLabel"));
    m_bar->setObjectName(QStringLiteral("LoadProgressBar"));
    m_cancel->setObjectName(QStringLiteral("CancelLoadButton"));
    m_cancel->setToolTip(QStringLiteral("Arrêter le chargement (Échap)"));
    // Keys stay with the views: Escape stops the load wherever the focus is.
    m_cancel->setFocusPolicy(Qt::NoFocus);
    m_bar->setRange(0, barSteps);
    m_bar->setTextVisible(false);
    m_bar->setMaximumWidth(160);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &TLoadStatus::cancelRequested);
    hide();
}

void TLoadStatus::showStage(TLoadStage stage, qint64 total) {
    // Stored before showProgress(), which picks its wording from it.
    m_stage = stage;
    showProgress(0, total);
    show();
}

void TLoadStatus::showProgress(qint64 done, qint64 total) {
    // Scaled as a double before the cast, so byte totals beyond an int still fit the bar:
    // 3000000000 of 4000000000 gives step 750. A total of 0 leaves the bar at its start instead of
    // dividing by zero.
    m_bar->setValue(total > 0 ? static_cast<int>(static_cast<double>(done) /
                                                 static_cast<double>(total) * barSteps)
                              : 0);
    showText(done, total);
}

void TLoadStatus::showIdle() {
    // The stage and the text are kept, so text() still returns the last line shown.
    hide();
}

QString TLoadStatus::text() const {
    return m_text->text();
}

void TLoadStatus::showText(qint64 done, qint64 total) {
    switch (m_stage) {
    // The unit of the two numbers depends on the stage: bytes while reading, frames in the other
    // two.
    case TLoadStage::reading:
        m_text->setText(QStringLiteral("Lecture de la capture : %1 sur %2")
                            .arg(megabytes(done), megabytes(total)));
        break;
    case TLoadStage::indexing:
        m_text->setText(
            QStringLiteral("Indexation : %1 trames sur %2").arg(count(done), count(total)));
        break;
    case TLoadStage::summarising:
        m_text->setText(QStringLiteral("Résumés du dissecteur : %1 trames sur %2")
                            .arg(count(done), count(total)));
        break;
    }
}

} // namespace vastrel
