/*
 * Presents a list of frames as a table, one frame per row, working out each cell's text when a
 * view asks for it. setFrames swaps the whole list, while summariesChanged and addressesChanged
 * keep it and only tell the views to ask again, so they are to be called once the new texts are in
 * place.
 */
#include "app/uFrameGridModel.h"

#include "app/uCaptureTexts.h"
#include "app/uShownAddresses.h"
#include "model/uAddress.h"

#include <utility>

namespace vastrel {

namespace {

QString shown(const std::string& text) {
    // Summaries are the dissector's bytes; anything that is not UTF-8 shows as replacement
    // characters.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TFrameGridModel::TFrameGridModel(QObject* parent) : QAbstractTableModel(parent) {}

// The list may change only between the two reset calls. Views drop their selection and indexes on
// a reset.
void TFrameGridModel::setFrames(cFrameRefs frames) {
    beginResetModel();
    m_frames = std::move(frames);
    endResetModel();
}

void TFrameGridModel::clear() {
    setFrames({});
}

// Without the test for empty, the last row would be -1 and the index invalid.
void TFrameGridModel::summariesChanged() {
    if (!m_frames.empty())
        emit dataChanged(index(0, decoding), index(rowCount() - 1, decoding), {Qt::DisplayRole});
}

// Whole rows are announced because the decoding column can show addresses too, and tooltips change
// with them.
void TFrameGridModel::addressesChanged() {
    if (!m_frames.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columns - 1),
                         {Qt::DisplayRole, Qt::ToolTipRole});
}

// Cells have no children, so any valid parent has no rows.
int TFrameGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_frames.size());
}

int TFrameGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns;
}

// checkIndex makes sure the row is within the list before it is used as a position in m_frames.
QVariant TFrameGridModel::data(const QModelIndex& index, int role) const {
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) ||
        !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const cFrame& frame = *m_frames[static_cast<std::size_t>(index.row())];
    const auto address = [this, role](ipv4 original) -> QVariant {
        if (m_addresses == nullptr || !m_addresses->chosen(original))
            return role == Qt::DisplayRole ? shown(addressToText(original)) : QVariant();
        return shown(role == Qt::DisplayRole ? m_addresses->text(original)
                                             : addressToText(original));
    };
    // Past this point a tooltip can only be for an address column, so the other cases need not
    // look at the role.
    if (role == Qt::ToolTipRole && index.column() != source && index.column() != destination)
        return {};
    switch (index.column()) {
    case number:
        return QString::number(frame.number);
    case source:
        return address(frame.srcAddress());
    case destination:
        return address(frame.dstAddress());
    case size:
        return QString::number(frame.payloadSize());
    case decoding: {
        // The summary is reduced first, and the shown addresses are then put into the reduced
        // text.
        const std::string summary = reduceSummary(frame.summary());
        return shown(m_addresses ? m_addresses->shownText(summary) : summary);
    }
    default:
        return QString();
    }
}

QVariant TFrameGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Row headers are left to the base class, which numbers them from 1; these are not frame
    // numbers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case number:
        return tr("Trame");
    case source:
        return tr("Source");
    case destination:
        return tr("Destination");
    case size:
        return tr("Taille");
    case sent:
        return tr("Envoyé (temps)");
    case received:
        return tr("Reçu (temps)");
    case decoding:
        return tr("Décodage");
    default:
        return {};
    }
}

} // namespace vastrel
