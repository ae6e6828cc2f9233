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
#include <memory>

namespace {

// The arguments as texts from which their bytes come back whole: file names need not be UTF-8.
QStringList rawArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << vastrel::fileNameText(argv[i]);
    return arguments;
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

    QApplication application(argc, argv);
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
