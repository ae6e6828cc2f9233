#pragma once

#include <QAbstractItemModel>
#include <cstdint>
#include <vector>

namespace vastrel {

class cConnexion;
class cConnexionsList;
class cSession;
class cShownAddresses;

// The capture tree as a model: connexions at the top, under each the sessions that hold the
// connexion's own address pair, under each session its frames. Texts are made when the view
// asks for them, so a capture of a million frames costs no node objects; the sessions shown
// under a connexion are listed the first time that connexion's children are asked for.
// Refers to the connexions without owning them: whoever changes or frees them detaches the model
// first.
class TCaptureTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum class NodeKind { none, connexion, session, frame };

    explicit TCaptureTreeModel(QObject* parent = nullptr);

    // Shows these connexions, none for an empty tree; every index given out before is dropped.
    void setConnexions(const cConnexionsList* connexions);
    // The same in two steps around a change of the connexions: detach() lets go of them
    // before they change or go (the reset begins), attach() shows the new ones (it ends).
    void detach();
    void attach(const cConnexionsList* connexions);
    // Texts show pseudonymised addresses as these say, and a connexion's tooltip its original
    // addresses; they must outlive the model.
    void setShownAddresses(const cShownAddresses* addresses) { m_addresses = addresses; }

    // Decided by the node's level, never by its text.
    NodeKind kindOf(const QModelIndex& index) const;
    // The connexion of a connexion node, or of a session node's parent; none for other nodes.
    const cConnexion* connexionOf(const QModelIndex& index) const;
    // The session of a session node; none for other nodes.
    const cSession* sessionOf(const QModelIndex& index) const;
    // The node of that connexion; invalid when the tree does not show it.
    QModelIndex indexOf(const cConnexion* connexion) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct cConnexionNode {
        const cConnexion* connexion = nullptr;
        // Its shown sessions, once listed: m_sessionNodes[firstSession, firstSession + count).
        std::uint32_t firstSession = 0;
        std::uint32_t sessionCount = 0;
        bool listed = false;
    };
    struct cSessionNode {
        const cSession* session = nullptr;
        std::uint32_t connexionRow = 0;
        std::uint32_t row = 0;
    };

    // An index's internal id: the kind in the low bits, above them the connexion row for a
    // session (its parent) and the session node for a frame (its parent). Connexion and
    // session node numbers stay valid until the next reset: both tables only grow until then.
    static quintptr idOf(NodeKind kind, std::size_t parentNumber);
    static NodeKind kindOfId(quintptr id);
    static std::size_t parentNumberOfId(quintptr id);

    const cConnexionNode* connexionNode(std::size_t row) const;
    // The session node behind a session index; none for an index from before the last reset.
    const cSessionNode* sessionNode(const QModelIndex& index) const;
    const cConnexionNode& listSessions(std::size_t connexionRow) const;
    // A connexion's text with its original addresses, where they are shown under pseudonyms.
    QVariant originalText(const QModelIndex& index) const;

    const cShownAddresses* m_addresses = nullptr;

    // Session lists are filled lazily, connexion by connexion, from the view's const queries.
    mutable std::vector<cConnexionNode> m_connexions;
    mutable std::vector<cSessionNode> m_sessionNodes;
};

} // namespace vastrel
