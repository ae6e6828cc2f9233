/*
 * Picks the directory the dissector is run from. Candidates are listed in order of preference,
 * each ended with the separator by dissectorDirectory so that the program's name can be appended
 * directly, and the first whose file can be run wins.
 */
#include "app/uDissectorLocation.h"

#include "app/uFileNames.h"
#include "capture/uCapture.h"

#include <QByteArray>
#include <QFileInfo>
#include <vector>

namespace vastrel {

std::string dissectorDirectory(const QString& directory) {
    std::string result = fileNameBytes(directory);
    // The test for empty must come first, since back() on an empty string is undefined.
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
        // The first such file is kept for the caller to report, while the search goes on for one
        // that runs.
        if (location.notExecutable.empty())
            location.notExecutable = path;
    }
    location.directory = candidates.front();
    return location;
}

std::string defaultDissectorDirectory() {
    return locateDissectorDirectory({}).directory;
}

} // namespace vastrel
