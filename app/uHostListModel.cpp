/*
 * Keeps pointers to the hosts that pass the filter, in row order, and a hash from address to row,
 * so that neither direction needs a search. A change of the hosts runs between detach(), which
 * begins a model reset and empties both, and attach(), which refills them together and ends it.
 * Edits are not stored here: setData() passes the new name on by signal, and nameChanged() has the
 * views read the row again.
 */
#include "app/uHostListModel.h"

#include "model/uAddress.h"
#include "model/uHost.h"
#include "model/uHostFilter.h"

namespace vastrel {

THostListModel::THostListModel(QObject* parent) : QAbstractListModel(parent) {}

void THostListModel::detach() {
    // A repeated detach() must not begin a second reset, since attach() ends only one.
    if (m_detached)
        return;
    beginResetModel();
    m_detached = true;
    m_hosts.clear();
    m_rows.clear();
}

void THostListModel::attach(const cHostsList* hosts, const cHostFilter& filter) {
    // Begins the reset when no earlier detach() did, so that endResetModel() has its match either
    // way. A null list leaves the model empty.
    detach();
    if (hosts != nullptr) {
        m_hosts.reserve(hosts->count());
        m_rows.reserve(static_cast<qsizetype>(hosts->count()));
        for (std::size_t index = 0; index < hosts->count(); ++index) {
            const cHost* const host = hosts->get(index);
            if (!filter.matches(host->address(), host->name()))
                continue;
            // The size before the push is the row: if the filter keeps the first and third hosts,
            // they get rows 0 and 1.
            m_rows.insert(host->address(), static_cast<int>(m_hosts.size()));
            m_hosts.push_back(host);
        }
    }
    m_detached = false;
    endResetModel();
}

void THostListModel::nameChanged(ipv4 address) {
    const QModelIndex row = indexOf(address);
    if (row.isValid())
        emit dataChanged(row, row, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
}

const cHost* THostListModel::hostOf(const QModelIndex& index) const {
    // Also refuses another model's index or a row past the end, which keeps the access below in
    // range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return nullptr;
    return m_hosts[static_cast<std::size_t>(index.row())];
}

QModelIndex THostListModel::indexOf(ipv4 address) const {
    const auto row = m_rows.constFind(address);
    return row != m_rows.constEnd() ? index(*row) : QModelIndex();
}

int THostListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_hosts.size());
}

QVariant THostListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    const cHost* const host = hostOf(index);
    if (host == nullptr)
        return {};
    // A host shown under another name than its address (a pseudonym, a name the user gave)
    // tells its address in its tooltip.
    if (role == Qt::ToolTipRole) {
        const std::string address = addressToText(host->address());
        return host->name() == address ? QVariant() : QString::fromStdString(address);
    }
    return QString::fromUtf8(host->name().data(), static_cast<qsizetype>(host->name().size()));
}

bool THostListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const cHost* const host = hostOf(index);
    if (host == nullptr || role != Qt::EditRole)
        return false;
    // No dataChanged is emitted here: the row is read again when nameChanged() is called.
    emit renameRequested(host->address(), value.toString().toUtf8());
    return true;
}

Qt::ItemFlags THostListModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags flags = QAbstractListModel::flags(index);
    return index.isValid() ? flags | Qt::ItemIsEditable : flags;
}

} // namespace vastrel
