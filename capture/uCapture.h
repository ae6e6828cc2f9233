#pragma once

#include "capture/uSummaries.h"
#include "model/uConnexions.h"
#include "model/uFrames.h"
#include "model/uHost.h"

#include <string>
#include <string_view>

namespace vastrel {

// The directory that holds the dissector, ending with a separator. Settled at start-up.
extern std::string tsharkDirectory;
#ifdef _WIN32
inline constexpr std::string_view defaultTsharkDirectory = "c:\\Program Files\\Wireshark\\";
inline constexpr std::string_view tsharkFileName = "tshark.exe";
inline constexpr char pathSeparator = '\\';
#else
inline constexpr std::string_view defaultTsharkDirectory = "/usr/bin/";
inline constexpr std::string_view tsharkFileName = "tshark";
inline constexpr char pathSeparator = '/';
#endif

// Time stamp resolution of a capture file, kept so a save writes the same time stamps.
enum class TimePrecision { micro, nano };

// One capture file and everything built from it. Runs create, loadFrames, readSummaries,
// indexFrames once each, in that order; then removeHost and saveAs any number of times.
class cCapture {
public:
    explicit cCapture(std::string fileName) : fileName(std::move(fileName)) {}
    cCapture(const cCapture&) = delete;
    cCapture& operator=(const cCapture&) = delete;

    // Members are destroyed in reverse order: connexions (with the sessions that refer to
    // frames) first, then frames, then hosts.
    std::string fileName;
    cHostsList hosts;
    cFramesList frames;
    cConnexionsList connexions;

    TimePrecision precision() const { return m_precision; }
    // True once loadFrames has opened the file, whether or not it held packets.
    bool loaded() const { return m_loaded; }

    // Reads every packet of the file; the accepted ones become frames numbered by their
    // 1-based position among all packets read. A file that does not open writes libpcap's
    // message as a trace line and leaves no frames.
    void loadFrames();
    // Runs the dissector over the file and pairs its lines with the frames. Throws CaptureError.
    void readSummaries();
    // Builds hosts, connexions and sessions from the frames.
    void indexFrames();
    // Takes the host out with its connexions, their sessions and its frames.
    void removeHost(ipv4 address);
    // Writes the remaining frames to a new pcap file at the path; true when it was written
    // whole, after which fileName is the path.
    bool saveAs(const std::string& path);

private:
    TimePrecision m_precision = TimePrecision::micro;
    bool m_loaded = false;
};

} // namespace vastrel
