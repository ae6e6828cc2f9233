// The modes that work without the window.
#include "app/uCaptureTexts.h"
#include "app/uCleanRun.h"
#include "app/uCommandLine.h"
#include "app/uRunOutput.h"
#include "capture/uStreamCleaning.h"
#include "circle/UCirclePictureFile.h"
#include "circle/UCircleRenderer.h"
#include "circle/uCircleWorker.h"
#include "model/uThreads.h"

#include <QGuiApplication>
#include <QScreen>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

namespace vastrel {

namespace {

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

// Ends a listing on standard output; false, told as `what` that cannot be written, when it
// does not get there whole.
bool finishListing(cListing& listing, const char* what) {
    if (listing.finish())
        return true;
    tell(std::string("cannot write the ") + what + ": " + std::strerror(errno) + ".");
    return false;
}

// Lists the hosts in one pass over the capture, which is never held whole.
int listHostsAsStream(const cCommandLine& line) {
    // Standard output carries only the listing.
    const cRunTrace trace(stderr);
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
    if (!finishListing(listing, "listing"))
        return exitFailed;
    return exitDone;
}

int listTree(const cCommandLine& line) {
    // Standard output carries only the listing.
    const cRunTrace trace(stderr);
    const auto capture = loadCapture(line);
    if (!capture)
        return exitFailed;
    cListing listing;
    listTree(*capture, listing);
    if (!finishListing(listing, "listing"))
        return exitFailed;
    return exitDone;
}

// Tells on standard output where the capture carries each address, a line each.
// Two passes over the capture, which is never held whole.
int find(const cCommandLine& line) {
    // Standard output carries only the report.
    const cRunTrace trace(stderr);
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
    if (!finishListing(listing, "report"))
        return exitFailed;
    return report.found() && line.strict ? exitRemnants : exitDone;
}

// Draws the circle as the window first shows the capture, on the toolkit's screenless
// platform.
int picture(const cCommandLine& line) {
    // Standard output stays empty; only the loading thread writes trace lines until the join.
    const cRunTrace trace(stderr);
    // The toolkit starts while the capture loads: both take a while. The thread that indexed
    // the capture makes the scene right after (see initialScene); the hosts' places, which
    // need only their number, are worked out here meanwhile.
    std::unique_ptr<cCapture> capture;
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
    // What the drawing needs of the toolkit and of memory is made ready meanwhile too.
    const auto renderer = std::make_unique<TCircleRenderer>(helper);
    renderer->prepare(emptyFrame(size, QGuiApplication::font(), dotsPerInch),
                      TCircleRenderer::Use::onePicture);
    const std::size_t hosts = counted.get();
    auto places = line.pictureGroup == 0 ? initialPlaces(hosts, size) : nullptr;
    loading.join();
    if (!capture)
        return exitFailed;
    // Grouped, the nodes are known once the scene is.
    if (line.pictureGroup != 0) {
        scene = std::make_shared<const cCircleScene>(
            cCircleScene::grouped(*scene, {line.pictureGroup, {}}));
        places = initialPlaces(scene->hosts().size(), size);
    }
    const auto frame = std::make_unique<const TCircleFrame>(initialFrame(
        std::move(scene), std::move(places), size, QGuiApplication::font(), dotsPerInch));
    QString error;
    if (!writeCirclePicture(*renderer, *frame, fileName(line.picture), error)) {
        tell("cannot write " + fileName(line.picture) + ": " + error.toStdString() + ".");
        return exitFailed;
    }
    return exitDone;
}

} // namespace

int runWithoutWindow(const cCommandLine& line) {
    // A file written into a pipe whose reader went away is told as a write error, not ended in
    // silence; a listing on standard output ends quietly there, as a filter's does.
    if (line.mode == cRunMode::clean || line.mode == cRunMode::picture)
        std::signal(SIGPIPE, SIG_IGN);
    switch (line.mode) {
    case cRunMode::clean:
        return cleanCapture(line);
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

} // namespace vastrel
