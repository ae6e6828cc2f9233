/*
 * Opens a capture, from a path or standard input, as a stdio stream for libpcap and steps through
 * its records. open gets the stream from openStream, which also works out the time resolution, and
 * that decides the precision asked of libpcap. A pipe is wrapped in a cReadAhead, which the stream
 * keeps pointing to. cRecordReader borrows the handle of a capture already opened, so the capture
 * must outlive it. It reads a plain file at offsets of its own, and libpcap's stream is moved only
 * when handOver passes the reading back.
 */
#include "capture/uRecordBlocks.h"

#include "capture/uStreamCleaning.h"
#include "model/uTrace.h"

#include <algorithm>
#include <sys/stat.h>

namespace vastrel {

// Standard input when it is a pipe: read once, so its first bytes, read ahead to tell the
// capture's kind and time resolution, are handed to libpcap again in front of the rest.
class cReadAhead {
public:
    static constexpr int descriptor = STDIN_FILENO;

    // Reads as far as the first pcapng interface block, or the first four bytes of any other
    // file; false, with errno set, when reading fails.
    bool readHead() {
        if (!fill(4))
            return false;
        // These four bytes read the same in either byte order, so they can be tested before the
        // order is known. fill also succeeds when the input ends early, hence the size check after
        // it.
        if (m_head.size() < 4 || std::memcmp(m_head.data(), "\x0A\x0D\x0D\x0A", 4) != 0)
            return true;
        const auto u32 = [this](std::size_t at) {
            std::uint32_t value = 0;
            std::memcpy(&value, m_head.data() + at, 4);
            return m_bigEndian ? __builtin_bswap32(value) : value;
        };
        if (!fill(12))
            return false;
        if (m_head.size() < 12)
            return true;
        // Read while m_bigEndian is still false, so the value is in this machine's order; the
        // byte-order mark 0x1A2B3C4D comes out reversed when the section was written in the other.
        // It must be set before any length is read: 28 would otherwise read as 0x1C000000.
        m_bigEndian = u32(8) == 0x4D3C2B1A;
        // Blocks other than interface blocks may come before the first one.
        std::size_t at = u32(4);
        for (int block = 0; block < 16 && at < maxHead; ++block) {
            if (!fill(at + 8) || m_head.size() < at + 8)
                return true;
            const std::uint32_t type = u32(at), length = u32(at + 4);
            // With the block at 28 and a length of 20, the head is filled to 48 bytes.
            if (type == 1)
                return fill(std::min<std::size_t>(at + length, maxHead));
            // Packet blocks end the search. A length below 12 cannot hold a block's type and its
            // two lengths, and 0 would keep the loop in place.
            if (type == 2 || type == 3 || type == 6 || length < 12)
                return true;
            at += length;
        }
        return true;
    }
    std::span<const char> head() { return m_head; }

    // The stream libpcap reads: the bytes read ahead, then the rest. The object must outlive it.
    std::FILE* stream() {
        // Without a seek function the stream cannot be repositioned; without a close function,
        // closing it leaves this object and standard input as they are.
        return ::fopencookie(this, "r", {&cReadAhead::read, nullptr, nullptr, nullptr});
    }

private:
    static constexpr std::size_t maxHead = 1 << 16;

    // Reads until the head holds `size` bytes or the input ends.
    bool fill(std::size_t size) {
        // Asks only for what is missing, so the head never grows past `size` and the rest stays in
        // the pipe.
        while (m_head.size() < size) {
            char buffer[4096];
            const ssize_t got =
                ::read(descriptor, buffer, std::min(sizeof buffer, size - m_head.size()));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            m_head.insert(m_head.end(), buffer, buffer + got);
        }
        return true;
    }
    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
        auto* const self = static_cast<cReadAhead*>(cookie);
        // A call that reaches the end of the head returns short, and stdio asks again: with a head
        // of 48 bytes, a request for 4096 gets 48 and the next one reads the pipe.
        if (self->m_given < self->m_head.size()) {
            const std::size_t part = std::min(size, self->m_head.size() - self->m_given);
            std::memcpy(buffer, self->m_head.data() + self->m_given, part);
            self->m_given += part;
            return static_cast<ssize_t>(part);
        }
        ssize_t got;
        while ((got = ::read(descriptor, buffer, size)) < 0 && errno == EINTR) {
        }
        return got;
    }

    std::vector<char> m_head;
    std::size_t m_given = 0;
    bool m_bigEndian = false;
};

// Defined here because the header only declares cReadAhead, and unique_ptr needs the whole type to
// delete it. The handle is declared after `buffer` and `readAhead`, so it is destroyed before
// them.
cOpenCapture::cOpenCapture() = default;
cOpenCapture::~cOpenCapture() = default;

std::FILE* cOpenCapture::openStream(const std::string& path, std::string& error) {
    if (path != standardStream) {
        std::FILE* const file = openCaptureFile(path, error);
        if (file != nullptr) {
            times = fileTimes(file);
            std::rewind(file);
        }
        return file;
    }
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
        // Closing the duplicate leaves descriptor 0 open, but both share one file offset, so the
        // stream has to be set to the start below.
        std::FILE* const file = ::fdopen(::dup(STDIN_FILENO), "rb");
        if (file == nullptr) {
            error = errorText(errno);
            return nullptr;
        }
        times = fileTimes(file);
        if (std::fseek(file, 0, SEEK_SET) != 0) {
            error = errorText(errno);
            std::fclose(file);
            return nullptr;
        }
        return file;
    }
    seekable = false;
    // Kept in the capture because the stream refers to it; being set also tells cRecordReader to
    // leave the reading to libpcap.
    readAhead = std::make_unique<cReadAhead>();
    if (!readAhead->readHead()) {
        error = errorText(errno);
        return nullptr;
    }
    const std::span<const char> head = readAhead->head();
    // The head is opened as a file in memory so that fileTimes can read it without consuming the
    // pipe. For empty input `times` keeps its defaults.
    if (!head.empty())
        if (std::FILE* const memory =
                ::fmemopen(const_cast<char*>(head.data()), head.size(), "rb")) {
            times = fileTimes(memory);
            std::fclose(memory);
        }
    std::FILE* const file = readAhead->stream();
    if (file == nullptr)
        error = errorText(errno);
    return file;
}

bool cOpenCapture::open(const std::string& path, std::string& error, bool trace) {
    std::FILE* const file = openStream(path, error);
    if (file == nullptr) {
        if (trace)
            traceLine({path, ": ", error});
        return false;
    }
    std::setvbuf(file, buffer.get(), _IOFBF, ioBufferSize);
    // Interfaces after the first may have a finer resolution than it.
    reading = times.perInterface ? TimePrecision::nano : times.precision;
    ErrorBuffer errorBuffer{};
    handle.reset(pcap_fopen_offline_with_tstamp_precision(file, libpcapPrecision(reading),
                                                          errorBuffer.data()));
    // libpcap owns the stream only once there is a handle, so this failure closes it here, while
    // the link type failure below must not.
    if (!handle) {
        std::fclose(file);
        error = errorBuffer.data();
        if (trace)
            traceLine(error);
        return false;
    }
    const std::optional<cLinkLayer> layer = linkLayerOf(pcap_datalink(handle.get()));
    if (!layer) {
        error = unsupportedLinkType(pcap_datalink(handle.get()));
        if (trace)
            traceLine(error);
        return false;
    }
    link = *layer;
    return true;
}

void cOpenCapture::noteDamage(std::string& error, bool& mixedInterfaces) const {
    error = pcap_geterr(handle.get());
    std::FILE* const stream = pcap_file(handle.get());
    mixedInterfaces = times.perInterface && stoppedAtMixedInterface(stream, std::ftell(stream));
}

cRecordReader::cRecordReader(const cOpenCapture& capture) : m_handle(capture.handle.get()) {
    std::FILE* const stream = pcap_file(m_handle);
    const int descriptor = ::fileno(stream);
    struct stat status {};
    std::array<std::uint32_t, 6> fileHeader{};
    // pread leaves the file offset alone, so libpcap's stream is undisturbed when one of these
    // checks fails. Every early return leaves m_buffer empty, which makes next use libpcap.
    if (capture.readAhead || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::pread(descriptor, fileHeader.data(), sizeof fileHeader, 0) !=
            static_cast<ssize_t>(sizeof fileHeader))
        return;
    const std::uint32_t magic = fileHeader[0];
    // Fractions are handed out unscaled, so the file's resolution must be the one asked for: 5
    // microseconds read as nanoseconds would have to become 5000.
    const bool micro = magic == 0xA1B2C3D4 && capture.reading == TimePrecision::micro;
    const bool nano = magic == 0xA1B23C4D && capture.reading == TimePrecision::nano;
    // Version 2.4, in this machine's order.
    if ((!micro && !nano) || fileHeader[1] != (4u << 16 | 2u) || pcap_is_swapped(m_handle) != 0)
        return;
    m_descriptor = descriptor;
    m_snapshot = static_cast<std::size_t>(std::max(pcap_snapshot(m_handle), 0));
    m_offset = sizeof fileHeader;
    // Room for the longest record next accepts, header included, so a fill for one always fits.
    m_buffer.resize(std::max(ioBufferSize, recordHeaderSize + m_snapshot));
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool cRecordReader::fill(std::size_t size) {
    if (size > m_buffer.size())
        return false;
    // Moves the unread bytes to the front, which invalidates data handed out before. m_offset +
    // m_at stays the file offset of the next record: with m_at 1048000 and m_end 1048576, 576
    // bytes move and m_offset grows by 1048000.
    std::memmove(m_buffer.data(), m_buffer.data() + m_at, m_end - m_at);
    m_offset += static_cast<off_t>(m_at);
    m_end -= m_at;
    m_at = 0;
    while (m_end < size) {
        const ssize_t got = ::pread(m_descriptor, m_buffer.data() + m_end, m_buffer.size() - m_end,
                                    m_offset + static_cast<off_t>(m_end));
        if (got < 0 && errno == EINTR)
            continue;
        // The end of the file and a failed read are not told apart here; libpcap meets the same
        // spot again after handOver.
        if (got <= 0)
            return false;
        m_end += static_cast<std::size_t>(got);
    }
    return true;
}

int cRecordReader::handOver(pcap_pkthdr*& header, const u_char*& data) {
    std::FILE* const stream = pcap_file(m_handle);
    const off_t at = m_offset + static_cast<off_t>(m_at);
    // An empty buffer makes the change to libpcap permanent.
    m_buffer = {};
    if (::fseeko(stream, at, SEEK_SET) != 0) {
        // Worded as libpcap words a failed read.
        std::snprintf(pcap_geterr(m_handle), PCAP_ERRBUF_SIZE, "error reading dump file: %s",
                      std::strerror(errno));
        return PCAP_ERROR;
    }
    return pcap_next_ex(m_handle, &header, &data);
}

void traceDamage(std::int32_t packetsRead, const std::string& error) {
    traceLine({"read error after ", std::to_string(packetsRead), " packets: ", error});
}

} // namespace vastrel
