#include "app/uCaptureCounts.h"

#include "app/uTranslations.h"
#include "capture/uCapture.h"

#include <QPainter>

namespace vastrel {

QString counted(qsizetype count, const QString& singular, const QString& plural) {
    return textLocale().toString(count) + QLatin1Char(' ') + (count < 2 ? singular : plural);
}

QString captureCounts(const cCapture& capture, const QString& saveReport) {
    const QString separator = QStringLiteral(" · ");
    QString text = counted(static_cast<qsizetype>(capture.frames().count()),
                           TElidedLabel::tr("trame"), TElidedLabel::tr("trames")) +
                   separator +
                   counted(static_cast<qsizetype>(capture.hosts().count()),
                           TElidedLabel::tr("hôte"), TElidedLabel::tr("hôtes")) +
                   separator +
                   counted(static_cast<qsizetype>(capture.connexions().count()),
                           TElidedLabel::tr("paire d'hôtes"), TElidedLabel::tr("paires d'hôtes"));
    if (!saveReport.isEmpty())
        text += separator + saveReport;
    return text;
}

QSize TElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, int(Qt::AlignVCenter | Qt::AlignLeft),
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

} // namespace vastrel
