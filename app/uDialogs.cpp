/*
 * Supplies the two sets of answers behind TDialogs, one that opens Qt's modal boxes and one that
 * answers at once without a user, with the texts and file filters that go with them. Both sets are
 * aggregates of lambdas, so the lambdas must stay in the order of the struct's fields. Code that
 * asks the user works through the struct and runs the same with either set: locateDissector, for
 * one, alternates information and openFile until the file is there or an empty path ends the loop.
 */
#include "app/uDialogs.h"

#include "app/uFileNames.h"
#include "capture/uCapture.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

namespace vastrel {

namespace {

// These are free functions without the tr of a QObject class, so the context is given by hand.
// Translations are looked up under this exact name; the source text comes back when there is none.
QString tr(const char* text) {
    return QCoreApplication::translate("vastrel::TDialogs", text);
}

QString windowCaption() {
    return tr("Vastrel");
}

void writeToStandardError(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The extension of a filter's first pattern: "pcap" for "Captures pcap (*.pcap *.cap)".
QString filterSuffix(const QString& filter) {
    // The first pattern must follow the parenthesis directly and have an extension: "Tous les
    // fichiers (*)" does not match and gives an empty suffix.
    const QString opening = QStringLiteral("(*.");
    const qsizetype start = filter.indexOf(opening);
    if (start < 0)
        return {};
    // In "Captures pcap (*.pcap *.cap)" the opening is at 14, so the scan starts at 17, stops at
    // the space at 21 and keeps 4 characters.
    qsizetype end = start + opening.size();
    while (end < filter.size() && filter[end] != QLatin1Char(' ') &&
           filter[end] != QLatin1Char(')'))
        ++end;
    return filter.mid(start + opening.size(), end - start - opening.size());
}

} // namespace

QString captureFileFilter() {
    return tr("Captures (*.pcap *.pcapng *.cap);;Tous les fichiers (*)");
}

// The first pattern decides the extension the save dialog adds, so *.pcap has to stay ahead of
// *.cap and in step with captureSavePath.
QString captureSaveFilter() {
    return tr("Captures pcap (*.pcap *.cap)");
}

// The file name goes in after translation, so a translated text must keep its %1.
QString unsavedChangesText(const QString& file, bool pseudonyms) {
    return (pseudonyms ? tr("Les suppressions et pseudonymes faits dans %1 ne sont pas "
                            "enregistrés.\nVoulez-vous les enregistrer ?")
                       : tr("Les suppressions faites dans %1 ne sont pas enregistrées.\n"
                            "Voulez-vous les enregistrer ?"))
        .arg(file);
}

// Any extension counts: "trace.1" stays as it is, while "trace" and "trace." both become
// "trace.pcap". An empty path, meaning a cancelled dialog, must pass unchanged, or cancelling
// would turn into a file named ".pcap".
QString captureSavePath(const QString& chosen) {
    if (chosen.isEmpty() || !QFileInfo(chosen).suffix().isEmpty())
        return chosen;
    return chosen +
           (chosen.endsWith(QLatin1Char('.')) ? QStringLiteral("pcap") : QStringLiteral(".pcap"));
}

// Each lambda keeps a copy of the parent pointer, so the parent must outlive the returned struct.
TDialogs TDialogs::interactive(QWidget* parent) {
    return {
        [parent](const QString& title, const QString& folder, const QString& filter) {
            return QFileDialog::getOpenFileName(parent, title, folder, filter);
        },
        [parent](const QString& title, const QString& folder, const QString& filter) {
            QFileDialog dialog(parent, title, folder, filter);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // The dialog adds the extension itself, so that it asks before overwriting the
            // file that will really be written.
            dialog.setDefaultSuffix(filterSuffix(filter));
            // Switching the filter changes the extension too; a filter without one clears it. The
            // connection ends with the dialog, so the captured reference cannot outlast it.
            QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                             [&dialog](const QString& chosen) {
                                 dialog.setDefaultSuffix(filterSuffix(chosen));
                             });
            // Cancelling gives the empty path that callers take as "no file".
            return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
        },
        [parent](const QString& caption, const QString& text) {
            QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
            box.exec();
        },
        [parent](const QString& text) { QMessageBox::critical(parent, windowCaption(), text); },
        [parent](const QString& text) { QMessageBox::warning(parent, windowCaption(), text); },
        [parent](const QString& text) {
            QMessageBox box(QMessageBox::Warning, windowCaption(), text, QMessageBox::NoButton,
                            parent);
            QPushButton* const save = box.addButton(tr("Enregistrer"), QMessageBox::AcceptRole);
            QPushButton* const discard =
                box.addButton(tr("Ne pas enregistrer"), QMessageBox::DestructiveRole);
            QPushButton* const cancel = box.addButton(tr("Annuler"), QMessageBox::RejectRole);
            box.setDefaultButton(save);
            // Escape and closing the box count as the cancel button.
            box.setEscapeButton(cancel);
            box.exec();
            if (box.clickedButton() == save)
                return TUnsavedAnswer::save;
            if (box.clickedButton() == discard)
                return TUnsavedAnswer::discard;
            // Whatever is not clearly one of the other two buttons ends as cancel, so changes are
            // not dropped by accident.
            return TUnsavedAnswer::cancel;
        },
        [parent](const QString& text) {
            QMessageBox box(QMessageBox::Question, windowCaption(), text, QMessageBox::NoButton,
                            parent);
            // This button and the next share AcceptRole, so the role cannot tell them apart; the
            // comparison of button pointers below does. The box owns its buttons, so they are
            // compared while it still exists.
            QPushButton* const existing =
                box.addButton(tr("&Choisir une clé..."), QMessageBox::AcceptRole);
            QPushButton* const make =
                box.addButton(tr("Créer une &nouvelle clé..."), QMessageBox::AcceptRole);
            QPushButton* const cancel = box.addButton(tr("Annuler"), QMessageBox::RejectRole);
            box.setDefaultButton(existing);
            box.setEscapeButton(cancel);
            box.exec();
            if (box.clickedButton() == existing)
                return TKeyAnswer::existing;
            if (box.clickedButton() == make)
                return TKeyAnswer::make;
            return TKeyAnswer::cancel;
        },
        [parent](const QString& title, const QString& folder) {
            return QFileDialog::getExistingDirectory(parent, title, folder);
        },
        [parent](const QString& text, const QString& action) {
            QMessageBox box(QMessageBox::Question, windowCaption(), text, QMessageBox::NoButton,
                            parent);
            QPushButton* const go = box.addButton(action, QMessageBox::AcceptRole);
            QPushButton* const cancel = box.addButton(tr("Annuler"), QMessageBox::RejectRole);
            // Enter goes ahead with the action and Escape refuses it, so the text has to make
            // clear what will happen.
            box.setDefaultButton(go);
            box.setEscapeButton(cancel);
            box.exec();
            return box.clickedButton() == go;
        },
    };
}

// No lambda here waits for input. The empty path from openFile makes locateDissector return false
// after one message instead of looping for ever.
TDialogs TDialogs::unattended() {
    return {
        [](const QString&, const QString&, const QString&) { return QString(); },
        [](const QString&, const QString&, const QString&) { return QString(); },
        [](const QString& caption, const QString& text) {
            writeToStandardError(caption + QStringLiteral(": ") + text);
        },
        [](const QString& text) { writeToStandardError(text); },
        [](const QString& text) { writeToStandardError(text); },
        [](const QString&) { return TUnsavedAnswer::discard; },
        [](const QString&) { return TKeyAnswer::cancel; },
        [](const QString&, const QString&) { return QString(); },
        [](const QString&, const QString&) { return false; },
    };
}

// The directory is both input and result. It must end with the separator, because the program's
// name is appended directly. After a cancel it holds the last directory tried, not necessarily the
// one passed in.
bool locateDissector(const TDialogs& dialogs, std::string& directory) {
    // A directory of that name is not the program.
    while (!QFileInfo(fileNameText(directory + std::string(tsharkFileName))).isFile()) {
        dialogs.information(tr("Wireshark introuvable"),
                            tr("Veuillez sélectionner un fichier exécutable du répertoire "
                               "Wireshark"));
        const QString chosen = dialogs.openFile(tr("Sélectionnez l'exécutable"), {}, {});
        if (chosen.isEmpty())
            return false;
        // Only the folder counts; the user may pick any of its files.
        directory = fileNameBytes(QFileInfo(chosen).path()) + pathSeparator;
    }
    return true;
}

} // namespace vastrel
