/*
 * Builds the texts that count what a capture holds and what a save wrote, and draws the label that
 * cuts a line to its width. Both captureCounts and saveReportText join pieces made by counted, and
 * take the breakdown by kind from byKind. The free functions have no tr of their own, so they look
 * their texts up in TElidedLabel's translation context.
 */
#include "app/uCaptureCounts.h"

#include "app/uTranslations.h"
#include "capture/uCapture.h"

#include <QPainter>

namespace vastrel {

QString counted(qsizetype count, const QString& singular, const QString& plural) {
    // The threshold is fixed here, whatever the language of the nouns passed in.
    return textLocale().toString(count) + QLatin1Char(' ') + (count < 2 ? singular : plural);
}

namespace {

// "(ARP 2, IPv6 0, ...)": every kind, as the save report names them.
QString byKind(const cLeftOut& leftOut) {
    // Numbers become text before arg sees them, since a plain %1 given an integer ignores the
    // locale's digit grouping.
    const auto number = [](std::size_t value) {
        return textLocale().toString(static_cast<qulonglong>(value));
    };
    return TElidedLabel::tr("(ARP %1, IPv6 %2, VLAN %3, diffusion/multidiffusion %4, autres %5)")
        .arg(number(leftOut.arp), number(leftOut.ipv6), number(leftOut.vlan),
             number(leftOut.broadcastOrMulticast), number(leftOut.other));
}

} // namespace

QString saveReportText(std::size_t framesSaved, const cLeftOut& leftOut) {
    const auto count = static_cast<qsizetype>(leftOut.total());
    // Both counts are written even at zero: 5 frames saved with nothing left out still gives a 0
    // and a breakdown of zeros.
    return counted(static_cast<qsizetype>(framesSaved), TElidedLabel::tr("trame enregistrée"),
                   TElidedLabel::tr("trames enregistrées")) +
           QStringLiteral(" ; ") +
           counted(count, TElidedLabel::tr("enregistrement non analysé laissé de côté"),
                   TElidedLabel::tr("enregistrements non analysés laissés de côté")) +
           QLatin1Char(' ') + byKind(leftOut);
}

QString captureCounts(const cCapture& capture, const QString& saveReport, bool detailed) {
    const QString separator = QStringLiteral(" · ");
    QString text = counted(static_cast<qsizetype>(capture.frames().count()),
                           TElidedLabel::tr("trame"), TElidedLabel::tr("trames")) +
                   separator +
                   counted(static_cast<qsizetype>(capture.hosts().count()),
                           TElidedLabel::tr("hôte"), TElidedLabel::tr("hôtes")) +
                   separator +
                   counted(static_cast<qsizetype>(capture.connexions().count()),
                           TElidedLabel::tr("paire d'hôtes"), TElidedLabel::tr("paires d'hôtes"));
    // A save report replaces the count of unanalysed records, and goes in whole whatever detailed
    // says.
    if (!saveReport.isEmpty()) {
        text += separator + saveReport;
    } else if (const cLeftOut& leftOut = capture.leftOut(); leftOut.total() > 0) {
        // Told before a save, which leaves them out.
        const auto count = static_cast<qsizetype>(leftOut.total());
        text += separator;
        if (detailed)
            text += counted(count,
                            TElidedLabel::tr("enregistrement non analysé, qui ne sera pas "
                                             "enregistré"),
                            TElidedLabel::tr("enregistrements non analysés, qui ne seront pas "
                                             "enregistrés")) +
                    QLatin1Char(' ') + byKind(leftOut);
        else
            text +=
                counted(count, TElidedLabel::tr("non analysé"), TElidedLabel::tr("non analysés"));
    }
    return text;
}

QSize TElidedLabel::minimumSizeHint() const {
    // Zero width lets a layout shrink the label below its text; the height stays QLabel's.
    return {0, QLabel::minimumSizeHint().height()};
}

// Replaces QLabel's painting, so its alignment and rich text have no effect here. Only the drawn
// copy is cut: text() stays whole, and a wider label shows more.
void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, int(Qt::AlignVCenter | Qt::AlignLeft),
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

} // namespace vastrel
