// Deleting single frames from the window: those the check after a save finds, and the grid's
// selected rows.
#include "app/uCaptureDocument.h"
#include "app/uFrameGridModel.h"
#include "app/uMainWindows.h"
#include "app/uRemnantsDialog.h"
#include "capture/uRemnants.h"
#include "ui_uMainWindows.h"

#include <QItemSelectionModel>
#include <cstdint>
#include <vector>

namespace vastrel {

void TFormMainWindows::showRemnants(const cRemnantReport& report, const QString& savedPath) {
    if (!report.toTell())
        return;
    auto* const dialog = new TRemnantsDialog(report, savedPath, this);
    // The dialog is not modal and no member keeps it, so it deletes itself on closing; otherwise
    // each one would stay until the window goes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Its frame numbers belong to this capture.
    connect(m_document.get(), &TCaptureDocument::aboutToChange, dialog,
            [dialog](const TDocumentChange& change) {
                // Other kinds of change leave the dialog open, so frames can be deleted from it
                // one batch after another.
                if (change.kind == TDocumentChange::Kind::replaced)
                    dialog->close();
            });
    connect(dialog, &TRemnantsDialog::deleteFrames, this,
            [this](const std::vector<std::int32_t>& numbers) {
                guarded([this, &numbers] { m_document->removeFrames(numbers); });
            });
    connect(dialog, &TRemnantsDialog::frameChosen, this, [this](std::int32_t number) {
        const cCapture* const capture = currentCapture();
        if (capture == nullptr)
            return;
        const cFramesList& frames = capture->frames();
        // The frame may have been deleted since the report was made. The index can then be past
        // the end or belong to another frame, hence both tests before the grid is reduced to this
        // single frame.
        const std::size_t index = frames.firstFrom(number);
        if (index < frames.count() && frames.get(index)->number == number) {
            m_frameGrid->setFrames({frames.get(index)});
            ui->StrGridCircle->scrollToTop();
        }
    });
    dialog->show();
}

void TFormMainWindows::deleteSelectedFrames() {
    if (currentCapture() == nullptr)
        return;
    const cFrameRefs& shown = m_frameGrid->frames();
    // Rows are only positions in the grid's current list, so they are turned into frame numbers
    // before anything is removed.
    std::vector<std::int32_t> numbers;
    // selectedRows gives only rows selected across all their columns. The bounds test keeps a row
    // that does not match the list from reading outside it.
    for (const QModelIndex& row : ui->StrGridCircle->selectionModel()->selectedRows())
        if (row.row() >= 0 && static_cast<std::size_t>(row.row()) < shown.size())
            numbers.push_back(shown[static_cast<std::size_t>(row.row())]->number);
    if (numbers.empty())
        return;
    // One frame goes at a keystroke, as one host does; several are asked about.
    if (numbers.size() > 1 &&
        !dialogs.confirm(
            tr("Supprimer les %1 trames sélectionnées de la capture ?").arg(numbers.size()),
            tr("Supprimer")))
        return;
    m_document->removeFrames(numbers);
}

} // namespace vastrel
