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
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

// Whether the kernel's rule for shared folders (fs.protected_symlinks, fs.protected_regular)
// keeps this process from an entry another user owns there: in a sticky, world-writable folder,
// only the folder's owner and the process itself are trusted.
bool ownedByAnotherInSharedFolder(const std::string& path, uid_t owner) {
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0)
        return false; // what follows tells what is there
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && owner != folder.st_uid && owner != ::geteuid();
}

// The path at the end of the symbolic links the path names, each read relative to the folder
// of the link that holds it; the path itself when it is no link. The end need not exist: a
// link may point to the file a save is about to make. The links are followed here, not by the
// kernel, so the kernel's protection of links in shared folders is applied to each of them.
// The reason when they may not be followed; empty otherwise.
std::string followLinks(const std::string& path, std::string& end) {
    // As many as the system follows before it gives up with ELOOP.
    constexpr int maxLinks = 40;
    end = path;
    for (int followed = 0; followed <= maxLinks; ++followed) {
        struct stat status {};
        if (::lstat(end.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return {};
        if (ownedByAnotherInSharedFolder(end, status.st_uid))
            return "refusing to follow a link another user owns in a shared folder";
        // Some links tell no size; none is longer than a path may be.
        std::string target(std::max<std::size_t>(status.st_size, PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(end.c_str(), target.data(), target.size());
        if (length < 0)
            return {}; // gone meanwhile: what follows tells what is there
        target.resize(static_cast<std::size_t>(length));
        end = target.starts_with(pathSeparator) ? target : folderOf(end) + pathSeparator + target;
    }
    return errorText(ELOOP);
}

// Gives the new file the extended attributes of the file it replaces, the access ACL among
// them, as careful editors do. Runs after the mode is set, which would otherwise change the
// ACL's mask. The names of those that could not be copied, each with its reason.
std::string copyAttributes(const std::string& from, int to) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? std::string() : "all (" + errorText(errno) + ")";
        names.resize(static_cast<std::size_t>(size));
        const ssize_t listed = ::llistxattr(from.c_str(), names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            break;
        }
        if (errno != ERANGE) // ERANGE: one was added meanwhile
            return "all (" + errorText(errno) + ")";
    }
    std::string lost;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* const name = names.data() + at;
        int error = 0;
        for (;;) {
            const ssize_t size = ::lgetxattr(from.c_str(), name, nullptr, 0);
            if (size < 0) {
                error = errno;
                break;
            }
            value.resize(static_cast<std::size_t>(size));
            const ssize_t read = ::lgetxattr(from.c_str(), name, value.data(), value.size());
            if (read >= 0) {
                if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0) != 0)
                    error = errno;
                break;
            }
            if (errno != ERANGE) {
                error = errno;
                break;
            }
        }
        if (error == ENODATA) // removed meanwhile
            continue;
        if (error != 0)
            lost += (lost.empty() ? "" : ", ") + std::string(name) + " (" + errorText(error) + ")";
    }
    return lost;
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

bool cSaveOutput::open(const std::string& destination, std::string& error, std::string& warning,
                       cReaders readers) {
    // Through symbolic links, the file they point to is written, not the links.
    error = followLinks(destination, m_target);
    if (!error.empty())
        return false;
    // What the path reaches, as the kernel follows it: a link of /proc (/dev/fd/N, /dev/stdout)
    // reaches an open file whose link text ("pipe:[N]") is no path.
    struct stat status {};
    bool exists = true;
    if (::stat(destination.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            error = errorText(errno);
            return false;
        }
        exists = false;
    }
    // A regular file is replaced where the links end, unless they end elsewhere: a descriptor's
    // file that has no name there (deleted, or in another mount namespace) can only be written.
    struct stat end {};
    const bool replaceable =
        !exists || (S_ISREG(status.st_mode) && ::stat(m_target.c_str(), &end) == 0 &&
                    end.st_dev == status.st_dev && end.st_ino == status.st_ino);
    if (!replaceable) {
        m_file = std::fopen(destination.c_str(), "wb");
        if (m_file == nullptr)
            error = errorText(errno);
        return m_file != nullptr;
    }
    // Renaming over it would escape the kernel's protection of files in shared folders, which
    // refuses to open them for writing: their owner would keep the file and read what it holds.
    if (exists && ownedByAnotherInSharedFolder(m_target, status.st_uid)) {
        error = "refusing to replace a file another user owns in a shared folder";
        return false;
    }
    // Replacing needs only the folder's permission, but a file protected from writing is meant
    // to be kept; the effective ids decide, so that root may still write it.
    if (exists && ::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0) {
        error = errorText(errno);
        return false;
    }
    // A file that replaces another starts private and takes the other's owner, mode and
    // extended attributes before it holds anything; a new one gets what any new file gets.
    const bool ownerAlone = readers == cReaders::ownerAlone;
    const int descriptor = createTemporary(folderOf(m_target), exists || ownerAlone ? 0600 : 0666,
                                           m_temporary, m_guard);
    if (descriptor < 0) {
        error = errorText(errno) + " (making a temporary file in " + folderOf(m_target) + ")";
        m_temporary.clear();
        return false;
    }
    // The umask may have taken more away; the owner must still be able to read it. The mode also
    // closes the access ACL a folder's default ACL may have given it.
    if (ownerAlone && ::fchmod(descriptor, 0600) != 0) {
        error = errorText(errno) + " (making " + m_temporary + " private)";
        ::close(descriptor);
        return false;
    }
    if (exists && status.st_nlink > 1)
        warning = destination + " was one of " + std::to_string(status.st_nlink) +
                  " hard links to the same file; it is now a file of its own, and the " +
                  "other names keep the earlier content.";
    if (exists && !ownerAlone) {
        // Where the process may: another owner needs the privilege to give files away, a
        // group the membership.
        if (::fchown(descriptor, status.st_uid, status.st_gid) != 0)
            static_cast<void>(::fchown(descriptor, static_cast<uid_t>(-1), status.st_gid));
        ::fchmod(descriptor, status.st_mode & 07777);
        const std::string lost = copyAttributes(m_target, descriptor);
        if (!lost.empty())
            warning += (warning.empty() ? "" : " ") + destination +
                       " loses extended attributes the new file could not take: " + lost + ".";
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
               std::string& warning, cReaders readers) {
    cSaveOutput output;
    if (!output.open(path, error, warning, readers))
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
