// Cleaning a capture on the command line.
#include "app/uCleanRun.h"

#include "app/uFileNames.h"
#include "app/uHostSelection.h"
#include "app/uRunOutput.h"
#include "capture/uPseudonymFiles.h"
#include "capture/uStreamCleaning.h"
#include "model/uTrace.h"

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace vastrel {

namespace {

// Removes the hosts, pseudonymises those asked for among the rest with `key`, and saves them in
// one pass over the capture, which is never held whole; see cleanStream. Trace lines go where
// the caller sends them, messages to `messages`.
int cleanAsStream(const cCommandLine& line, const std::string& path, const std::string& output,
                  const std::optional<cPseudonymKey>& key, std::FILE* messages) {
    std::string dissector;
    if (line.summaries) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            tell("--summaries needs the capture in a regular file: the dissector reads it again, "
                 "and " +
                     path + " is read once.",
                 messages);
            return exitUsage;
        }
        if (!findDissector(line, dissector, messages))
            return exitFailed;
    }
    const cAddressBlockSet removed(line.removals);
    const cStreamRemovals removals{
        [&removed](ipv4 address) { return removed.contains(address); },
        [&line](const cHostsList& hosts) { return expandRemovals(line.removals, hosts); }};
    const cAddressBlockSet chosen(line.pseudonymised);
    std::optional<cStreamPseudonymising> pseudonymising;
    if (key)
        pseudonymising.emplace(cStreamPseudonymising{
            [&chosen](ipv4 address) { return chosen.contains(address); }, *key});
    bool damaged = false;
    const cStreamCleaning result = cleanStream(
        path, output, removals,
        [&](const cStreamCleaning& read) {
            damaged = !goOnAfterDamage(line, path, read.readError, read.packetsRead,
                                       read.mixedInterfaces, messages);
            return !damaged;
        },
        dissector, pseudonymising ? &*pseudonymising : nullptr);
    if (!result.loaded) {
        tell("cannot read the capture " + path + ": " + result.loadError + ".", messages);
        return exitFailed;
    }
    if (damaged)
        return exitFailed;
    if (!result.summariesError.empty()) {
        tell("tshark failed on " + path + ": " + result.summariesError, messages);
        return exitFailed;
    }
    if (!result.saved) {
        tell("cannot write " + output + ": " + result.saved.error + ".", messages);
        return exitFailed;
    }
    tell(saveReport(result.saved.framesSaved, result.leftOut), messages);
    if (!result.saved.warning.empty())
        tell("warning: " + result.saved.warning, messages);
    if (!line.mapOut.isEmpty()) {
        std::string mapWarning;
        if (const auto error = writeMapFile(fileName(line.mapOut), result.pseudonyms, mapWarning)) {
            tell(*error, messages);
            return exitFailed;
        }
        if (!mapWarning.empty())
            tell("warning: " + mapWarning, messages);
    }
    if (!result.remnants) {
        // With --strict, a check that did not run is no clean result.
        tell("the saved records were not checked for the removed hosts: " + result.checkError + ".",
             messages);
        return line.strict ? exitFailed : exitDone;
    }
    const bool remains = tellRemnants(*result.remnants, output, messages);
    return remains && line.strict ? exitRemnants : exitDone;
}

struct cFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using cOwnedFile = std::unique_ptr<std::FILE, cFileCloser>;

// Copies what was written to the file to the stream; false, with errno set, when it cannot.
bool copyOut(std::FILE* file, std::FILE* to) {
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    std::array<char, 1 << 16> block;
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), file)) > 0;)
        if (std::fwrite(block.data(), 1, got, to) != got)
            return false;
    return !std::ferror(file) && std::fflush(to) == 0;
}

// Whether both paths reach the same file.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// One capture of --output-dir, on its own thread: its trace lines and messages are gathered
// apart and written out together once it is over, under `reporting`, so that those of the
// captures cleaned meanwhile do not come between them.
int cleanInto(const cCommandLine& line, const std::string& path, const std::string& directory,
              const std::optional<cPseudonymKey>& key, std::mutex& reporting) {
    const std::string name = fileName(QFileInfo(fileNameText(path)).fileName());
    const std::string output =
        directory + (directory.ends_with(pathSeparator) ? "" : std::string(1, pathSeparator)) +
        name;
    const cOwnedFile trace(std::tmpfile());
    const cOwnedFile messages(std::tmpfile());
    if (!trace || !messages) {
        const std::string reason = std::strerror(errno);
        const std::lock_guard lock(reporting);
        tell("cannot clean " + path + ": no room for its reports: " + reason + ".");
        return exitFailed;
    }
    tell("cleaning " + path + " into " + output, messages.get());
    int status = exitFailed;
    if (sameFile(path, output)) {
        // Saving would put the cleaned capture in the place of the one read.
        tell("cannot clean " + path + " into " + directory +
                 ": the capture is its own output there; give another directory.",
             messages.get());
    } else {
        const cThreadTraceOutput traced(trace.get(), cTraceFlush::blocks);
        status = cleanAsStream(line, path, output, key, messages.get());
    }
    const std::lock_guard lock(reporting);
    if (!copyOut(trace.get(), stdout) || !copyOut(messages.get(), stderr)) {
        tell("cannot write the reports of " + path + ": " + std::strerror(errno) + ".");
        return exitFailed;
    }
    return status;
}

// --output-dir: the captures cleaned as many at a time as there are cores, each on its own
// thread; one that fails does not stop the others.
int cleanIntoDirectory(const cCommandLine& line, const std::optional<cPseudonymKey>& key) {
    const std::string directory = fileName(line.outputDirectory);
    struct stat status {};
    const int error = ::stat(directory.c_str(), &status) != 0 ? errno
                      : S_ISDIR(status.st_mode)               ? 0
                                                              : ENOTDIR;
    if (error != 0) {
        // Not made: a mistyped name would scatter captures into a directory nobody meant.
        tell("cannot write into " + directory + ": " + std::strerror(error) + ".");
        return exitFailed;
    }
    const std::size_t count = static_cast<std::size_t>(line.captures.size());
    std::vector<int> statuses(count, exitFailed);
    std::atomic<std::size_t> next = 0;
    std::mutex reporting;
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            statuses[i] = cleanInto(line, fileName(line.captures[i]), directory, key, reporting);
    };
    {
        const std::size_t threads =
            std::min<std::size_t>(std::max(1U, std::thread::hardware_concurrency()), count);
        std::vector<std::jthread> workers;
        for (std::size_t t = 1; t < threads; ++t)
            workers.emplace_back(work);
        work();
    }
    std::string failed;
    std::size_t failures = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (statuses[i] == exitFailed)
            failed += (failures++ == 0 ? "" : ", ") + fileName(line.captures[i]);
    if (failures > 0) {
        tell(std::to_string(failures) + " of " + std::to_string(count) +
             " captures failed: " + failed + ".");
        return exitFailed;
    }
    return std::find(statuses.begin(), statuses.end(), exitRemnants) != statuses.end()
               ? exitRemnants
               : exitDone;
}

// The pseudonyms' key, read (or made) once for every capture of the run; nullopt when none is
// asked for. A key that cannot be used is told as the line's other mistakes are.
std::optional<int> readKey(const cCommandLine& line, std::optional<cPseudonymKey>& key) {
    if (line.pseudonymised.empty())
        return std::nullopt;
    const std::string keyPath = fileName(line.keyFile);
    const auto read = readKeyFile(keyPath);
    if (const auto* error = std::get_if<std::string>(&read)) {
        std::fprintf(stderr, "vastrel: %s\nTry 'vastrel --help'.\n", error->c_str());
        return exitUsage;
    }
    const cKeyFile& made = std::get<cKeyFile>(read);
    if (made.made)
        tell("made the key file " + keyPath +
             " (32 random bytes, mode 0600): keep it, and keep it secret; the same key gives "
             "the same pseudonyms.");
    key = made.key;
    return std::nullopt;
}

} // namespace

int cleanCapture(const cCommandLine& line) {
    std::optional<cPseudonymKey> key;
    if (const std::optional<int> failed = readKey(line, key))
        return *failed;
    if (!line.outputDirectory.isEmpty())
        return cleanIntoDirectory(line, key);
    // Trace lines go to standard output, as in the window, unless it carries the capture.
    const std::string output = fileName(line.output);
    const cRunTrace trace(output == standardStream ? stderr : stdout);
    return cleanAsStream(line, fileName(line.file), output, key, stderr);
}

} // namespace vastrel
