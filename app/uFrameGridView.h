#pragma once

#include <QTableView>

namespace vastrel {

// The frame grid: a row per frame, as many as its height shows, and its own scroll bar. The
// keys and the wheel move through the frames: the arrows one, PageUp and PageDown a screenful,
// Home and End to the first and the last. Delete, while rows are selected, asks for them to be
// deleted (deleteRequested) in place of the window's own Delete.
class TFrameGridView : public QTableView {
    Q_OBJECT

public:
    explicit TFrameGridView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

signals:
    void deleteRequested();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

private:
    // Columns as wide as their contents can be: seven-digit frame numbers, 15-character
    // addresses; the last one takes what is left.
    void sizeColumns();
};

} // namespace vastrel
