#pragma once

#include "capture/uExitCleanup.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vastrel {

// Who may read a file a save makes: what the file it replaces allowed, or its owner alone.
enum class cReaders { asReplaced, ownerAlone };

// Where a save writes. A regular file, or a path where there is none yet, gets a temporary
// file beside it that takes its place once complete, with the replaced file's owner, mode and
// extended attributes; anything else the path reaches (a device, a terminal, a pipe, also one
// open as /dev/fd/N or /dev/stdout) is written to directly. Symbolic links, even those that
// point nowhere yet, are followed to the file at their end, which is written while they stay.
// A file the process may not write is refused, as any program would refuse it, and so is what
// the kernel protects in sticky world-writable folders: another user's links and regular
// files. An output that is not committed leaves the destination as it was and removes its
// temporary file. For its owner alone, the new file is the process's, of mode 0600, and takes
// nothing from the file it replaces.
class cSaveOutput {
public:
    cSaveOutput() = default;
    cSaveOutput(const cSaveOutput&) = delete;
    cSaveOutput& operator=(const cSaveOutput&) = delete;
    ~cSaveOutput();

    // False, with the reason, when there is nowhere to write. The warning tells what a
    // successful save will have changed beyond the destination, or lost of it.
    bool open(const std::string& destination, std::string& error, std::string& warning,
              cReaders readers = cReaders::asReplaced);

    std::FILE* file() const { return m_file; }
    // The stream is closed by another owner from now on.
    void handOver() { m_file = nullptr; }
    // Closes the stream; false, with errno set, when what it held could not be written.
    bool close();
    bool temporary() const { return !m_temporary.empty(); }

    // Puts the complete temporary file in the destination's place; its content has reached
    // the disk by then. False, with the reason, when it cannot.
    bool commit(std::string& error);

private:
    std::FILE* m_file = nullptr;
    std::string m_target;
    std::string m_temporary;
    std::optional<cTemporaryFileGuard> m_guard;
};

// Saves the bytes to the path as a cSaveOutput writes; false, with errno's text in `error`,
// when they could not all be written.
bool saveWhole(const std::string& path, std::string_view bytes, std::string& error,
               std::string& warning, cReaders readers = cReaders::asReplaced);

} // namespace vastrel
