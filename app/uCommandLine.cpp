#include "app/uCommandLine.h"

#include "app/uCaptureTexts.h"
#include "app/uFileNames.h"
#include "capture/uCapture.h"
#include "capture/uRemnants.h"
#include "capture/uStreamCleaning.h"
#include "circle/UCirclePictureFile.h"
#include "circle/UCircleRenderer.h"
#include "circle/uCircleWorker.h"
#include "model/uThreads.h"
#include "model/uTrace.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vastrel {

namespace {

// The one description of the options, for reading them and for the help text.
struct cOptions {
    QCommandLineParser parser;
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Shows the version.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help.")};
    QCommandLineOption tsharkDir{QStringLiteral("tshark-dir"),
                                 QStringLiteral("Looks for tshark in <dir> first, then on PATH "
                                                "and in /usr/bin/."),
                                 QStringLiteral("dir")};
    QCommandLineOption noDialogs{
        QStringLiteral("no-dialogs"),
        QStringLiteral("Answers every dialog as cancelled and writes messages to standard error, "
                       "for scripted use.")};
    QCommandLineOption remove{
        QStringLiteral("remove"),
        QStringLiteral("Removes the host at <address> (four numbers from 0 to 255 joined by "
                       "dots), or every host of a block such as 10.1.0.0/16; may be repeated."),
        QStringLiteral("address")};
    QCommandLineOption removeFrom{
        QStringLiteral("remove-from"),
        QStringLiteral("Removes the addresses and blocks listed in <file>, one a line (blank "
                       "lines and # comments allowed); may be repeated."),
        QStringLiteral("file")};
    QCommandLineOption strict{
        QStringLiteral("strict"),
        QStringLiteral("Exits with status 3 when the check after saving (or --find) finds a "
                       "removed host still in the records.")};
    QCommandLineOption find{QStringLiteral("find"),
                            QStringLiteral("Tells where the capture still carries the addresses "
                                           "given before it, without changing it.")};
    QCommandLineOption output{
        QStringLiteral("output"),
        QStringLiteral("Saves what remains after --remove to <path>; - is standard "
                       "output."),
        QStringLiteral("path")};
    QCommandLineOption tree{QStringLiteral("tree"),
                            QStringLiteral("Prints the capture tree, one node a line, indented by "
                                           "two blanks per level.")};
    QCommandLineOption hosts{QStringLiteral("hosts"),
                             QStringLiteral("Prints the hosts, one address a line.")};
    QCommandLineOption summaries{
        QStringLiteral("summaries"),
        QStringLiteral("Runs tshark for the frames' summaries first (with --tree or --remove).")};
    QCommandLineOption picture{
        QStringLiteral("picture"),
        QStringLiteral("Draws the circle of hosts into <path>, PNG or, when it ends in .svg, SVG."),
        QStringLiteral("path")};
    QCommandLineOption size{QStringLiteral("size"),
                            QStringLiteral("The picture's size, 1000x700 unless given."),
                            QStringLiteral("WxH")};
    QCommandLineOption keepGoing{
        QStringLiteral("keep-going"),
        QStringLiteral("Works on the packets read before a damaged record, with a warning, "
                       "instead of failing (with --remove, --find, --tree, --hosts or "
                       "--picture).")};

    cOptions() {
        parser.setApplicationDescription(QStringLiteral(
            "Looks into an IPv4 capture (Ethernet, Linux cooked or raw IP) and removes hosts "
            "from it.\n"
            "Without --remove, --tree or --hosts it opens the window, on the capture if one is "
            "given.\n\n"
            "  vastrel --remove ADDRESS|BLOCK [--remove-from FILE ...] [--strict] --output OUT "
            "CAPTURE\n"
            "      Saves CAPTURE to OUT without the frames of the hosts, removed in that order, "
            "then\n"
            "      tells on standard error which removed addresses the saved records still "
            "carry.\n"
            "      It reads CAPTURE once, without holding it; - is standard input, and --output -\n"
            "      writes standard output (trace lines and reports then go to standard error).\n"
            "  vastrel --find ADDRESS... CAPTURE\n"
            "      Tells where the records of CAPTURE carry the addresses.\n"
            "  vastrel --tree [--summaries] CAPTURE\n"
            "      Prints the tree of host pairs, sessions and frames.\n"
            "  vastrel --hosts CAPTURE\n"
            "      Prints the hosts in the host list's order, reading CAPTURE (or - for standard\n"
            "      input) once.\n"
            "  vastrel --picture OUT.png [--size WxH] CAPTURE\n"
            "      Draws the circle of hosts as the window first shows it, without a display.\n\n"
            "Saving writes the IPv4 frames that remain; records not analysed (ARP, IPv6, "
            "VLAN-tagged, broadcast and multicast, other protocols) are left out and counted "
            "on standard error.\n\n"
            "Exit status: 0 on success, 1 when the capture cannot be read whole (see "
            "--keep-going) or the output cannot be written, 2 on a usage error, 3 with --strict "
            "when a removed address remains."));
        // Qt's own options, such as -platform, are single-dash words.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({version, help, tsharkDir, noDialogs, remove, removeFrom, output, strict,
                           find, tree, hosts, summaries, picture, size, keepGoing});
        parser.addPositionalArgument(QStringLiteral("capture"),
                                     QStringLiteral("The capture to open or work on."),
                                     QStringLiteral("[capture]"));
    }
};

// The removals in the order given, --remove and --remove-from mixed; an empty text when
// every one reads.
QString readRemovals(const cOptions& options, cCommandLine& result) {
    const QCommandLineParser& parser = options.parser;
    const QStringList removes = parser.values(options.remove);
    const QStringList lists = parser.values(options.removeFrom);
    qsizetype nextRemove = 0;
    qsizetype nextList = 0;
    for (const QString& name : parser.optionNames()) {
        if (options.remove.names().contains(name)) {
            const auto read = readAddressBlock(removes.at(nextRemove++).toStdString());
            if (const auto* error = std::get_if<std::string>(&read))
                return QString::fromStdString(*error);
            result.removals.push_back(std::get<cAddressBlock>(read));
        } else if (options.removeFrom.names().contains(name)) {
            const QString path = lists.at(nextList++);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("cannot read %1: %2.").arg(path, file.errorString());
            const QByteArray text = file.readAll();
            const auto read = readRemovalList(std::string_view(text.constData(), text.size()),
                                              path.toStdString());
            if (const auto* error = std::get_if<std::string>(&read))
                return QString::fromStdString(*error);
            const auto& blocks = std::get<std::vector<cAddressBlock>>(read);
            result.removals.insert(result.removals.end(), blocks.begin(), blocks.end());
        }
    }
    return {};
}

// The mode the options ask for; an empty text when they do not go together.
QString readMode(const cOptions& options, cCommandLine& result, const QStringList& files) {
    const QCommandLineParser& parser = options.parser;
    const bool removing = parser.isSet(options.remove) || parser.isSet(options.removeFrom);
    const bool cleaning = removing || parser.isSet(options.output);
    const bool drawing = parser.isSet(options.picture) || parser.isSet(options.size);
    const int modes = int(cleaning) + int(parser.isSet(options.tree)) +
                      int(parser.isSet(options.hosts)) + int(parser.isSet(options.find)) +
                      int(drawing);
    // Told before the modes are counted, as --size makes no mode of its own.
    if (parser.isSet(options.size) && !parser.isSet(options.picture))
        return QStringLiteral("--size goes with --picture.");
    if (modes > 1)
        return QStringLiteral("Give only one of --remove, --find, --tree, --hosts and --picture.");
    if (parser.isSet(options.tree))
        result.mode = cRunMode::tree;
    else if (parser.isSet(options.hosts))
        result.mode = cRunMode::hosts;
    else if (parser.isSet(options.find))
        result.mode = cRunMode::find;
    else if (cleaning)
        result.mode = cRunMode::clean;
    else if (drawing)
        result.mode = cRunMode::picture;
    result.strict = parser.isSet(options.strict);
    if (result.strict && result.mode != cRunMode::clean && result.mode != cRunMode::find)
        return QStringLiteral("--strict goes with --remove or --find.");

    if (result.mode == cRunMode::find) {
        if (files.size() < 2)
            return QStringLiteral("--find needs at least one address, then the capture.");
        for (qsizetype i = 0; i + 1 < files.size(); ++i) {
            const std::optional<ipv4> address = commandLineAddress(files[i].toStdString());
            if (!address)
                return QStringLiteral("'%1' is not an IPv4 address: four numbers from 0 to 255 "
                                      "joined by dots.")
                    .arg(files[i]);
            result.findAddresses.push_back(*address);
        }
        result.file = files.last();
    } else if (files.size() > 1) {
        return QStringLiteral("Only one capture can be opened.");
    }

    if (drawing) {
        if (parser.values(options.picture).size() > 1 || parser.values(options.size).size() > 1)
            return QStringLiteral("Give --picture and --size once each.");
        result.picture = parser.value(options.picture);
        if (result.picture.isEmpty())
            return QStringLiteral("--picture needs a path.");
        if (parser.isSet(options.size)) {
            const std::optional<QSize> size = pictureSize(parser.value(options.size));
            if (!size)
                return QStringLiteral("--size takes WIDTHxHEIGHT, each from 1 to 16384, such as "
                                      "1000x700.");
            result.pictureWidth = size->width();
            result.pictureHeight = size->height();
        }
    }
    if (cleaning) {
        if (!parser.isSet(options.output))
            return QStringLiteral("--remove needs --output.");
        if (!removing)
            return QStringLiteral("--output needs at least one --remove or --remove-from.");
        if (parser.values(options.output).size() > 1)
            return QStringLiteral("Give only one --output.");
        result.output = parser.value(options.output);
        if (result.output.isEmpty())
            return QStringLiteral("--output needs a path.");
        if (const QString error = readRemovals(options, result); !error.isEmpty())
            return error;
    }
    if (result.summaries && result.mode != cRunMode::tree && result.mode != cRunMode::clean)
        return QStringLiteral("--summaries goes with --tree or --remove.");
    if (result.summaries && result.mode == cRunMode::clean && result.file == "-")
        return QStringLiteral("--summaries needs the capture in a regular file: the dissector "
                              "reads it again, and standard input (-) is read once.");
    if (result.keepGoing && result.mode == cRunMode::window)
        return QStringLiteral(
            "--keep-going goes with --remove, --find, --tree, --hosts or --picture.");
    if (result.windowless && result.file.isEmpty())
        return QStringLiteral("No capture given.");
    return {};
}

std::string fileName(const QString& path) {
    return fileNameBytes(path);
}

// Trace lines sent to a stream in large writes when it is a file or a pipe: removing a busy
// host writes a line per frame, and freeing a capture a line per connexion, and a system
// call per line costs more than the work itself. On a terminal each line still shows at once.
// The lines, their order and their stream are those of the window.
class cTraceBlocks {
public:
    explicit cTraceBlocks(std::FILE* stream) : m_stream(stream) {
        std::FILE* target = stream;
        if (!::isatty(::fileno(stream))) {
            m_file = ::fopencookie(this, "w", {nullptr, &cTraceBlocks::take, nullptr, nullptr});
            if (m_file)
                target = m_file;
        }
        m_previous = setTraceOutput(target);
        s_active = this;
    }
    ~cTraceBlocks() {
        s_active = nullptr;
        setTraceOutput(m_previous);
        if (m_file)
            std::fclose(m_file);
        flush();
    }
    cTraceBlocks(const cTraceBlocks&) = delete;
    cTraceBlocks& operator=(const cTraceBlocks&) = delete;

    // Writes out what is pending, so that a message on the same stream comes after it.
    static void flushActive() {
        if (s_active)
            s_active->flush();
    }

private:
    static constexpr std::size_t blockSize = 1 << 16;

    // Every traceLine flushes its line into here.
    static ssize_t take(void* cookie, const char* data, std::size_t size) {
        auto* const blocks = static_cast<cTraceBlocks*>(cookie);
        blocks->m_pending.append(data, size);
        if (blocks->m_pending.size() >= blockSize)
            blocks->flush();
        return static_cast<ssize_t>(size);
    }
    void flush() {
        std::fwrite(m_pending.data(), 1, m_pending.size(), m_stream);
        std::fflush(m_stream);
        m_pending.clear();
    }

    static inline cTraceBlocks* s_active = nullptr;
    std::FILE* m_stream;
    std::FILE* m_file = nullptr;
    std::FILE* m_previous = nullptr;
    std::string m_pending;
};

void tell(const std::string& message) {
    cTraceBlocks::flushActive();
    std::fprintf(stderr, "vastrel: %s\n", message.c_str());
}

// A run ends right after its work, and the process's end gives all its memory back at once:
// taking a capture apart piece by piece would cost a destruction line per connexion and
// session (over a million on a large capture) and as long as the work itself. So what a run
// holds is left to the end of the process; the window still ends its captures with their
// lines. LeakSanitizer is told that it and all it reaches are kept on purpose, so that it
// still reports what really leaks.
struct cLeftToExit {
    template <class T> void operator()(T* kept) const {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_ignore_object(kept);
#else
        static_cast<void>(kept);
#endif
    }
};
template <class T> using cKeptUntilExit = std::unique_ptr<T, cLeftToExit>;

// Tells of a capture damaged part way: a failure unless the line asks to keep going, a
// warning then. True when the run goes on.
bool goOnAfterDamage(const cCommandLine& line, const std::string& path, const std::string& error,
                     std::int32_t packetsRead, bool mixedInterfaces) {
    const std::string damage =
        "read error after " + std::to_string(packetsRead) + " packets: " + error;
    if (!line.keepGoing) {
        tell("cannot read the capture " + path + ": " + damage +
             ". --keep-going works on the packets read before it.");
        return false;
    }
    const std::string what = mixedInterfaces
                                 ? " mixes interfaces of different link types or snapshot "
                                   "lengths, which libpcap cannot read: "
                                 : " is damaged: ";
    tell("warning: the capture " + path + what + damage +
         ". Only the packets read before it are used.");
    return true;
}

// Loads the capture, with the dissector's summaries when asked, and indexes it; none, once
// the failure is told, when the capture cannot be used.
cKeptUntilExit<cCapture> loadCapture(const cCommandLine& line) {
    std::string dissector;
    if (line.summaries) {
        const cDissectorLocation location = locateDissectorDirectory(line.tsharkDirectory);
        dissector = location.directory + std::string(tsharkFileName);
        const QFileInfo program(fileNameText(dissector));
        const bool usable = program.isFile() && program.isExecutable();
        if (!location.notExecutable.empty())
            tell(location.notExecutable + " is not executable" +
                 (usable ? "; using " + dissector + "." : "."));
        if (!usable) {
            if (location.notExecutable.empty())
                tell(dissector + " not found; give its directory with --tshark-dir.");
            return nullptr;
        }
    }
    const std::string path = fileName(line.file);
    cKeptUntilExit<cCapture> capture(new cCapture(path));
    capture->loadFrames();
    if (!capture->loaded()) {
        tell("cannot read the capture " + path + ": " + capture->loadError() + ".");
        return nullptr;
    }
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

// Tells, on standard error, which removed addresses the saved records still carry, numbered
// by their places in the saved file, and which of their Ethernet addresses kept hosts carry as
// their own (not looked for); nothing when neither. True when an address remains.
bool tellRemnants(const cRemnantReport& report, const std::string& output) {
    if (!report.toTell())
        return false;
    cTraceBlocks::flushActive();
    const std::vector<std::string> lines = remnantLines(report, output);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (report.hosts[i].toTell())
            std::fprintf(stderr, "vastrel: %s\n", lines[i].c_str());
    const auto found =
        static_cast<std::size_t>(std::count_if(report.hosts.begin(), report.hosts.end(),
                                               [](const cRemnant& host) { return host.found(); }));
    if (found == 0)
        return false;
    std::fprintf(stderr, "vastrel: %s still carries %zu of the %zu removed addresses.\n",
                 output.c_str(), found, report.hosts.size());
    return true;
}

// Removes the hosts and saves the rest in one pass over the capture, which is never held
// whole; see cleanStream.
int cleanAsStream(const cCommandLine& line) {
    // Trace lines go to standard output, as in the window, unless it carries the capture.
    const cTraceBlocks trace(fileName(line.output) == standardStream ? stderr : stdout);
    const std::string path = fileName(line.file);
    const std::string output = fileName(line.output);
    const cAddressBlockSet removed(line.removals);
    const cStreamRemovals removals{
        [&removed](ipv4 address) { return removed.contains(address); },
        [&line](const cHostsList& hosts) { return expandRemovals(line.removals, hosts); }};
    bool damaged = false;
    const cStreamCleaning result =
        cleanStream(path, output, removals, [&](const cStreamCleaning& read) {
            damaged = !goOnAfterDamage(line, path, read.readError, read.packetsRead,
                                       read.mixedInterfaces);
            return !damaged;
        });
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
    if (!result.remnants) {
        // With --strict, a check that did not run is no clean result.
        tell("the saved records were not checked for the removed hosts: " + result.checkError +
             ".");
        return line.strict ? exitFailed : exitDone;
    }
    const bool remains = tellRemnants(*result.remnants, output);
    return remains && line.strict ? exitRemnants : exitDone;
}

int clean(const cCommandLine& line) {
    if (!line.summaries)
        return cleanAsStream(line);
    // Trace lines go to standard output, as in the window.
    const cTraceBlocks trace(stdout);
    const auto capture = loadCapture(line);
    if (!capture)
        return exitFailed;
    // What the removal took ends with the process too.
    const cKeptUntilExit<cRemoval> removal(
        capture->removeHosts(expandRemovals(line.removals, capture->hosts())).release());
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

// Lines gathered into large writes: a tree has a line per frame.
class cListing {
public:
    cListing() { m_buffer.reserve(capacity); }
    ~cListing() { flush(); }
    cListing(const cListing&) = delete;
    cListing& operator=(const cListing&) = delete;

    void line(std::string_view indent, std::string_view text) {
        m_buffer += indent;
        m_buffer += text;
        m_buffer += '\n';
        if (m_buffer.size() >= capacity)
            flush();
    }
    // False when standard output did not take everything.
    bool finish() {
        flush();
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }

private:
    static constexpr std::size_t capacity = 1 << 16;
    void flush() {
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout);
        m_buffer.clear();
    }
    std::string m_buffer;
};

// The nodes the tree shows, depth first: connexions in list order, under each the sessions
// that hold its own address pair, under each session its frames.
void listTree(const cCapture& capture, cListing& listing) {
    for (std::size_t c = 0; c < capture.connexions().count(); ++c) {
        const cConnexion& connexion = *capture.connexions().get(c);
        listing.line({}, connexionText(connexion));
        for (std::size_t s = 0; s < connexion.sessions.count(); ++s) {
            const cSession& session = *connexion.sessions.get(s);
            if (!isShownSession(connexion, session))
                continue;
            listing.line("  ", sessionText(session));
            for (std::size_t f = 0; f < session.count(); ++f)
                listing.line("    ", frameText(*session.get(f)));
        }
    }
}

// Lists the hosts in one pass over the capture, which is never held whole.
int listHostsAsStream(const cCommandLine& line) {
    // Standard output carries only the listing.
    const cTraceBlocks trace(stderr);
    const std::string path = fileName(line.file);
    const cStreamHosts read = listHostsStream(path);
    if (!read.loaded) {
        tell("cannot read the capture " + path + ": " + read.loadError + ".");
        return exitFailed;
    }
    if (!read.readError.empty() &&
        !goOnAfterDamage(line, path, read.readError, read.packetsRead, read.mixedInterfaces))
        return exitFailed;
    cListing listing;
    for (const ipv4 address : read.hosts)
        listing.line({}, addressToText(address));
    if (!listing.finish()) {
        tell(std::string("cannot write the listing: ") + std::strerror(errno) + ".");
        return exitFailed;
    }
    return exitDone;
}

int listTree(const cCommandLine& line) {
    // Standard output carries only the listing.
    const cTraceBlocks trace(stderr);
    const auto capture = loadCapture(line);
    if (!capture)
        return exitFailed;
    cListing listing;
    listTree(*capture, listing);
    if (!listing.finish()) {
        tell(std::string("cannot write the listing: ") + std::strerror(errno) + ".");
        return exitFailed;
    }
    return exitDone;
}

// Tells on standard output where the capture carries each address, a line each.
// Two passes over the capture, which is never held whole.
int find(const cCommandLine& line) {
    // Standard output carries only the report.
    const cTraceBlocks trace(stderr);
    const std::string path = fileName(line.file);
    // Read twice: "-" is a file of that name here, not standard input.
    const cStreamFind read =
        findInStream(path == standardStream ? "./" + path : path, line.findAddresses);
    if (!read.loaded) {
        tell("cannot read the capture " + path + ": " + read.loadError + ".");
        return exitFailed;
    }
    if (!read.readError.empty() &&
        !goOnAfterDamage(line, path, read.readError, read.packetsRead, read.mixedInterfaces))
        return exitFailed;
    const cRemnantReport& report = read.report;
    cListing listing;
    for (const std::string& text : findLines(report))
        listing.line({}, text);
    if (!listing.finish()) {
        tell(std::string("cannot write the report: ") + std::strerror(errno) + ".");
        return exitFailed;
    }
    return report.found() && line.strict ? exitRemnants : exitDone;
}

// Draws the circle as the window first shows the capture, on the toolkit's screenless
// platform.
int picture(const cCommandLine& line) {
    // Standard output stays empty; only the loading thread writes trace lines until the join.
    const cTraceBlocks trace(stderr);
    // The toolkit starts while the capture loads: both take a while. The thread that indexed
    // the capture makes the scene right after (see initialScene); the hosts' places, which
    // need only their number, are worked out here meanwhile.
    cKeptUntilExit<cCapture> capture;
    // Makes part of the scene and of the picture beside the thread that asks for it; used no
    // more once the picture is written.
    cCircleWorker helper;
    std::shared_ptr<const cCircleScene> scene;
    std::promise<std::size_t> hostCount;
    std::future<std::size_t> counted = hostCount.get_future();
    std::jthread loading = startBeside([&line, &capture, &helper, &scene, &hostCount] {
        capture = loadCapture(line);
        hostCount.set_value(capture ? capture->hosts().count() : 0);
        if (capture)
            scene = initialScene(*capture, &helper);
    });
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "vastrel";
    char* argv[] = {name, nullptr};
    const QGuiApplication application(argc, argv);
    const QScreen* const screen = QGuiApplication::primaryScreen();
    const QSize size(line.pictureWidth, line.pictureHeight);
    const int dotsPerInch = screen ? qRound(screen->logicalDotsPerInch()) : 96;
    // What the drawing needs of the toolkit and of memory is made ready meanwhile too. The
    // renderer and the frame, like the capture, are left to the end of the process.
    const cKeptUntilExit<TCircleRenderer> renderer(new TCircleRenderer(helper));
    renderer->prepare(emptyFrame(size, QGuiApplication::font(), dotsPerInch),
                      TCircleRenderer::Use::onePicture);
    auto places = initialPlaces(counted.get(), size);
    loading.join();
    if (!capture)
        return exitFailed;
    const cKeptUntilExit<const TCircleFrame> frame(new TCircleFrame(initialFrame(
        std::move(scene), std::move(places), size, QGuiApplication::font(), dotsPerInch)));
    QString error;
    if (!writeCirclePicture(*renderer, *frame, fileName(line.picture), error)) {
        tell("cannot write " + fileName(line.picture) + ": " + error.toStdString() + ".");
        return exitFailed;
    }
    return exitDone;
}

// An option neither the program nor the toolkit takes; empty when there is none. The toolkit
// takes its own (such as -platform) out of the line only once it starts.
QString unknownOption(const QCommandLineParser& parser) {
    static const QStringList toolkitOptions{"platform",
                                            "platformpluginpath",
                                            "platformtheme",
                                            "plugin",
                                            "qwindowgeometry",
                                            "geometry",
                                            "qwindowicon",
                                            "icon",
                                            "qwindowtitle",
                                            "title",
                                            "reverse",
                                            "session",
                                            "testability",
                                            "display",
                                            "name",
                                            "visual",
                                            "nograb",
                                            "dograb",
                                            "style",
                                            "stylesheet",
                                            "widgetcount",
                                            "qmljsdebugger"};
    for (const QString& name : parser.unknownOptionNames())
        if (!toolkitOptions.contains(name))
            return name;
    return {};
}

} // namespace

cCommandLine parseCommandLine(const QStringList& arguments) {
    cOptions options;
    cCommandLine result;
    const bool read = options.parser.parse(arguments);
    // Asking for the version or the help is answered whatever else the line holds.
    result.showVersion = options.parser.isSet(options.version);
    result.showHelp = options.parser.isSet(options.help);
    result.noDialogs = options.parser.isSet(options.noDialogs);
    result.tsharkDirectory = options.parser.value(options.tsharkDir);
    result.summaries = options.parser.isSet(options.summaries);
    result.keepGoing = options.parser.isSet(options.keepGoing);
    result.windowless =
        options.parser.isSet(options.remove) || options.parser.isSet(options.removeFrom) ||
        options.parser.isSet(options.strict) || options.parser.isSet(options.find) ||
        options.parser.isSet(options.output) || options.parser.isSet(options.tree) ||
        options.parser.isSet(options.hosts) || options.parser.isSet(options.picture) ||
        options.parser.isSet(options.size) || result.summaries || result.keepGoing;
    // A mistyped option is told as a usage error before any window is tried, in the same
    // words as those of the modes without window.
    const QString unknown = unknownOption(options.parser);
    if (!unknown.isEmpty())
        result.windowless = true;
    const QStringList files = options.parser.positionalArguments();
    if (!files.isEmpty())
        result.file = files.first();
    if (!unknown.isEmpty())
        result.error = QStringLiteral("Unknown option '%1'.").arg(unknown);
    else if (!read)
        result.error = options.parser.errorText();
    else if (options.parser.isSet(options.tsharkDir) && result.tsharkDirectory.isEmpty())
        result.error = QStringLiteral("--tshark-dir needs a directory.");
    else
        result.error = readMode(options, result, files);
    return result;
}

std::optional<ipv4> commandLineAddress(std::string_view text) {
    ipv4 address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
            value = value * 10 + unsigned(text[digits++] - '0');
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text.front() == '0'))
            return std::nullopt;
        text.remove_prefix(digits);
        address = address << 8 | value;
    }
    if (!text.empty())
        return std::nullopt;
    return address;
}

std::optional<QSize> pictureSize(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return std::nullopt;
    bool wide = false;
    bool high = false;
    const int width = parts[0].toInt(&wide);
    const int height = parts[1].toInt(&high);
    // Digits only: no sign, blank or base prefix.
    for (const QString& part : parts)
        for (const QChar c : part)
            if (!c.isDigit())
                return std::nullopt;
    if (!wide || !high || width < 1 || height < 1 || width > 16384 || height > 16384)
        return std::nullopt;
    return QSize(width, height);
}

int runWithoutWindow(const cCommandLine& line) {
    // A file written into a pipe whose reader went away is told as a write error, not ended in
    // silence; a listing on standard output ends quietly there, as a filter's does.
    if (line.mode == cRunMode::clean || line.mode == cRunMode::picture)
        std::signal(SIGPIPE, SIG_IGN);
    switch (line.mode) {
    case cRunMode::clean:
        return clean(line);
    case cRunMode::find:
        return find(line);
    case cRunMode::picture:
        return picture(line);
    case cRunMode::hosts:
        return listHostsAsStream(line);
    default:
        return listTree(line);
    }
}

QString commandLineHelp() {
    // Without an application object the parser cannot know the program's name.
    return cOptions().parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                QStringLiteral("vastrel"));
}

std::string dissectorDirectory(const QString& directory) {
    std::string result = fileNameBytes(directory);
    if (result.empty() || result.back() != pathSeparator)
        result += pathSeparator;
    return result;
}

cDissectorLocation locateDissectorDirectory(const QString& asked) {
    std::vector<std::string> candidates;
    if (!asked.isEmpty())
        candidates.push_back(dissectorDirectory(asked));
    // An empty entry of the search path would mean the current directory: not a place a
    // program is meant to come from.
    for (const QByteArray& entry : qgetenv("PATH").split(':'))
        if (!entry.isEmpty())
            candidates.push_back(dissectorDirectory(fileNameText(entry.toStdString())));
    candidates.emplace_back(defaultTsharkDirectory);

    cDissectorLocation location;
    for (const std::string& directory : candidates) {
        const std::string path = directory + std::string(tsharkFileName);
        const QFileInfo program(fileNameText(path));
        if (!program.isFile())
            continue;
        if (program.isExecutable()) {
            location.directory = directory;
            return location;
        }
        if (location.notExecutable.empty())
            location.notExecutable = path;
    }
    location.directory = candidates.front();
    return location;
}

std::string defaultDissectorDirectory() {
    return locateDissectorDirectory({}).directory;
}

std::string dissectorDirectory(const cCommandLine& line) {
    return locateDissectorDirectory(line.tsharkDirectory).directory;
}

} // namespace vastrel
