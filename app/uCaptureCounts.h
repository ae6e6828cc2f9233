#pragma once

#include <QLabel>
#include <QString>

namespace vastrel {

class cCapture;
struct cLeftOut;

// "1 trame", "2 trames": French counts zero and one in the singular, and writes its numbers
// the French way.
QString counted(qsizetype count, const QString& singular, const QString& plural);

// "<frames> · <hosts> · <host pairs>", then the records that were not analysed and will not be
// saved (when there are any), or the report of the last save when there is one. The short form
// counts the records not analysed; the long one (the tooltip's) gives them by kind.
QString captureCounts(const cCapture& capture, const QString& saveReport = QString(),
                      bool detailed = true);

// What a save wrote and left out, by kind.
QString saveReportText(std::size_t framesSaved, const cLeftOut& leftOut);

// A line of text that gives way to its neighbours in the status bar: cut with an ellipsis when
// there is not room for all of it, and whole in its tooltip.
class TElidedLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vastrel
