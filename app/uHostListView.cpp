/*
 * Gives the rows one common width, that of the widest name, without a size hint for each. The view
 * measures all names when a model is set or reset, and just the changed rows on dataChanged, then
 * leaves the result in the delegate. The delegate's sizeHint() adds the margins, and the view
 * applies one hint to the whole list. Mouse presses that are not a left click on a row stop here.
 */
#include "app/uHostListView.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>

namespace vastrel {

namespace {

// No narrower than the widest of the texts as the font draws them, without shaping each: the
// characters' advances added up.
int widestText(const QFontMetrics& metrics, const QAbstractItemModel& model, int first, int last) {
    // The advances of the 128 ASCII characters are measured once per call, so most Latin names
    // cost additions only; other characters are measured as they come.
    std::array<int, 128> ascii{};
    for (std::size_t c = 0; c < ascii.size(); ++c)
        ascii[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    int widest = 0;
    // An empty model comes with last = -1: the loop does not run and the width is 0.
    for (int row = first; row <= last; ++row) {
        int width = 0;
        for (const QChar c : model.index(row, 0).data().toString())
            width += c.unicode() < ascii.size() ? ascii[c.unicode()] : metrics.horizontalAdvance(c);
        widest = std::max(widest, width);
    }
    return widest;
}

} // namespace

// Rows as wide as the widest name; the editor is the one named EditHost.
class THostNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // In pixels and without margins; the view writes it, sizeHint() reads it.
    int widest = 0;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* const editor = QStyledItemDelegate::createEditor(parent, option, index);
        editor->setObjectName(QStringLiteral("EditHost"));
        return editor;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize natural = QStyledItemDelegate::sizeHint(option, index);
        // What the natural hint has beyond its text is margin: a hint of 60 for a text of 50
        // leaves 10, so a widest name of 80 asks for 90.
        const int margins =
            natural.width() - option.fontMetrics.horizontalAdvance(index.data().toString());
        return {std::max(natural.width(), widest + margins), natural.height()};
    }
};

THostListView::THostListView(QWidget* parent)
    : QListView(parent), m_delegate(new THostNameDelegate(this)) {
    setItemDelegate(m_delegate);
    // Without this the view would ask the delegate for the size of each row.
    setUniformItemSizes(true);
    setSelectionMode(ExtendedSelection);
    setEditTriggers(EditKeyPressed | SelectedClicked);
}

void THostListView::setModel(QAbstractItemModel* model) {
    // Comes first because measureNames() reads the view's model(), which must already be the new
    // one.
    QListView::setModel(model);
    measureNames();
    if (model == nullptr)
        return;
    connect(model, &QAbstractItemModel::modelReset, this, [this] { measureNames(); });
    // A longer name widens every row; a shorter one leaves them until the next reset.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) {
                const int widest =
                    widestText(fontMetrics(), *this->model(), first.row(), last.row());
                if (widest > m_delegate->widest) {
                    m_delegate->widest = widest;
                    // The view keeps the sizes of its last layout until another runs; the delayed
                    // call merges a burst of renames into one.
                    scheduleDelayedItemsLayout();
                }
            });
}

void THostListView::measureNames() {
    m_delegate->widest =
        model() != nullptr ? widestText(fontMetrics(), *model(), 0, model()->rowCount() - 1) : 0;
}

void THostListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !indexAt(event->position().toPoint()).isValid()) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

} // namespace vastrel
