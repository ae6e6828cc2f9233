#include "capture/uPseudonymFiles.h"

#include "capture/uSaveOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vastrel {

namespace {

constexpr std::size_t hexKeySize = 2 * sizeof(cPseudonymKey) + 1; // and a newline

std::string because(const std::string& what) {
    return what + ": " + std::strerror(errno) + ".";
}

// Closes the descriptor when it goes.
class cDescriptor {
public:
    explicit cDescriptor(int fd) : m_fd(fd) {}
    ~cDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    cDescriptor(const cDescriptor&) = delete;
    cDescriptor& operator=(const cDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes it now; false, with errno set, when what was written may be lost.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::variant<cKeyFile, std::string> makeKeyFile(const std::string& path) {
    cKeyFile made;
    made.made = true;
    std::size_t filled = 0;
    while (filled < made.key.size()) {
        const ssize_t got = ::getrandom(made.key.data() + filled, made.key.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return because("cannot draw a key for " + path);
        }
        filled += static_cast<std::size_t>(got);
    }
    // O_EXCL: never writes through a file or a link that appeared meanwhile.
    cDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return because("cannot make the key file " + path);
    // The umask may have taken more away; the key is the owner's alone, and readable to them.
    const bool written = ::fchmod(file.get(), 0600) == 0 &&
                         writeAll(file.get(), made.key.data(), made.key.size()) &&
                         ::fsync(file.get()) == 0 && file.close();
    if (!written) {
        std::string reason = because("cannot write the key file " + path);
        ::unlink(path.c_str());
        return reason;
    }
    return made;
}

int hexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string shown(std::uint8_t c) {
    char text[16];
    if (c >= 0x21 && c < 0x7F)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte 0x%02X", c);
    return text;
}

} // namespace

std::variant<cKeyFile, std::string> readKeyFile(const std::string& path) {
    // O_NONBLOCK: a pipe at the path is refused below rather than waited on.
    cDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return makeKeyFile(path);
        return because("cannot read the key file " + path);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return because("cannot read the key file " + path);
    if (!S_ISREG(status.st_mode))
        return "the key file " + path + " is not a regular file.";
    // One byte more than the longest key tells a file that is too long.
    std::uint8_t bytes[hexKeySize + 1];
    std::size_t size = 0;
    while (size < sizeof bytes) {
        const ssize_t got = ::read(file.get(), bytes + size, sizeof bytes - size);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return because("cannot read the key file " + path);
        }
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    cKeyFile read;
    if (size == read.key.size()) {
        std::memcpy(read.key.data(), bytes, size);
        return read;
    }
    if (size != hexKeySize || bytes[hexKeySize - 1] != '\n') {
        const auto length = size > hexKeySize ? static_cast<std::uintmax_t>(status.st_size) : size;
        return "the key file " + path + " holds " + std::to_string(length) +
               " bytes; a key is 32 bytes, or 64 hexadecimal digits and a newline.";
    }
    for (std::size_t i = 0; i + 1 < hexKeySize; ++i) {
        if (hexDigit(bytes[i]) < 0)
            return "the key file " + path + " is not 64 hexadecimal digits: " + shown(bytes[i]) +
                   " at position " + std::to_string(i + 1) + ".";
    }
    for (std::size_t i = 0; i < read.key.size(); ++i)
        read.key[i] =
            static_cast<std::uint8_t>(hexDigit(bytes[2 * i]) << 4 | hexDigit(bytes[2 * i + 1]));
    return read;
}

std::optional<std::string> writeMapFile(const std::string& path,
                                        std::span<const std::pair<ipv4, ipv4>> pseudonyms,
                                        std::string& warning) {
    std::string text;
    text.reserve(pseudonyms.size() * 32);
    for (const auto& [original, pseudonym] : pseudonyms)
        text.append(addressToText(original)).append(",").append(addressToText(pseudonym)) += '\n';
    // Saved as a capture is, so that no link or file another user placed at the path gets
    // the originals: a file standing there is replaced, never written into.
    std::string error;
    if (!saveWhole(path, text, error, warning, cReaders::ownerAlone))
        return "cannot write the map file " + path + ": " + error + ".";
    return std::nullopt;
}

} // namespace vastrel
