/*
 * Carries the pseudonymise commands from menu to document. A triggered action works out its choice
 * of hosts and its start folder at that moment, and pseudonymise() refuses an unusable request,
 * obtains a key if none is held, puts the choice in order and hands both to the document. The key
 * is the only state kept between commands: askKey() sets it once, after a key file has been read.
 */
#include "app/uPseudonymiseAction.h"

#include "app/uCaptureDocument.h"
#include "app/uFileNames.h"
#include "capture/uPseudonymFiles.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace vastrel {

TPseudonymiseAction::TPseudonymiseAction(TCaptureDocument& document, const TDialogs& dialogs,
                                         QObject* parent)
    : QObject(parent), m_document(document), m_dialogs(dialogs) {}

bool TPseudonymiseAction::pseudonymise(cPseudonymChoice choice, const QString& folder) {
    // Tested before the key, so that a command with nothing to do opens no dialog.
    if (m_document.capture() == nullptr || choice.empty())
        return false;
    if (!m_key && !askKey(folder))
        return false;
    std::sort(choice.addresses.begin(), choice.addresses.end());
    choice.addresses.erase(std::unique(choice.addresses.begin(), choice.addresses.end()),
                           choice.addresses.end());
    m_document.pseudonymise(choice, *m_key);
    return true;
}

void TPseudonymiseAction::attach(QAction* selected, QAction* all, const QAction* deleting,
                                 std::function<std::vector<ipv4>()> hosts,
                                 std::function<QString()> folder) {
    // The functions are held by copy, since they run long after attach() has returned. Both are
    // called inside the try, so what they throw is told too and does not leave a Qt slot.
    const auto run = [this, folder](const std::function<cPseudonymChoice()>& choice) {
        try {
            pseudonymise(choice(), folder());
        } catch (const std::exception& failure) {
            m_dialogs.error(QString::fromStdString(failure.what()));
        }
    };
    connect(selected, &QAction::triggered, this, [run, hosts] {
        run([&hosts] { return cPseudonymChoice{false, hosts()}; });
    });
    connect(all, &QAction::triggered, this, [run] {
        run([] { return cPseudonymChoice{true, {}}; });
    });
    connect(deleting, &QAction::enabledChanged, selected, &QAction::setEnabled);
    const auto followCapture = [this, all] { all->setEnabled(m_document.capture() != nullptr); };
    connect(&m_document, &TCaptureDocument::changed, all, followCapture);
    // The signal tells only of later changes; this call sets the state for the capture there now.
    followCapture();
}

// m_key is assigned last: each early return leaves it empty, and the next command asks again.
bool TPseudonymiseAction::askKey(const QString& folder) {
    const TKeyAnswer source = m_dialogs.keySource(
        tr("Les pseudonymes sont faits avec une clé secrète, gardée dans un fichier : la même clé "
           "donne les mêmes pseudonymes dans toutes les captures. Elle sert jusqu'à la fermeture "
           "de la fenêtre."));
    QString path;
    switch (source) {
    case TKeyAnswer::existing:
        path = m_dialogs.openFile(tr("Clé des pseudonymes"), folder,
                                  tr("Clés (*.key);;Tous les fichiers (*)"));
        if (path.isEmpty())
            return false;
        // A key is made only when asked for: a name typed wrong is no new key.
        if (!QFileInfo::exists(path)) {
            m_dialogs.error(tr("La clé %1 n'existe pas.").arg(QDir::toNativeSeparators(path)));
            return false;
        }
        break;
    case TKeyAnswer::make: {
        const QString chosen = m_dialogs.folder(tr("Dossier de la nouvelle clé"), folder);
        if (chosen.isEmpty())
            return false;
        path = newKeyPath(chosen);
        break;
    }
    case TKeyAnswer::cancel:
        return false;
    }
    const auto read = readKeyFile(fileNameBytes(path));
    // The result holds either an error text or a key; with the error returned here, the std::get
    // below cannot throw.
    if (const auto* const error = std::get_if<std::string>(&read)) {
        m_dialogs.error(tr("La clé ne peut pas servir :\n%1").arg(fileNameText(*error)));
        return false;
    }
    const cKeyFile& key = std::get<cKeyFile>(read);
    if (key.made)
        m_dialogs.information(
            tr("Clé créée"),
            tr("La clé %1 a été créée (32 octets aléatoires, mode 0600) : gardez-la, et "
               "gardez-la secrète ; la même clé donne les mêmes pseudonymes.")
                .arg(QDir::toNativeSeparators(path)));
    m_key = key.key;
    return true;
}

QString TPseudonymiseAction::newKeyPath(const QString& folder) {
    const QDir directory(folder);
    QString path = directory.filePath(QStringLiteral("pseudonymes.key"));
    // exists() follows links and is false for a dangling one, hence the second test. With
    // pseudonymes.key and pseudonymes-2.key taken, n reaches 3 and pseudonymes-3.key is returned.
    for (int n = 2; QFileInfo(path).exists() || QFileInfo(path).isSymLink(); ++n)
        path = directory.filePath(QStringLiteral("pseudonymes-%1.key").arg(n));
    return path;
}

} // namespace vastrel
