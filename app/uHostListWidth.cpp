/*
 * Watches a splitter's resize events and sets the list's width ahead of the splitter's own layout,
 * until the user moves the handle. The list takes a third of the room gained, up to the width a
 * full dotted address needs in its font and style. The second widget gets the remainder.
 */
#include "app/uHostListWidth.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <algorithm>

namespace vastrel {

THostListWidth::THostListWidth(QSplitter& splitter, const QAbstractScrollArea& list, int listWidth,
                               int otherWidth)
    : QObject(&splitter), m_splitter(splitter), m_list(list), m_listWidth(listWidth),
      m_otherWidth(otherWidth) {
    splitter.installEventFilter(this);
    // The signal comes from moving the handle, not from setSizes(), so the widths set below do not
    // count as the user's choice.
    connect(&splitter, &QSplitter::splitterMoved, this, [this] { m_chosenByUser = true; });
}

int THostListWidth::fittingWidth() const {
    const QStyle& style = *m_list.style();
    // The text, the item's margins, the list's frame and its scroll bar.
    const int text =
        QFontMetrics(m_list.font()).horizontalAdvance(QStringLiteral("255.255.255.255"));
    const int margins = 2 * (style.pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &m_list) + 2);
    return text + margins + 2 * m_list.frameWidth() +
           m_list.verticalScrollBar()->sizeHint().width();
}

int THostListWidth::listWidthFor(int splitterWidth) const {
    // With widths of 100 and 669, a handle of 5 and a splitter of 834, the gain is 60 and the list
    // gets 120, if fittingWidth() allows it.
    const int gained = splitterWidth - m_splitter.handleWidth() - m_listWidth - m_otherWidth;
    if (gained <= 0)
        return m_listWidth;
    // The inner max keeps the upper bound from falling below the lower one, for which std::clamp
    // is undefined.
    return std::clamp(m_listWidth + gained / 3, m_listWidth, std::max(m_listWidth, fittingWidth()));
}

bool THostListWidth::eventFilter(QObject* watched, QEvent* event) {
    // Set before the splitter lays out the new size: widths that fill it exactly are kept.
    if (watched == &m_splitter && event->type() == QEvent::Resize && !m_chosenByUser) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        const int list = listWidthFor(width);
        const int rest = width - m_splitter.handleWidth() - list;
        if (rest > 0)
            m_splitter.setSizes({list, rest});
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vastrel
