// Cleaning a capture on the command line.
#include "app/uCleanRun.h"

#include "app/uRunOutput.h"
#include "capture/uPseudonymFiles.h"
#include "capture/uStreamCleaning.h"

#include <cstdio>
#include <future>
#include <optional>

namespace vastrel {

namespace {

// Removes the hosts, pseudonymises those asked for among the rest, and saves them in one pass
// over the capture, which is never held whole; see cleanStream.
int cleanAsStream(const cCommandLine& line) {
    // Trace lines go to standard output, as in the window, unless it carries the capture.
    const cTraceBlocks trace(fileName(line.output) == standardStream ? stderr : stdout);
    const std::string path = fileName(line.file);
    const std::string output = fileName(line.output);
    const cAddressBlockSet removed(line.removals);
    const cStreamRemovals removals{
        [&removed](ipv4 address) { return removed.contains(address); },
        [&line](const cHostsList& hosts) { return expandRemovals(line.removals, hosts); }};
    const cAddressBlockSet chosen(line.pseudonymised);
    std::optional<cStreamPseudonymising> pseudonymising;
    if (!line.pseudonymised.empty()) {
        const std::string keyPath = fileName(line.keyFile);
        const auto read = readKeyFile(keyPath);
        if (const auto* error = std::get_if<std::string>(&read)) {
            // A key that cannot be used is told as the line's other mistakes are.
            cTraceBlocks::flushActive();
            std::fprintf(stderr, "vastrel: %s\nTry 'vastrel --help'.\n", error->c_str());
            return exitUsage;
        }
        const cKeyFile& key = std::get<cKeyFile>(read);
        if (key.made)
            tell("made the key file " + keyPath +
                 " (32 random bytes, mode 0600): keep it, and keep it secret; the same key "
                 "gives the same pseudonyms.");
        pseudonymising.emplace(cStreamPseudonymising{
            [&chosen](ipv4 address) { return chosen.contains(address); }, key.key});
    }
    bool damaged = false;
    const cStreamCleaning result = cleanStream(
        path, output, removals,
        [&](const cStreamCleaning& read) {
            damaged = !goOnAfterDamage(line, path, read.readError, read.packetsRead,
                                       read.mixedInterfaces);
            return !damaged;
        },
        pseudonymising ? &*pseudonymising : nullptr);
    if (!result.loaded) {
        tell("cannot read the capture " + path + ": " + result.loadError + ".");
        return exitFailed;
    }
    if (damaged)
        return exitFailed;
    if (!result.saved) {
        tell("cannot write " + output + ": " + result.saved.error + ".");
        return exitFailed;
    }
    tell(saveReport(result.saved.framesSaved, result.leftOut));
    if (!result.saved.warning.empty())
        tell("warning: " + result.saved.warning);
    if (!line.mapOut.isEmpty())
        if (const auto error = writeMapFile(fileName(line.mapOut), result.pseudonyms)) {
            tell(*error);
            return exitFailed;
        }
    if (!result.remnants) {
        // With --strict, a check that did not run is no clean result.
        tell("the saved records were not checked for the removed hosts: " + result.checkError +
             ".");
        return line.strict ? exitFailed : exitDone;
    }
    const bool remains = tellRemnants(*result.remnants, output);
    return remains && line.strict ? exitRemnants : exitDone;
}

} // namespace

int cleanCapture(const cCommandLine& line) {
    if (!line.summaries)
        return cleanAsStream(line);
    // Trace lines go to standard output, as in the window.
    const cTraceBlocks trace(stdout);
    const auto capture = loadCapture(line);
    if (!capture)
        return exitFailed;
    const std::unique_ptr<cRemoval> removal =
        capture->removeHosts(expandRemovals(line.removals, capture->hosts()));
    const std::string output = fileName(line.output);
    // The check reads the records the save writes, encoding them as the save does, so it runs
    // on another core beside the save; both only read the frames. Its report waits for the
    // save's.
    const std::vector<cRemovedHost> removed = capture->removedHosts();
    std::future<cRemnantReport> check =
        std::async(std::launch::async,
                   [&capture = *capture, &removed] { return findRemnants(capture, removed); });
    const cSaveResult saved = capture->saveAs(output);
    if (!saved) {
        tell("cannot write " + output + ": " + saved.error + ".");
        return exitFailed;
    }
    tell(saveReport(saved.framesSaved, capture->leftOut()));
    if (!saved.warning.empty())
        tell("warning: " + saved.warning);
    const bool remains = tellRemnants(placedInSaved(check.get(), capture->frames()), output);
    return remains && line.strict ? exitRemnants : exitDone;
}

} // namespace vastrel
