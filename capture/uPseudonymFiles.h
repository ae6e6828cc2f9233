#pragma once

#include "capture/uPseudonyms.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace vastrel {

// A key as read from its file, and whether the file was made for it.
struct cKeyFile {
    cPseudonymKey key{};
    bool made = false;
};

// Reads the key file: 32 bytes as they are, or 64 hexadecimal digits followed by a newline.
// When there is no file at the path, makes one (mode 0600) holding 32 random bytes from the
// system and says so. Otherwise the reason, naming the file: it cannot be read or made, it has
// the wrong size, or a character is not a hexadecimal digit.
std::variant<cKeyFile, std::string> readKeyFile(const std::string& path);

// Writes "original,pseudonym" a line, dotted, in the order given, to a new file of the process's
// own, mode 0600, saved as a capture is (see cSaveOutput): it replaces a file that stood there,
// whatever its owner and mode. The reason, naming the file, when it cannot; the warning tells
// what else the save changed.
std::optional<std::string> writeMapFile(const std::string& path,
                                        std::span<const std::pair<ipv4, ipv4>> pseudonyms,
                                        std::string& warning);

} // namespace vastrel
