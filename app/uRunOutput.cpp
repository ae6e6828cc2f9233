/*
 * Gives the runs without window their messages and their way of loading a capture. loadCapture()
 * goes through the steps in order: find the dissector if summaries are wanted, read the frames,
 * decide whether damage ends the run, read the summaries, then index. A step that fails tells its
 * reason and yields no capture, so a caller has only the null to test. tellRemnants() serves the
 * other end of a run, after a capture has been saved.
 */
#include "app/uRunOutput.h"

#include "app/uCaptureTexts.h"
#include "app/uFileNames.h"

#include <QFileInfo>
#include <algorithm>

namespace vastrel {

std::string fileName(const QString& path) {
    return fileNameBytes(path);
}

void tell(const std::string& message, std::FILE* to) {
    flushTrace();
    std::fprintf(to, "vastrel: %s\n", message.c_str());
}

// mixedInterfaces changes only the wording of the warning; whether the run goes on depends on
// keepGoing alone.
bool goOnAfterDamage(const cCommandLine& line, const std::string& path, const std::string& error,
                     std::int32_t packetsRead, bool mixedInterfaces, std::FILE* to) {
    const std::string damage =
        "read error after " + std::to_string(packetsRead) + " packets: " + error;
    if (!line.keepGoing) {
        tell("cannot read the capture " + path + ": " + damage +
                 ". --keep-going works on the packets read before it.",
             to);
        return false;
    }
    const std::string what = mixedInterfaces
                                 ? " mixes interfaces of different link types or snapshot "
                                   "lengths, which libpcap cannot read: "
                                 : " is damaged: ";
    tell("warning: the capture " + path + what + damage +
             ". Only the packets read before it are used.",
         to);
    return true;
}

// The path is written to dissector even when the result is false, so use it only after true.
bool findDissector(const cCommandLine& line, std::string& dissector, std::FILE* to) {
    const cDissectorLocation location = locateDissectorDirectory(line.tsharkDirectory);
    dissector = location.directory + std::string(tsharkFileName);
    const QFileInfo program(fileNameText(dissector));
    const bool usable = program.isFile() && program.isExecutable();
    // One message at most: a candidate that is not executable is named here, with the program used
    // in its place if there is one, and "not found" is kept for when no such candidate was met.
    if (!location.notExecutable.empty())
        tell(location.notExecutable + " is not executable" +
                 (usable ? "; using " + dissector + "." : "."),
             to);
    if (!usable && location.notExecutable.empty())
        tell(dissector + " not found; give its directory with --tshark-dir.", to);
    return usable;
}

std::unique_ptr<cCapture> loadCapture(const cCommandLine& line) {
    std::string dissector;
    // Done before the capture is read, so that a missing tshark is told without waiting for a long
    // load.
    if (line.summaries && !findDissector(line, dissector))
        return nullptr;
    const std::string path = fileName(line.file);
    auto capture = std::make_unique<cCapture>(path);
    capture->loadFrames();
    if (!capture->loaded()) {
        tell("cannot read the capture " + path + ": " + capture->loadError() + ".");
        return nullptr;
    }
    // A capture can be loaded and still have a read error: the packets before the damage are
    // there, and the user's option decides about them.
    if (!capture->readError().empty() &&
        !goOnAfterDamage(line, path, capture->readError(), capture->packetsRead(),
                         capture->mixedInterfaces()))
        return nullptr;
    if (line.summaries) {
        try {
            capture->readSummaries(dissector);
        } catch (const CaptureError& error) {
            tell(std::string("tshark failed on ") + path + ": " + error.what());
            return nullptr;
        }
    }
    // Only the tree shows sessions; the picture draws hosts and connexions, whose frame counts
    // (read from the sessions) only the window's tooltips show.
    capture->indexFrames({}, line.mode == cRunMode::tree ? cIndexing::full
                                                         : cIndexing::withoutSessions);
    return capture;
}

bool tellRemnants(const cRemnantReport& report, const std::string& output, std::FILE* to) {
    if (!report.toTell())
        return false;
    flushTrace();
    const std::vector<std::string> lines = remnantLines(report, output);
    // Lines and hosts are paired by index: remnantLines() must keep giving one line per host, in
    // the report's order.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (report.hosts[i].toTell())
            std::fprintf(to, "vastrel: %s\n", lines[i].c_str());
    const auto found =
        static_cast<std::size_t>(std::count_if(report.hosts.begin(), report.hosts.end(),
                                               [](const cRemnant& host) { return host.found(); }));
    // Shared Ethernet addresses alone have been told by now, but they do not count as an address
    // that remains.
    if (found == 0)
        return false;
    const auto pseudonymised = static_cast<std::size_t>(
        std::count_if(report.hosts.begin(), report.hosts.end(),
                      [](const cRemnant& host) { return host.pseudonymised; }));
    // Counted over all the report's hosts, like the total printed: 3 hosts, 1 of them
    // pseudonymised and 1 found, give "still carries 1 of the 3 removed or pseudonymised
    // addresses".
    const char* const what = pseudonymised == 0                     ? "removed"
                             : pseudonymised == report.hosts.size() ? "pseudonymised"
                                                                    : "removed or pseudonymised";
    std::fprintf(to, "vastrel: %s still carries %zu of the %zu %s addresses.\n", output.c_str(),
                 found, report.hosts.size(), what);
    return true;
}

} // namespace vastrel
