#include "capture/uSaveOutput.h"

#include "capture/uCapture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vastrel {

namespace {

std::string errorText(int error) {
    return std::strerror(error);
}

// The folder that holds the file a path names.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(pathSeparator);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string(1, pathSeparator) : path.substr(0, slash);
}

// The path at the end of the symbolic links the path names, each read relative to the folder
// of the link that holds it; the path itself when it is no link. The end need not exist: a
// link may point to the file a save is about to make. False, with errno set, on a loop.
bool followLinks(const std::string& path, std::string& end) {
    // As many as the system follows before it gives up with ELOOP.
    constexpr int maxLinks = 40;
    end = path;
    for (int followed = 0; followed <= maxLinks; ++followed) {
        struct stat status {};
        if (::lstat(end.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        // Some links tell no size; none is longer than a path may be.
        std::string target(std::max<std::size_t>(status.st_size, PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(end.c_str(), target.data(), target.size());
        if (length < 0)
            return true; // gone meanwhile: what follows tells what is there
        target.resize(static_cast<std::size_t>(length));
        end = target.starts_with(pathSeparator) ? target : folderOf(end) + pathSeparator + target;
    }
    errno = ELOOP;
    return false;
}

// Makes a new file in the folder under a short name of its own, so that a destination name of
// any length leaves room for it, and registers it for removal should a signal end the program.
// The ending signals wait in this thread until it is registered, and a handler running on another
// thread (the check beside a save) waits for the registration. Returns the descriptor, or -1 with
// errno set.
int createTemporary(const std::string& folder, mode_t mode, std::string& path,
                    std::optional<cTemporaryFileGuard>& guard) {
    static constexpr std::string_view letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const cCleanupStartGuard starting;
    int descriptor = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::array<unsigned char, 8> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
            error = errno;
            break;
        }
        path = folder + pathSeparator + ".vastrel-";
        for (const unsigned char byte : random)
            path += letters[byte % letters.size()];
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        error = descriptor < 0 ? errno : 0;
    }
    if (descriptor >= 0)
        guard.emplace(path);
    errno = error;
    return descriptor;
}

} // namespace

cSaveOutput::~cSaveOutput() {
    if (m_file != nullptr)
        std::fclose(m_file);
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

bool cSaveOutput::open(const std::string& destination, std::string& error, std::string& warning) {
    // Through symbolic links, the file they point to is written, not the links.
    if (!followLinks(destination, m_target)) {
        error = errorText(errno);
        return false;
    }
    struct stat status {};
    bool exists = true;
    if (::stat(m_target.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            error = errorText(errno);
            return false;
        }
        exists = false;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        m_file = std::fopen(destination.c_str(), "wb");
        if (m_file == nullptr)
            error = errorText(errno);
        return m_file != nullptr;
    }
    // Replacing needs only the folder's permission, but a file protected from writing is meant
    // to be kept; the effective ids decide, so that root may still write it.
    if (exists && ::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0) {
        error = errorText(errno);
        return false;
    }
    // A file that replaces another starts private and takes the other's owner and mode
    // before it holds anything; a new one gets what any new file gets.
    const int descriptor =
        createTemporary(folderOf(m_target), exists ? 0600 : 0666, m_temporary, m_guard);
    if (descriptor < 0) {
        error = errorText(errno) + " (making a temporary file in " + folderOf(m_target) + ")";
        m_temporary.clear();
        return false;
    }
    if (exists) {
        // Where the process may: another owner needs the privilege to give files away, a
        // group the membership.
        if (::fchown(descriptor, status.st_uid, status.st_gid) != 0)
            static_cast<void>(::fchown(descriptor, static_cast<uid_t>(-1), status.st_gid));
        ::fchmod(descriptor, status.st_mode & 07777);
        if (status.st_nlink > 1)
            warning = destination + " was one of " + std::to_string(status.st_nlink) +
                      " hard links to the same file; it is now a file of its own, and the " +
                      "other names keep the earlier content.";
    }
    m_file = ::fdopen(descriptor, "wb");
    if (m_file == nullptr) {
        error = errorText(errno);
        ::close(descriptor);
        return false;
    }
    return true;
}

bool cSaveOutput::close() {
    std::FILE* const file = m_file;
    m_file = nullptr;
    return file == nullptr || std::fclose(file) == 0;
}

bool cSaveOutput::commit(std::string& error) {
    if (m_temporary.empty())
        return true;
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        error = errorText(errno);
        return false;
    }
    m_temporary.clear();
    // So that the new name, too, survives a crash of the system.
    const int folder = ::open(folderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool saveWhole(const std::string& path, std::string_view bytes, std::string& error,
               std::string& warning) {
    cSaveOutput output;
    if (!output.open(path, error, warning))
        return false;
    const int descriptor = ::fileno(output.file());
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno != EINTR) {
            error = errorText(errno);
            warning.clear();
            return false;
        }
        if (written > 0)
            done += static_cast<std::size_t>(written);
    }
    if ((output.temporary() && ::fsync(descriptor) != 0) || !output.close()) {
        error = errorText(errno);
        warning.clear();
        return false;
    }
    if (!output.commit(error)) {
        warning.clear();
        return false;
    }
    return true;
}

} // namespace vastrel
