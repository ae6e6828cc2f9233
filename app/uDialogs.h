#pragma once

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace vastrel {

// What the user wants done with changes not saved yet.
enum class TUnsavedAnswer { save, discard, cancel };
// Where the pseudonyms' key comes from: a key file chosen, one made anew, or none (cancelled).
enum class TKeyAnswer { existing, make, cancel };

// The modal dialogs the program asks the user through. Tests and scripted runs answer them in
// place of a user; an empty path means the user cancelled.
struct TDialogs {
    // An existing file to open, under the title, starting in the folder (the working folder
    // when empty), offering the filter (none when empty).
    std::function<QString(const QString& title, const QString& folder, const QString& filter)>
        openFile;
    // A path to save to, under the title, starting in the folder, offering the filter. A name
    // typed without an extension gets the first one of the chosen filter.
    std::function<QString(const QString& title, const QString& folder, const QString& filter)>
        saveFile;
    // An information box with an OK button.
    std::function<void(const QString& caption, const QString& text)> information;
    // An error report for a command that failed.
    std::function<void(const QString& text)> error;
    // A warning about a command that went through.
    std::function<void(const QString& text)> warning;
    // Whether to save the changes the text names before they go.
    std::function<TUnsavedAnswer(const QString& text)> unsaved;
    // Whether to use a key file there is, or to make a new one, as the text asks.
    std::function<TKeyAnswer(const QString& text)> keySource;
    // An existing folder, under the title, starting in the folder.
    std::function<QString(const QString& title, const QString& folder)> folder;
    // Whether to go on with what the text asks about, the action the button names.
    std::function<bool(const QString& text, const QString& action)> confirm;

    // The toolkit's own dialogs, modal over the parent.
    static TDialogs interactive(QWidget* parent);
    // Every file dialog cancelled, every message written to standard error, unsaved changes
    // let go without a question, nothing confirmed: for runs without a user.
    static TDialogs unattended();
};

// Ends only once the dissector exists in the directory (ending with a separator), asking the
// user for another directory as often as needed; false when the user cancels.
bool locateDissector(const TDialogs& dialogs, std::string& directory);

// The filters of the capture file dialogs: every format that can be read, and the one that is
// written.
QString captureFileFilter();
QString captureSaveFilter();

// The question about unsaved changes to the capture in the file: its removals, and its
// pseudonyms when there are (names are not saved: they are not asked about).
QString unsavedChangesText(const QString& file, bool pseudonyms);

// The path to save a capture to, for the name the user gave: ".pcap" added when it has no
// extension, since pcap is what is written.
QString captureSavePath(const QString& chosen);

} // namespace vastrel
