/*
 * Checks the reading and making of a key file and the writing of a map of address pairs, against
 * real files in temporary folders. Failures come back as text: readKeyFile gives a key or a
 * message, writeMapFile a message or nothing, so the tests compare wording as well as content and
 * file modes. The last test sets up folders, links and owners itself, which needs root, and writes
 * through writeMapAs, which uses a child process when the writer is another user.
 */
#include "capture/uPseudonymFiles.h"
#include "support/PcapWriter.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vastrel;
using vastrel::test::ip;
using vastrel::test::TempDir;

namespace {

// The stream is a temporary, closed at the end of the statement, so the text is on file before the
// caller reads it or changes its mode. A file that already exists is emptied first but keeps its
// owner and mode.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
    const auto bytes = vastrel::test::readFile(path);
    return {bytes.begin(), bytes.end()};
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. Links are
// followed. If stat fails, the zeroed status gives 0 after the failure is noted.
unsigned modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Takes the wanted value out of a result. An error text is noted as a failure that does not end
// the test, and an empty value stands in. Otherwise the reference points into `read`, so a caller
// passing a temporary must copy the value or use it within the same expression.
template <typename T> const T& expect(const std::variant<cKeyFile, std::string>& read) {
    if (const auto* error = std::get_if<std::string>(&read))
        ADD_FAILURE() << *error;
    // Static, because a reference to it is returned.
    static const T none{};
    const T* value = std::get_if<T>(&read);
    return value != nullptr ? *value : none;
}

TEST(KeyFile, AMissingOneIsMadeForItsOwnerAloneAndReadBackTheSame) {
    TempDir dir;
    const std::string path = dir.file("key");
    const cKeyFile made = expect<cKeyFile>(readKeyFile(path));
    EXPECT_TRUE(made.made);
    EXPECT_EQ(modeOf(path), 0600u);
    // What is made is the raw form, 32 bytes, not the hexadecimal one.
    EXPECT_EQ(vastrel::test::readFile(path).size(), 32u);
    const cKeyFile read = expect<cKeyFile>(readKeyFile(path));
    EXPECT_FALSE(read.made);
    EXPECT_EQ(read.key, made.key);
    // Drawn anew each time.
    EXPECT_NE(expect<cKeyFile>(readKeyFile(dir.file("other"))).key, made.key);
}

TEST(KeyFile, RawBytesAndHexadecimalDigitsGiveTheSameKey) {
    TempDir dir;
    std::string raw;
    // Gives 0xE0 up to 0xFF. None of these is an ASCII digit, letter or newline, so the file can
    // only be taken as raw bytes.
    for (int i = 0; i < 32; ++i)
        raw += static_cast<char>(0xE0 + i % 32);
    writeText(dir.file("raw"), raw);
    // Digits of both cases, and a newline that brings the file to 65 bytes.
    writeText(dir.file("hex"),
              "e0E1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9FAFBFCFDFEFF\n");
    const cKeyFile fromRaw = expect<cKeyFile>(readKeyFile(dir.file("raw")));
    EXPECT_FALSE(fromRaw.made);
    EXPECT_EQ(fromRaw.key[0], 0xE0);
    EXPECT_EQ(fromRaw.key[31], 0xFF);
    EXPECT_EQ(expect<cKeyFile>(readKeyFile(dir.file("hex"))).key, fromRaw.key);
}

TEST(KeyFile, BadOnesAreRefusedWithTheirProblem) {
    const std::string digits(64, 'a');
    // Lengths on both sides of the two accepted ones, 32 and 65 bytes. 65 bytes without a newline
    // at the end count as a wrong length, not as a bad digit. Positions count from 1: in "0123g"
    // the 'g' is at position 5, and the blank after 63 digits is at 64, told as a byte value.
    const struct {
        const char* name;
        std::string content;
        const char* problem;
    } cases[] = {
        {"empty", "", "holds 0 bytes; a key is 32 bytes, or 64 hexadecimal digits and a newline."},
        {"short", std::string(31, 'k'), "holds 31 bytes"},
        {"long", std::string(33, 'k'), "holds 33 bytes"},
        {"digits without newline", digits, "holds 64 bytes"},
        {"digits and a carriage return", digits + "\r\n", "holds 66 bytes"},
        {"large", std::string(5000, 'k'), "holds 5000 bytes"},
        {"65 digits", digits + "a", "holds 65 bytes"},
        {"bad digit", "0123g" + digits.substr(5) + "\n",
         "is not 64 hexadecimal digits: 'g' at position 5."},
        {"blank", digits.substr(0, 63) + " \n", "byte 0x20 at position 64."},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        writeText(path, c.content);
        const auto read = readKeyFile(path);
        // Has to end the test on failure, since std::get below would throw if a key had been read.
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.name;
        const std::string& error = std::get<std::string>(read);
        EXPECT_NE(error.find("the key file " + path + " "), std::string::npos) << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        // A refused file keeps its content; it is not replaced by a new key.
        EXPECT_EQ(readText(path), c.content) << c.name;
    }
}

TEST(KeyFile, OneThatCannotBeReadOrMadeSaysWhy) {
    TempDir dir;
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.path(), "the key file " + dir.path() + " is not a regular file."},
        {dir.file("pipe"), "the key file " + dir.file("pipe") + " is not a regular file."},
        {dir.file("no folder/key"),
         "cannot make the key file " + dir.file("no folder/key") + ": No such file or directory."},
    };
    for (const auto& c : cases) {
        const auto read = readKeyFile(c.path);
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.path;
        EXPECT_EQ(std::get<std::string>(read), c.error);
    }
}

TEST(MapFile, HoldsOriginalAndPseudonymALineForItsOwnerAlone) {
    TempDir dir;
    const std::string path = dir.file("map.csv");
    // One that stood there open to others is closed to them.
    writeText(path, "old content that is longer than the map\n");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::pair<ipv4, ipv4> pairs[] = {{ip("10.0.0.1"), ip("246.35.191.210")},
                                           {ip("192.168.1.77"), ip("2.149.252.170")}};
    std::string warning;
    EXPECT_EQ(writeMapFile(path, pairs, warning), std::nullopt);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(readText(path), "10.0.0.1,246.35.191.210\n192.168.1.77,2.149.252.170\n");
    EXPECT_EQ(modeOf(path), 0600u);
    // The map's folder is not made when it is missing. The message also names that folder, as the
    // place where the temporary file was to go.
    const std::string nowhere = dir.file("no folder/map.csv");
    EXPECT_EQ(writeMapFile(nowhere, pairs, warning),
              "cannot write the map file " + nowhere +
                  ": No such file or directory (making a temporary file in " + dir.path() +
                  "/no folder).");
}

// Writes a map to the path as the user, in a process of its own when it is not this one's;
// the error, or empty.
std::string writeMapAs(uid_t user, const std::string& path) {
    const std::pair<ipv4, ipv4> pairs[] = {{ip("10.0.0.1"), ip("246.35.191.210")}};
    std::string warning;
    if (user == ::geteuid())
        return writeMapFile(path, pairs, warning).value_or("");
    // The child's error text comes back through this pipe, since memory written after the fork is
    // not shared.
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return std::strerror(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // The order matters: once setuid has given up root, setgroups and setgid would no longer
        // be permitted. Clearing the supplementary groups keeps root's groups from granting the
        // child access.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(1);
        // An empty text means success and leaves the pipe empty. The child leaves by _exit, so
        // that it neither runs the rest of the tests nor flushes output buffers copied from the
        // parent.
        const std::string error = writeMapFile(path, pairs, warning).value_or("");
        ::_exit(::write(ends[1], error.data(), error.size()) < 0 ? 1 : 0);
    }
    ::close(ends[1]);
    // The parent's own write end had to be closed first, or the read below would never see the end
    // of the pipe. Reading comes before waiting, so that a child with a long message cannot block
    // on a full pipe.
    std::string error;
    char buffer[256];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;)
        if (got > 0)
            error.append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    ::close(ends[0]);
    // Stays -1 when the fork or the wait fails, which WIFEXITED does not take for a normal exit,
    // so those cases are reported as failures below.
    int status = -1;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "uid " + std::to_string(user) + " could not write the map";
    return error;
}

// The originals go to the user alone: a link at the map path is followed as a capture save
// follows it, and the file at its end, or at the path, is replaced by one of the user's own,
// never written into, so that its owner cannot read the map. What the kernel protects in
// shared folders is refused.
TEST(MapFile, IsSavedAsACaptureIsThroughLinksAndOverOtherUsersFiles) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving links and files to other users needs root";
    constexpr uid_t stranger = 12345;
    constexpr uid_t nobody = 65534;
    // The target is taken from the link's own folder: "../theirs.csv" in open/ means theirs.csv in
    // the case's folder. lchown gives away the link itself, and so works on a dangling one too. A
    // failed ASSERT leaves only this lambda, not the test.
    const auto linkTo = [](const std::string& target, const std::string& path, uid_t owner) {
        std::filesystem::create_symlink(target, path);
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << std::strerror(errno);
    };
    // Mode 0666 lets everybody write, so a refusal does not come from the file's permissions, and
    // a mode of 0600 afterwards must come from the map.
    const auto fileOf = [](const std::string& path, uid_t owner) {
        writeText(path, "previous content");
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    };
    const std::string link = "refusing to follow a link another user owns in a shared folder.";
    const std::string file = "refusing to replace a file another user owns in a shared folder.";
    // Paths are relative to the case's folder. `written` counts only when `refusal` is empty.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make; // given the case's folder
        std::string path;
        uid_t writer;
        std::string refusal; // empty: written at `written`
        std::string written;
        std::vector<std::string> untouched; // each still holds "previous content"
    };
    const Case cases[] = {
        {"a link to another user's file with a second name",
         [&](const std::string& d) {
             // The second name shares the file's data, so writing into the file would show there;
             // replacing it leaves the old content under that name.
             fileOf(d + "/theirs.csv", stranger);
             std::filesystem::create_hard_link(d + "/theirs.csv", d + "/theirs too.csv");
             linkTo("../theirs.csv", d + "/open/map.csv", 0);
         },
         "open/map.csv",
         0,
         "",
         "theirs.csv",
         {"theirs too.csv"}},
        {"another user's file",
         [&](const std::string& d) { fileOf(d + "/open/map.csv", stranger); },
         "open/map.csv",
         0,
         "",
         "open/map.csv",
         {}},
        {"another user's link in a shared folder",
         [&](const std::string& d) {
             // The target belongs to the writer, root, so it is the link's owner alone that leads
             // to the refusal.
             fileOf(d + "/secret.csv", 0);
             linkTo("../secret.csv", d + "/shared/map.csv", stranger);
         },
         "shared/map.csv",
         0,
         link,
         "",
         {"secret.csv"}},
        {"another user's dangling link in a shared folder",
         [&](const std::string& d) { linkTo("../made.csv", d + "/shared/map.csv", stranger); },
         "shared/map.csv",
         0,
         link,
         "",
         {}},
        {"another user's file in a shared folder, for a third user",
         [&](const std::string& d) { fileOf(d + "/shared/map.csv", stranger); },
         "shared/map.csv",
         nobody,
         file,
         "",
         {"shared/map.csv"}},
        {"the folder owner's dangling link",
         [&](const std::string& d) { linkTo("../made.csv", d + "/shared/map.csv", 0); },
         "shared/map.csv",
         0,
         "",
         "made.csv",
         {}},
        {"the user's own link to a file of theirs, for that user",
         [&](const std::string& d) {
             // Link, target and writer are the same user, and open/ lets that user put a new file
             // in place.
             fileOf(d + "/open/mine.csv", nobody);
             linkTo("../open/mine.csv", d + "/shared/map.csv", nobody);
         },
         "shared/map.csv",
         nobody,
         "",
         "open/mine.csv",
         {}},
    };
    TempDir dir;
    // Lets the other users pass through to the case folders.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no case sees the files of another.
        const std::string d = dir.file(std::to_string(++index));
        std::filesystem::create_directories(d + "/shared");
        std::filesystem::create_directories(d + "/open");
        ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
        // Set by chmod because the umask limits the mode of new folders. Writable by all with the
        // sticky bit, as /tmp is, makes this the shared folder of the refusals; open/ has no
        // sticky bit.
        ASSERT_EQ(::chmod((d + "/shared").c_str(), 01777), 0);
        ASSERT_EQ(::chmod((d + "/open").c_str(), 0777), 0);
        c.make(d);

        const std::string error = writeMapAs(c.writer, d + "/" + c.path);
        if (c.refusal.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(readText(d + "/" + c.written), "10.0.0.1,246.35.191.210\n");
            // Owner, mode and a link count of 1 together show a new file of the writer's, not the
            // old one written over.
            struct stat status {};
            ASSERT_EQ(::stat((d + "/" + c.written).c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, c.writer);
            EXPECT_EQ(status.st_mode & 07777, 0600u);
            EXPECT_EQ(status.st_nlink, 1u);
        } else {
            EXPECT_EQ(error, "cannot write the map file " + d + "/" + c.path + ": " + c.refusal);
            // A refused dangling link must not have its target created either.
            EXPECT_FALSE(std::filesystem::exists(d + "/made.csv"));
        }
        for (const std::string& name : c.untouched)
            EXPECT_EQ(readText(d + "/" + name), "previous content") << name;
        // directory_iterator does not descend, so the case's folder and both folders in it are
        // listed in turn, whether the map was written or refused.
        for (const char* const sub : {"", "/shared", "/open"})
            for (const auto& entry : std::filesystem::directory_iterator(d + sub))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".vastrel-"))
                    << entry.path();
    }
}

} // namespace
