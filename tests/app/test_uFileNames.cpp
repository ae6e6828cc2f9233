/*
 * Checks that fileNameText and fileNameBytes carry a file name from raw bytes to QString and back
 * without loss, for valid UTF-8 and for byte sequences that UTF-8 forbids.
 */
#include "app/uFileNames.h"

#include <gtest/gtest.h>

namespace vastrel {
namespace {

TEST(FileNames, EveryNameComesBackAsItsBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
    };
    // The overlong case is split into two literals because a hex escape takes in every hex digit
    // after it, so a following b would join \xAF.
    const Case cases[] = {
        {"plain", "capture.pcap", true},
        {"accents", "\xC3\xA9t\xC3\xA9.pcap", true},
        {"CJK", "\xE6\x8D\x95\xE8\x8E\xB7.pcap", true},
        {"outside the basic plane", "\xF0\x9F\x93\xA6.pcap", true},
        {"Latin-1", "caf\xE9.pcap", false},
        {"cut sequence at the end", "a\xC3", false},
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"stray continuation and 0xFF", "\x80x\xFF", false},
        {"valid and invalid mixed", "\xC3\xA9\xE9\xF0\x9F\x93\xA6\xFE", false},
        {"empty", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = fileNameText(c.bytes);
        EXPECT_EQ(fileNameBytes(text), c.bytes);
        if (c.utf8)
            EXPECT_EQ(text, QString::fromUtf8(c.bytes.data(), qsizetype(c.bytes.size())));
        else
            EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
    }
    // A text typed by a user is written as UTF-8.
    EXPECT_EQ(fileNameBytes(QStringLiteral("sortie-\u00e9\U0001F4E6.pcap")),
              "sortie-\xC3\xA9\xF0\x9F\x93\xA6.pcap");
}

} // namespace
} // namespace vastrel
