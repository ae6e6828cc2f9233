#pragma once

#include <QListView>

namespace vastrel {

class THostNameDelegate;

// The host list: a click on a host selects it, a second click on the selected host or F2
// edits its name in place ("EditHost"): Enter or leaving the editor keeps the name, Escape
// drops it. Ctrl+click, Shift+click and Ctrl+A select several hosts. Only the left button on a
// host counts: other presses would move the selection (or clear it) behind the circle's back.
// Every row is as wide as the widest name, so that none is cut, without measuring each row:
// a hundred thousand hosts lay out at once.
class THostListView : public QListView {
    Q_OBJECT

public:
    explicit THostListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The width the rows are given: that of the widest name.
    void measureNames();

    THostNameDelegate* m_delegate = nullptr;
};

} // namespace vastrel
