#pragma once

#include <QObject>

class QAbstractScrollArea;
class QSplitter;

namespace vastrel {

// Widens the host list beside the circle as the window grows past its default size: a third
// of the room gained goes to the list until a dotted address of any length fits its rows, the
// rest to the circle. At the default size and below, the list keeps its default width. Once the
// user drags the splitter's handle, the widths are the user's.
class THostListWidth : public QObject {
    Q_OBJECT

public:
    // The splitter's first widget holds the list; its sizes at the default size are given.
    THostListWidth(QSplitter& splitter, const QAbstractScrollArea& list, int listWidth,
                   int otherWidth);

    // The list's width for the splitter that wide.
    int listWidthFor(int splitterWidth) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the list needs for "255.255.255.255" with its scroll bar.
    int fittingWidth() const;

    QSplitter& m_splitter;
    const QAbstractScrollArea& m_list;
    const int m_listWidth;
    const int m_otherWidth;
    bool m_chosenByUser = false;
};

} // namespace vastrel
