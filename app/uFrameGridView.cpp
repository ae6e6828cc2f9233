#include "app/uFrameGridView.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

namespace vastrel {

namespace {

// The height of a row, and the font that fits it.
constexpr int rowPixels = 15;
constexpr int fontPixels = 12;

} // namespace

TFrameGridView::TFrameGridView(QWidget* parent) : QTableView(parent) {
    QFont cellFont(QStringLiteral("Arial"));
    cellFont.setPixelSize(fontPixels);
    setFont(cellFont);
    QFont titleFont = cellFont;
    titleFont.setFixedPitch(true);
    horizontalHeader()->setFont(titleFont);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // The style's minimum would make the rows taller than the font needs.
    verticalHeader()->setMinimumSectionSize(rowPixels);
    verticalHeader()->setDefaultSectionSize(rowPixels);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ContiguousSelection);
    setEditTriggers(NoEditTriggers);
    // One stop of the window's Tab order; the arrows move within it.
    setTabKeyNavigation(false);
    setWordWrap(false);
    // One frame per step of the bar, the wheel or the arrows.
    setVerticalScrollMode(ScrollPerItem);
    verticalScrollBar()->setObjectName(QStringLiteral("ScrollStrCircle"));
}

void TFrameGridView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    sizeColumns();
}

namespace {

bool isPlainDelete(const QKeyEvent& key) {
    return key.key() == Qt::Key_Delete && (key.modifiers() & ~Qt::KeypadModifier) == 0;
}

} // namespace

bool TFrameGridView::event(QEvent* event) {
    // Taken from the window's shortcut while there are rows to delete.
    if (event->type() == QEvent::ShortcutOverride &&
        isPlainDelete(*static_cast<QKeyEvent*>(event)) && selectionModel() != nullptr &&
        selectionModel()->hasSelection()) {
        event->accept();
        return true;
    }
    return QTableView::event(event);
}

void TFrameGridView::keyPressEvent(QKeyEvent* event) {
    if (isPlainDelete(*event) && selectionModel() != nullptr && selectionModel()->hasSelection()) {
        emit deleteRequested();
        return;
    }
    QTableView::keyPressEvent(event);
}

QModelIndex TFrameGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    // A table's Home and End stay in the row; here they go to the first and the last frame.
    if (model() != nullptr && (cursorAction == MoveHome || cursorAction == MoveEnd)) {
        const int rows = model()->rowCount(rootIndex());
        if (rows == 0)
            return {};
        const int column = std::max(currentIndex().column(), 0);
        return model()->index(cursorAction == MoveHome ? 0 : rows - 1, column, rootIndex());
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

void TFrameGridView::sizeColumns() {
    if (model() == nullptr)
        return;
    const QFontMetrics cells(font());
    const QFontMetrics titles(horizontalHeader()->font());
    // What the widest cell of each column can hold; the two time columns stay empty.
    const QString widest[] = {QStringLiteral("9999999"),
                              QStringLiteral("255.255.255.255"),
                              QStringLiteral("255.255.255.255"),
                              QStringLiteral("-99999"),
                              QString(),
                              QString()};
    // The cell's and the title's margins.
    constexpr int margin = 12;
    for (int column = 0; column < int(std::size(widest)); ++column) {
        const QString title = model()->headerData(column, Qt::Horizontal).toString();
        setColumnWidth(column, std::max(cells.horizontalAdvance(widest[column]),
                                        titles.horizontalAdvance(title)) +
                                   margin);
    }
}

} // namespace vastrel
