#pragma once

#include <QString>
#include <string>

namespace vastrel {

// The directory as the program keeps it, ending with the separator.
std::string dissectorDirectory(const QString& directory);

// Where the dissector is taken from.
struct cDissectorLocation {
    // The first directory holding an executable "tshark", among the directory asked for (if
    // any), those of the search path in order and the library's default; when none does, the
    // directory asked for, else the default. Ends with the separator.
    std::string directory;
    // A "tshark" met on the way that is a file but cannot be run; empty when none was.
    std::string notExecutable;
};
cDissectorLocation locateDissectorDirectory(const QString& asked);
// The directory of the first executable "tshark" on the search path, else the default.
std::string defaultDissectorDirectory();

} // namespace vastrel
