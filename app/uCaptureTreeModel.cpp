/*
 * Turns a list of connexions into a three-level tree whose indexes carry numbers instead of
 * pointers to nodes. index() packs a node's kind and its parent's number into the internal id, and
 * the other queries unpack it to find their way through two tables, one of connexions and one of
 * shown sessions. attach() fills the first; listSessions() adds to the second when index() or
 * rowCount() first needs a connexion's children. Only detach() empties them, so detach() and
 * attach() must be called in pairs, in that order.
 */
#include "app/uCaptureTreeModel.h"

#include "app/uCaptureTexts.h"
#include "app/uShownAddresses.h"
#include "model/uConnexions.h"

namespace vastrel {

namespace {

// Two bits hold the values 0 to 3, just enough for the four kinds; a fifth would spill into the
// parent's number.
constexpr unsigned kindBits = 2;

QString shown(const std::string& text) {
    // Summaries are the dissector's bytes; anything that is not UTF-8 shows as replacement
    // characters.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TCaptureTreeModel::TCaptureTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void TCaptureTreeModel::setConnexions(const cConnexionsList* connexions) {
    detach();
    attach(connexions);
}

void TCaptureTreeModel::detach() {
    // The reset has to begin before the tables are emptied, so that views are told while their
    // indexes still resolve. It stays open until attach() ends it.
    beginResetModel();
    m_connexions.clear();
    m_sessionNodes.clear();
}

void TCaptureTreeModel::attach(const cConnexionsList* connexions) {
    // With null the tables stay empty, but the reset still has to end.
    if (connexions != nullptr) {
        m_connexions.reserve(connexions->count());
        for (std::size_t i = 0; i < connexions->count(); ++i)
            m_connexions.push_back({connexions->get(i)});
    }
    endResetModel();
}

quintptr TCaptureTreeModel::idOf(NodeKind kind, std::size_t parentNumber) {
    // A session under connexion row 5 gets (5 << 2) | 2 = 22; taken apart, 22 & 3 gives kind 2, a
    // session, and 22 >> 2 gives row 5 again.
    return (static_cast<quintptr>(parentNumber) << kindBits) | static_cast<quintptr>(kind);
}

TCaptureTreeModel::NodeKind TCaptureTreeModel::kindOfId(quintptr id) {
    return static_cast<NodeKind>(id & ((quintptr{1} << kindBits) - 1));
}

std::size_t TCaptureTreeModel::parentNumberOfId(quintptr id) {
    return static_cast<std::size_t>(id >> kindBits);
}

TCaptureTreeModel::NodeKind TCaptureTreeModel::kindOf(const QModelIndex& index) const {
    // The root is an invalid index and so counts as none, as does an index of another model, whose
    // internal id would mean nothing here.
    if (!index.isValid() || index.model() != this)
        return NodeKind::none;
    return kindOfId(index.internalId());
}

const cConnexion* TCaptureTreeModel::connexionOf(const QModelIndex& index) const {
    switch (kindOf(index)) {
    case NodeKind::connexion: {
        const cConnexionNode* node = connexionNode(static_cast<std::size_t>(index.row()));
        return node != nullptr ? node->connexion : nullptr;
    }
    case NodeKind::session: {
        const cSessionNode* session = sessionNode(index);
        return session != nullptr ? m_connexions[session->connexionRow].connexion : nullptr;
    }
    case NodeKind::none:
    case NodeKind::frame:
        break;
    }
    return nullptr;
}

const cSession* TCaptureTreeModel::sessionOf(const QModelIndex& index) const {
    if (kindOf(index) != NodeKind::session)
        return nullptr;
    const cSessionNode* session = sessionNode(index);
    return session != nullptr ? session->session : nullptr;
}

QModelIndex TCaptureTreeModel::indexOf(const cConnexion* connexion) const {
    if (connexion == nullptr)
        return {};
    for (std::size_t row = 0; row < m_connexions.size(); ++row)
        if (m_connexions[row].connexion == connexion)
            return index(static_cast<int>(row), 0);
    return {};
}

const TCaptureTreeModel::cConnexionNode* TCaptureTreeModel::connexionNode(std::size_t row) const {
    // A row of -1 cast to std::size_t becomes huge and fails this check too, so callers need not
    // test the sign.
    return row < m_connexions.size() ? &m_connexions[row] : nullptr;
}

const TCaptureTreeModel::cConnexionNode&
TCaptureTreeModel::listSessions(std::size_t connexionRow) const {
    cConnexionNode& node = m_connexions[connexionRow];
    if (!node.listed) {
        // Set even if no session turns out to be shown, so that the connexion is not scanned again
        // on each query.
        node.listed = true;
        // One pass appends them all, so a connexion's shown sessions lie side by side and a start
        // and a count describe them.
        node.firstSession = static_cast<std::uint32_t>(m_sessionNodes.size());
        const cSessionsList& sessions = node.connexion->sessions;
        std::uint32_t row = 0;
        for (std::size_t i = 0; i < sessions.count(); ++i) {
            const cSession* session = sessions.get(i);
            // Rows count shown sessions only: if the first and third of three match, they get rows
            // 0 and 1.
            if (isShownSession(*node.connexion, *session))
                m_sessionNodes.push_back(
                    {session, static_cast<std::uint32_t>(connexionRow), row++});
        }
        node.sessionCount = row;
    }
    return node;
}

const TCaptureTreeModel::cSessionNode*
TCaptureTreeModel::sessionNode(const QModelIndex& index) const {
    const cConnexionNode* parent = connexionNode(parentNumberOfId(index.internalId()));
    // A session index is made only after its connexion was listed, so an unlisted parent means the
    // index predates a reset.
    if (parent == nullptr || !parent->listed || index.row() < 0 ||
        static_cast<std::uint32_t>(index.row()) >= parent->sessionCount)
        return nullptr;
    return &m_sessionNodes[parent->firstSession + static_cast<std::size_t>(index.row())];
}

QModelIndex TCaptureTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0)
        return {};
    switch (kindOf(parent)) {
    case NodeKind::none:
        // Kind none also covers another model's index; only the invalid one is the root.
        if (parent.isValid() || static_cast<std::size_t>(row) >= m_connexions.size())
            return {};
        return createIndex(row, 0, idOf(NodeKind::connexion, 0));
    case NodeKind::connexion: {
        if (connexionNode(static_cast<std::size_t>(parent.row())) == nullptr)
            return {};
        const cConnexionNode& node = listSessions(static_cast<std::size_t>(parent.row()));
        if (static_cast<std::uint32_t>(row) >= node.sessionCount)
            return {};
        return createIndex(row, 0, idOf(NodeKind::session, static_cast<std::size_t>(parent.row())));
    }
    case NodeKind::session: {
        const cSessionNode* session = sessionNode(parent);
        if (session == nullptr || static_cast<std::size_t>(row) >= session->session->count())
            return {};
        // The id keeps the position in m_sessionNodes, not the address, since listing another
        // connexion may reallocate the table.
        return createIndex(row, 0, idOf(NodeKind::frame, session - m_sessionNodes.data()));
    }
    case NodeKind::frame:
        break;
    }
    return {};
}

QModelIndex TCaptureTreeModel::parent(const QModelIndex& child) const {
    switch (kindOf(child)) {
    case NodeKind::session: {
        const std::size_t connexionRow = parentNumberOfId(child.internalId());
        if (connexionNode(connexionRow) == nullptr)
            return {};
        // The id must equal the one index() gives a connexion, or the two indexes would not
        // compare equal.
        return createIndex(static_cast<int>(connexionRow), 0, idOf(NodeKind::connexion, 0));
    }
    case NodeKind::frame: {
        const std::size_t number = parentNumberOfId(child.internalId());
        if (number >= m_sessionNodes.size())
            return {};
        const cSessionNode& session = m_sessionNodes[number];
        return createIndex(static_cast<int>(session.row), 0,
                           idOf(NodeKind::session, session.connexionRow));
    }
    case NodeKind::none:
    case NodeKind::connexion:
        break;
    }
    return {};
}

int TCaptureTreeModel::rowCount(const QModelIndex& parent) const {
    // Children hang from column 0 only; the root's column is -1 and passes.
    if (parent.column() > 0)
        return 0;
    switch (kindOf(parent)) {
    case NodeKind::none:
        return parent.isValid() ? 0 : static_cast<int>(m_connexions.size());
    case NodeKind::connexion:
        if (connexionNode(static_cast<std::size_t>(parent.row())) == nullptr)
            return 0;
        // Qt's default hasChildren() asks here too, so a view may cause the listing before the
        // node is opened.
        return static_cast<int>(listSessions(static_cast<std::size_t>(parent.row())).sessionCount);
    case NodeKind::session: {
        const cSessionNode* session = sessionNode(parent);
        return session == nullptr ? 0 : static_cast<int>(session->session->count());
    }
    case NodeKind::frame:
        break;
    }
    return 0;
}

int TCaptureTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TCaptureTreeModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::ToolTipRole)
        return originalText(index);
    if (role != Qt::DisplayRole)
        return {};
    const auto display = [this](const std::string& text) {
        return shown(m_addresses ? m_addresses->shownText(text) : text);
    };
    switch (kindOf(index)) {
    case NodeKind::connexion: {
        const cConnexionNode* node = connexionNode(static_cast<std::size_t>(index.row()));
        return node == nullptr ? QVariant() : display(connexionText(*node->connexion));
    }
    case NodeKind::session: {
        const cSessionNode* session = sessionNode(index);
        return session == nullptr ? QVariant() : display(sessionText(*session->session));
    }
    case NodeKind::frame: {
        // The frame's id names only its session; its row then picks the frame from that session's
        // list.
        const cSessionNode* session = sessionNode(parent(index));
        if (session == nullptr ||
            static_cast<std::size_t>(index.row()) >= session->session->count())
            return {};
        return display(frameText(*session->session->get(static_cast<std::size_t>(index.row()))));
    }
    case NodeKind::none:
        break;
    }
    return {};
}

QVariant TCaptureTreeModel::originalText(const QModelIndex& index) const {
    if (m_addresses == nullptr || !m_addresses->any() || kindOf(index) != NodeKind::connexion)
        return {};
    const cConnexionNode* node = connexionNode(static_cast<std::size_t>(index.row()));
    if (node == nullptr)
        return {};
    const std::string text = connexionText(*node->connexion);
    // No tooltip when the shown text is already the original, as it would only repeat it.
    return m_addresses->shownText(text) == text ? QVariant() : shown(text);
}

} // namespace vastrel
