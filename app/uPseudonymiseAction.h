#pragma once

#include "app/uDialogs.h"
#include "app/uShownAddresses.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QAction;

namespace vastrel {

class TCaptureDocument;

// The window's "Pseudonymiser..." commands. The key is asked for the first time only and kept
// in memory for as long as the window lives, never written to the settings: every capture
// pseudonymised in one window gets the same pseudonyms, as with one key file on the command
// line. The user chooses a key file, or has one made (32 random bytes, mode 0600) in a folder
// of their choice, through the command line's own code.
class TPseudonymiseAction : public QObject {
    Q_OBJECT

public:
    // The dialogs are the window's, which outlives this.
    TPseudonymiseAction(TCaptureDocument& document, const TDialogs& dialogs,
                        QObject* parent = nullptr);

    // Shows the hosts under their pseudonyms, as one step of the document's history; the key
    // is asked for first when there is none yet, the dialogs starting in `folder`. False when
    // there is no key: the user cancelled, or the key file could not be used (and that was
    // told, with the reason).
    bool pseudonymise(cPseudonymChoice choice, const QString& folder);
    // Makes the menu's commands work: `selected` on the hosts `hosts` gives, enabled with
    // `deleting` (the command that acts on the same hosts), `all` on every host, enabled with a
    // capture; the dialogs start in the folder `folder` gives. What a command throws is told.
    void attach(QAction* selected, QAction* all, const QAction* deleting,
                std::function<std::vector<ipv4>()> hosts, std::function<QString()> folder);
    bool hasKey() const { return m_key.has_value(); }

private:
    bool askKey(const QString& folder);
    // A path in the folder where no file stands yet, for a new key.
    static QString newKeyPath(const QString& folder);

    TCaptureDocument& m_document;
    const TDialogs& m_dialogs;
    std::optional<cPseudonymKey> m_key;
};

} // namespace vastrel
