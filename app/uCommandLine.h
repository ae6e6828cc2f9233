#pragma once

#include "app/uDissectorLocation.h"
#include "model/uAddress.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

// What the program runs: the window, or one of the modes that work without it.
enum class cRunMode {
    window,
    // --remove ... --output OUT CAPTURE, or --output-dir DIR CAPTURE...: removes hosts and saves
    // the rest; --pseudonymise ... gives the rest pseudonyms, in the same pass.
    clean,
    // --tree CAPTURE: prints the capture tree.
    tree,
    // --hosts CAPTURE: prints the host list.
    hosts,
    // --find ADDRESS... CAPTURE: tells where the capture carries the addresses.
    find,
    // --picture OUT [--size WxH] CAPTURE: draws the circle into an image file.
    picture,
};

// Exit statuses of the program.
inline constexpr int exitDone = 0;
inline constexpr int exitFailed = 1; // the capture cannot be read or the output written
inline constexpr int exitUsage = 2;
// With --strict: the saved file, or the capture looked through, still carries a removed host
// (or a pseudonymised host's original address).
inline constexpr int exitRemnants = 3;

// What the program was asked for on its command line.
struct cCommandLine {
    bool showVersion = false;
    bool showHelp = false;
    // Every dialog answered as cancelled, for runs without a user.
    bool noDialogs = false;
    // The dissector's directory as given; empty for the default.
    QString tsharkDirectory;
    // The capture to open or work on; empty for none.
    QString file;
    // True when an option of the modes without window was given, or one that neither the
    // program nor the toolkit takes: the line is then read without the toolkit, whose own
    // options it does not take.
    bool windowless = false;
    // Meaningful when the line reads.
    cRunMode mode = cRunMode::window;
    // What to remove, in the order given: addresses and blocks of --remove and of the lists
    // of --remove-from.
    std::vector<cAddressBlock> removals;
    // What to pseudonymise, in the order given: addresses and blocks of --pseudonymise (all
    // being 0.0.0.0/0) and of the lists of --pseudonymise-from.
    std::vector<cAddressBlock> pseudonymised;
    // The key file of the pseudonyms, and where their map goes (none when empty).
    QString keyFile;
    QString mapOut;
    // The addresses --find looks for.
    std::vector<ipv4> findAddresses;
    // A saved file that still carries a removed host (or, with --find, a capture that carries
    // an address) ends the program with exitRemnants.
    bool strict = false;
    // Where the cleaned capture goes.
    QString output;
    // With --output-dir: the directory the cleaned captures go into, each under its own name,
    // and the captures, `file` being the first of them.
    QString outputDirectory;
    QStringList captures;
    // Run the dissector before cleaning or listing.
    bool summaries = false;
    // Where the picture goes, and its size in pixels.
    QString picture;
    int pictureWidth = 1000;
    int pictureHeight = 700;
    // The prefix of the blocks whose hosts the picture draws as one node; 0 for none.
    int pictureGroup = 0;
    // Work on the packets read before a damaged record instead of failing.
    bool keepGoing = false;
    // Why the line was refused; empty when it reads.
    QString error;
};

// Reads the arguments, the program's name first.
cCommandLine parseCommandLine(const QStringList& arguments);
QString commandLineHelp();

// A picture's size written WIDTHxHEIGHT, each from 1 to 16384 pixels.
std::optional<QSize> pictureSize(const QString& text);

// Runs a mode without window and returns the exit status.
// Listings go to standard output and trace lines then to standard error; while cleaning, trace
// lines go to standard output as in the window. Failures are told on standard error.
int runWithoutWindow(const cCommandLine& line);

// The dissector's directory for the line: its --tshark-dir first, then the usual places.
std::string dissectorDirectory(const cCommandLine& line);

} // namespace vastrel
