#include "app/uCommandLine.h"
#include "app/uFileNames.h"
#include "app/uMainWindows.h"
#include "app/uTranslations.h"
#include "capture/uCapture.h"
#include "capture/uExitCleanup.h"

#include <QApplication>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// The arguments as texts from which their bytes come back whole: file names need not be UTF-8.
QStringList rawArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << vastrel::fileNameText(argv[i]);
    return arguments;
}

// What the window's user reads when there is no display to show it on, in place of the toolkit's
// abort.
constexpr const char* noDisplayText =
    "vastrel: no display found for the window (DISPLAY is not set); without one, use the "
    "command line: vastrel --help lists what it does.\n";
constexpr const char* displayFailedText =
    "vastrel: the window cannot start: the toolkit reached no display (see above); without "
    "one, use the command line: vastrel --help lists what it does.\n";

// Whether the toolkit may find a display: one is named, or the toolkit is told which platform
// to draw on (offscreen, say).
bool displayNamed(int argc, char** argv) {
    for (const char* const variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* const value = std::getenv(variable); value != nullptr && *value != 0)
            return true;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform" ||
            std::string_view(argv[i]).starts_with("-platform="))
            return true;
    return false;
}

// While the toolkit starts: its messages as it writes them, but its fatal one (no platform
// could start) gives way to a line of the program's own and exit status 1.
void onToolkitStartMessage(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type == QtFatalMsg) {
        std::fputs(displayFailedText, stderr);
        std::_Exit(1);
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

int usageError(const QString& error) {
    std::fprintf(stderr, "vastrel: %s\nTry 'vastrel --help'.\n", qPrintable(error));
    return vastrel::exitUsage;
}

// Settles the dissector, then runs the window until it closes.
int run(const vastrel::cCommandLine& options) {
    vastrel::TFormMainWindows window;
    if (options.noDialogs)
        window.dialogs = vastrel::TDialogs::unattended();

    window.dissectorDirectory = vastrel::dissectorDirectory(options);
    if (!vastrel::locateDissector(window.dialogs, window.dissectorDirectory))
        return 1;

    window.fitToScreen();
    window.show();
    if (!options.file.isEmpty())
        QTimer::singleShot(0, &window,
                           [&window, file = options.file] { window.loadCapture(file); });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    // A temporary file or a dissector left by Ctrl+C or a kill would outlive the program.
    vastrel::installExitCleanup();
    // Answered before the toolkit starts, so that they need no display.
    const vastrel::cCommandLine asked = vastrel::parseCommandLine(rawArguments(argc, argv));
    if (asked.showVersion || asked.showHelp) {
        if (asked.showVersion)
            std::printf("vastrel %s\n", VASTREL_VERSION);
        else
            std::printf("%s", qPrintable(vastrel::commandLineHelp()));
        return vastrel::exitDone;
    }
    // Cleaning and listing need no display, nor the toolkit's options.
    if (asked.windowless) {
        if (!asked.error.isEmpty())
            return usageError(asked.error);
        return vastrel::runWithoutWindow(asked);
    }

    if (!displayNamed(argc, argv)) {
        std::fputs(noDisplayText, stderr);
        return 1;
    }
    qInstallMessageHandler(onToolkitStartMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(nullptr);
    // The toolkit's dialogs speak the language of the program's own texts.
    const std::unique_ptr<QTranslator> translator = vastrel::toolkitTranslator(QLocale::system());
    if (translator)
        QApplication::installTranslator(translator.get());
    // The toolkit has taken its own options out of argc and argv by now.
    const vastrel::cCommandLine options = vastrel::parseCommandLine(rawArguments(argc, argv));
    if (!options.error.isEmpty())
        return usageError(options.error);
    return run(options);
}
