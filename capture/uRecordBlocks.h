#pragma once
// Records read from a capture through libpcap and written out, a MiB at a time: a system call
// per MiB rather than per record.

#include "capture/uCaptureFile.h"
#include "capture/uPcapHandles.h"
#include "model/uFrames.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pcap/pcap.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace vastrel {

inline constexpr std::size_t ioBufferSize = 1 << 20;
inline constexpr std::size_t recordHeaderSize = 16;

inline std::string errorText(int error) {
    return std::strerror(error);
}

class cReadAhead;

// A capture file open for reading through libpcap, with a large buffer: libpcap reads its
// records through the stream. "-" is standard input.
struct cOpenCapture {
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(ioBufferSize);
    std::unique_ptr<cReadAhead> readAhead;
    PcapHandle handle;
    cFileTimes times;
    cLinkLayer link = cLinkLayer::ethernet;
    // The precision asked of libpcap.
    TimePrecision reading = TimePrecision::micro;
    // False for a pipe, which cannot be read again.
    bool seekable = true;

    cOpenCapture();
    ~cOpenCapture();
    cOpenCapture(const cOpenCapture&) = delete;
    cOpenCapture& operator=(const cOpenCapture&) = delete;

    // The stream to read, with `times` read from it; none, with the reason, when there is none.
    std::FILE* openStream(const std::string& path, std::string& error);

    // False, with the reason as loading gives it, when the file cannot be used; with `trace`,
    // the trace line loading writes then is written.
    bool open(const std::string& path, std::string& error, bool trace);

    // Where reading stopped before the end of the file: libpcap's words, and whether a pcapng
    // interface of another link type or snapshot length stopped it.
    void noteDamage(std::string& error, bool& mixedInterfaces) const;
};

// The records of an open capture, one after the other, as pcap_next_ex gives them. A plain
// pcap file (this machine's byte order, version 2.4, read at its own time resolution) is read
// straight from the file a large block at a time, its records handed out where they lie in the
// block; libpcap reads any other capture, and takes over a plain one at the first record that
// is not plain (longer than the snapshot length, cut short, or a failed read), which it reads
// and tells about as it would have from the start.
class cRecordReader {
public:
    explicit cRecordReader(const cOpenCapture& capture);
    cRecordReader(const cRecordReader&) = delete;
    cRecordReader& operator=(const cRecordReader&) = delete;

    // 1 with the next record, valid until the next call; 0 at the end of the capture;
    // PCAP_ERROR where reading stopped (the capture's noteDamage tells why).
    int next(pcap_pkthdr*& header, const u_char*& data) {
        if (m_buffer.empty())
            return pcap_next_ex(m_handle, &header, &data);
        if (m_end - m_at < recordHeaderSize && !fill(recordHeaderSize))
            return handOver(header, data);
        std::array<std::uint32_t, 4> fields;
        std::memcpy(fields.data(), m_buffer.data() + m_at, recordHeaderSize);
        const std::size_t length = fields[2];
        if (length > m_snapshot ||
            (m_end - m_at < recordHeaderSize + length && !fill(recordHeaderSize + length)))
            return handOver(header, data);
        // libpcap reads the time stamp's fields as signed 32-bit numbers.
        m_header.ts.tv_sec = static_cast<std::int32_t>(fields[0]);
        m_header.ts.tv_usec = static_cast<std::int32_t>(fields[1]);
        m_header.caplen = fields[2];
        m_header.len = fields[3];
        header = &m_header;
        data = m_buffer.data() + m_at + recordHeaderSize;
        m_at += recordHeaderSize + length;
        return 1;
    }

private:
    // Keeps the unread bytes and reads more behind them until `size` are there; false at the
    // end of the file, or when reading fails.
    bool fill(std::size_t size);
    // libpcap reads from the record not yet handed out on.
    int handOver(pcap_pkthdr*& header, const u_char*& data);

    pcap_t* m_handle;
    int m_descriptor = -1;
    std::size_t m_snapshot = 0;
    // Empty when libpcap reads; else the bytes read, from the file's offset `m_offset` on.
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
    off_t m_offset = 0;
    pcap_pkthdr m_header{};
};

// The trace line of a capture damaged part way.
void traceDamage(std::int32_t packetsRead, const std::string& error);

// Kept records gathered into one block and written out whenever the next might not fit; see
// cCapture::saveAs.
class cBlockWriter {
public:
    cBlockWriter(int descriptor, bool temporary)
        : m_block(ioBufferSize + recordHeaderSize + 14 + 65535), m_descriptor(descriptor),
          m_temporary(temporary) {}

    // False, with errno set, when the block could not be written out.
    bool add(const pcap_pkthdr& header, std::uint32_t fraction, std::span<const std::uint8_t> bytes,
             std::size_t asRead) {
        const std::size_t length = header.caplen;
        if (m_pending + recordHeaderSize + length > m_block.size()) {
            if (!flush())
                return false;
            if (recordHeaderSize + length > m_block.size())
                m_block.resize(recordHeaderSize + length);
        }
        // The record header as libpcap writes it: 32-bit fields in the machine's order, the
        // seconds cut to 32 bits.
        const std::array<std::uint32_t, 4> fields{static_cast<std::uint32_t>(header.ts.tv_sec),
                                                  fraction, header.caplen, header.len};
        std::uint8_t* const at = m_block.data() + m_pending;
        std::memcpy(at, fields.data(), recordHeaderSize);
        std::memcpy(at + recordHeaderSize, bytes.data(), asRead);
        std::memset(at + recordHeaderSize + asRead, 0, length - asRead);
        m_last = std::span(at + recordHeaderSize, length);
        m_pending += recordHeaderSize + length;
        return true;
    }

    // The bytes of the record added last, as they will be written.
    std::span<std::uint8_t> last() const { return m_last; }

    bool flush() {
        for (std::size_t done = 0; done < m_pending;) {
            const ssize_t written = ::write(m_descriptor, m_block.data() + done, m_pending - done);
            if (written < 0 && errno != EINTR)
                return false;
            if (written > 0)
                done += static_cast<std::size_t>(written);
        }
        m_notWrittenBack += m_pending;
        m_pending = 0;
        // The disk starts on what is written while the rest is read, so that the closing
        // fsync waits for the last piece only. Only a hint.
        if (m_temporary && m_notWrittenBack >= writeBackStep) {
            ::sync_file_range(m_descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
            m_notWrittenBack = 0;
        }
        return true;
    }

private:
    static constexpr std::size_t writeBackStep = 16 << 20;
    std::vector<std::uint8_t> m_block;
    std::size_t m_pending = 0;
    std::span<std::uint8_t> m_last;
    int m_descriptor;
    bool m_temporary;
    std::size_t m_notWrittenBack = 0;
};

} // namespace vastrel
