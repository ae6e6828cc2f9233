/*
 * Builds the dialog that shows what a check found in a saved capture, and passes the user's
 * decision on through signals. The constructor does nearly all the work: it words the heading,
 * fills a tree with one entry per address worth telling and its frames below, and gathers the
 * frame numbers in m_frames. A frame row carries its number as item data, which itemChosen() reads
 * back to emit frameChosen. The delete button emits the whole gathered list and closes the dialog;
 * the capture itself is not touched here.
 */
#include "app/uRemnantsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace vastrel {

namespace {

// The frame number an item stands for; items of addresses hold none.
constexpr int frameRole = Qt::UserRole;

} // namespace

TRemnantsDialog::TRemnantsDialog(const cRemnantReport& report, const QString& savedPath,
                                 QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("RemnantsDialog"));
    setWindowTitle(QStringLiteral("Vérification de l'enregistrement"));
    auto* const layout = new QVBoxLayout(this);
    // The numbers are those the grid shows, not places in the saved file. A pseudonymised host
    // is looked for by its original address.
    const bool anyPseudonymised = std::any_of(report.hosts.begin(), report.hosts.end(),
                                              [](const cRemnant& h) { return h.pseudonymised; });
    // The second wording is for a report where no address was found but shared Ethernet addresses
    // remain to be told. One pseudonymised host is enough to change the wording for the whole
    // report.
    auto* const heading = new QLabel(
        report.found()
            ? QStringLiteral("Des %1 apparaissent encore dans %2 (trames numérotées comme dans la "
                             "capture chargée) :")
                  .arg(anyPseudonymised ? QStringLiteral("hôtes supprimés ou pseudonymisés")
                                        : QStringLiteral("hôtes supprimés"),
                       savedPath)
            : QStringLiteral("Aucun %1 n'apparaît dans %2, mais des trames conservées portent "
                             "des adresses Ethernet %3 comme celles d'hôtes conservés :")
                  .arg(anyPseudonymised ? QStringLiteral("hôte supprimé ou pseudonymisé")
                                        : QStringLiteral("hôte supprimé"),
                       savedPath,
                       anyPseudonymised ? QStringLiteral("de ces hôtes")
                                        : QStringLiteral("d'hôtes supprimés")),
        this);
    heading->setWordWrap(true);
    layout->addWidget(heading);

    m_findings = new QTreeWidget(this);
    m_findings->setObjectName(QStringLiteral("RemnantsTree"));
    m_findings->setHeaderHidden(true);
    m_findings->setColumnCount(1);
    for (const cRemnant& remnant : report.hosts) {
        if (!remnant.toTell())
            continue;
        auto* const entry = new QTreeWidgetItem(m_findings, {entryText(remnant)});
        // Takes all the frames the remnant holds, not just those listed below, so that the delete
        // button covers them too.
        m_frames.insert(m_frames.end(), remnant.frames.begin(), remnant.frames.end());
        // The first frames are listed, the rest counted.
        const std::size_t listed = std::min(remnant.frames.size(), cRemnantScanner::framesKept);
        for (std::size_t i = 0; i < listed; ++i) {
            const std::int32_t number = remnant.frames[i];
            auto* const frame =
                new QTreeWidgetItem(entry, {QStringLiteral("trame %1").arg(number)});
            frame->setData(0, frameRole, number);
        }
        // records is the full count, and the row tells the difference: 12 records with 10 listed
        // give "… et 2 autres", and 11 give the singular "… et 1 autre".
        if (remnant.records > listed) {
            const std::size_t more = remnant.records - listed;
            auto* const rest = new QTreeWidgetItem(
                entry, {more == 1 ? QStringLiteral("… et 1 autre")
                                  : QStringLiteral("… et %1 autres").arg(more)});
            // Enabled but not selectable, as the row stands for no single frame.
            rest->setFlags(Qt::ItemIsEnabled);
        }
        entry->setExpanded(true);
    }
    layout->addWidget(m_findings);
    connect(m_findings, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { itemChosen(item); });
    // Activation brings the keyboard to the same place as the mouse: Enter on a frame row chooses
    // it.
    connect(m_findings, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { itemChosen(item); });

    // A frame between two reported hosts is in the lists of both: 4, 9 and 9, 12 become 4, 9, 12.
    // std::unique drops only neighbouring duplicates, so the sort has to come first. The tooltip's
    // count and the deletion both rely on this.
    std::ranges::sort(m_frames);
    m_frames.erase(std::unique(m_frames.begin(), m_frames.end()), m_frames.end());

    auto* const buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Fermer"));
    // With only shared Ethernet addresses to tell, there may be no frame to delete, and the button
    // is left out.
    if (!m_frames.empty()) {
        // The next save leaves them out, and its check looks again.
        QPushButton* const remove = buttons->addButton(QStringLiteral("Supprimer ces trames"),
                                                       QDialogButtonBox::ActionRole);
        remove->setObjectName(QStringLiteral("DeleteRemnantFrames"));
        // Enter closes the dialog; deleting takes a click of its own.
        remove->setAutoDefault(false);
        buttons->button(QDialogButtonBox::Close)->setDefault(true);
        remove->setToolTip(QStringLiteral("Retire de la capture les %1 trame(s) qui portent encore "
                                          "ces adresses ; enregistrez-la ensuite à nouveau.")
                               .arg(m_frames.size()));
        // Emitted before accept(), while the dialog and the list passed by reference are still
        // there.
        connect(remove, &QPushButton::clicked, this, [this] {
            emit deleteFrames(m_frames);
            accept();
        });
    }
    // The Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 320);
}

// Works from the remnant alone, so the text can be made without a dialog.
QString TRemnantsDialog::entryText(const cRemnant& remnant) {
    QStringList forms;
    if (remnant.asBytes)
        forms << QStringLiteral("octets de l'adresse");
    if (remnant.asText)
        forms << QStringLiteral("texte");
    if (remnant.asMac)
        forms << QStringLiteral("adresse Ethernet");
    if (remnant.asReverseName)
        forms << QStringLiteral("nom de recherche inverse");
    // The payload is the fallback when neither flag is set; that does no harm for an address not
    // found, whose text below leaves this part out.
    const QString where = remnant.inHeader && remnant.inPayload
                              ? QStringLiteral("en-tête et données")
                          : remnant.inHeader ? QStringLiteral("en-tête")
                                             : QStringLiteral("données");
    QString address = QString::fromStdString(addressToText(remnant.address));
    if (remnant.pseudonymised)
        address += QStringLiteral(" (pseudonymisé)");
    QString text = remnant.found()
                       ? QStringLiteral("%1 : %2 trame(s) enregistrée(s), dans %3 (%4)")
                             .arg(address)
                             .arg(remnant.records)
                             .arg(where, forms.join(QStringLiteral(", ")))
                       : QStringLiteral("%1 : dans aucune trame enregistrée").arg(address);
    // Not looked for: a kept host carries it as its own.
    for (const macAddress& mac : remnant.sharedMacs)
        text += QStringLiteral(" ; son adresse Ethernet %1 est aussi celle d'un hôte conservé, "
                               "non recherchée")
                    .arg(QString::fromStdString(macToText(mac)));
    return text;
}

void TRemnantsDialog::itemChosen(QTreeWidgetItem* item) {
    const QVariant number = item ? item->data(0, frameRole) : QVariant();
    // Address entries and the row counting the rest hold no number, so a click on them emits
    // nothing; a null item ends the same way.
    if (number.isValid())
        emit frameChosen(number.toInt());
}

} // namespace vastrel
