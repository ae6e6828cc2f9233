#include "capture/uPseudonymFiles.h"
#include "support/PcapWriter.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

using namespace vastrel;
using vastrel::test::ip;
using vastrel::test::TempDir;

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
    const auto bytes = vastrel::test::readFile(path);
    return {bytes.begin(), bytes.end()};
}

unsigned modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

template <typename T> const T& expect(const std::variant<cKeyFile, std::string>& read) {
    if (const auto* error = std::get_if<std::string>(&read))
        ADD_FAILURE() << *error;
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
    for (int i = 0; i < 32; ++i)
        raw += static_cast<char>(0xE0 + i % 32);
    writeText(dir.file("raw"), raw);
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
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.name;
        const std::string& error = std::get<std::string>(read);
        EXPECT_NE(error.find("the key file " + path + " "), std::string::npos) << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        EXPECT_EQ(readText(path), c.content) << c.name;
    }
}

TEST(KeyFile, OneThatCannotBeReadOrMadeSaysWhy) {
    TempDir dir;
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
    EXPECT_EQ(writeMapFile(path, pairs), std::nullopt);
    EXPECT_EQ(readText(path), "10.0.0.1,246.35.191.210\n192.168.1.77,2.149.252.170\n");
    EXPECT_EQ(modeOf(path), 0600u);
    const std::string nowhere = dir.file("no folder/map.csv");
    EXPECT_EQ(writeMapFile(nowhere, pairs),
              "cannot write the map file " + nowhere + ": No such file or directory.");
}

} // namespace
