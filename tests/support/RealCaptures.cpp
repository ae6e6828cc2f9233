/*
 * Picks the folder of real captures afresh on each call, from the environment first and then from
 * a fixed place relative to the source directory. File paths and the skip message are built from
 * that same choice, so the two branches must stay in step.
 */
#include "support/RealCaptures.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace vastrel::test {

namespace {

const char* const variable = "VASTREL_TEST_CAPTURES";

std::string besideProject() {
    return std::string(VASTREL_SOURCE_DIR) + "/../shared/captures";
}

bool isFolder(const std::string& path) {
    // With an error code given, a path that cannot be examined counts as no folder instead of
    // throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

} // namespace

std::string realCapturesFolder() {
    // A variable that is set names the one place to look, so a wrong one is not hidden by the
    // default.
    if (const char* named = std::getenv(variable); named != nullptr && *named != '\0')
        return isFolder(named) ? std::string(named) : std::string();
    const std::string beside = besideProject();
    return isFolder(beside) ? beside : std::string();
}

std::string realCapture(const std::string& name) {
    const std::string folder = realCapturesFolder();
    // Only the folder has been checked, so the file itself may still be absent.
    return folder.empty() ? std::string() : folder + "/" + name;
}

bool realCapturesRequired() {
    const char* ci = std::getenv("CI");
    // The match is exact: CI=1 or CI=TRUE does not count.
    return ci != nullptr && std::string_view(ci) == "true";
}

std::string noRealCapturesReason() {
    // Same condition as in realCapturesFolder(): a variable set to nothing counts as unset, so the
    // message then names the default folder.
    if (const char* named = std::getenv(variable); named != nullptr && *named != '\0')
        return std::string("no real captures: ") + variable + " names " + named +
               ", which is not a folder";
    return "no real captures: " + besideProject() + " does not exist (" + variable +
           " can name another folder)";
}

std::string sampleCapture() {
    return std::string(VASTREL_SOURCE_DIR) + "/samples/sample.pcap";
}

} // namespace vastrel::test
