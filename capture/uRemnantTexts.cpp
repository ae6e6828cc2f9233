/*
 * Turns a remnant report into lines for a person, one per address in the report's order. Each line
 * is built by appending: the address, the counted records with their numbers, where and in what
 * form the address was found, and last the Ethernet addresses left out of the search. The wordings
 * for a saved file and for a capture share the same helpers and pass them different nouns.
 */
#include "capture/uRemnantTexts.h"

#include <span>
#include <utility>

namespace vastrel {

std::string macToText(const macAddress& mac) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : mac) {
        if (!text.empty())
            text += ':';
        // Both halves of the byte are written, so a leading zero stays: 0x0a gives "0a".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

namespace {

// "N saved records (records a, b, ... of out.pcap)": the count with its noun, if any, and the
// first numbers under the name given.
std::string recordsText(std::size_t records, std::string_view noun,
                        std::span<const std::int32_t> numbers, std::string_view numbersName,
                        std::string_view numbersOf = {}) {
    std::string text = std::to_string(records) + " ";
    if (!noun.empty())
        text += std::string(noun) + " ";
    text += records == 1 ? "record" : "records";
    // The plural here goes by how many numbers are listed, not by the count: 12 records with only
    // number 3 kept read "12 saved records (record 3, ... of out.pcap)".
    text += " (" + std::string(numbersName) + (numbers.size() > 1 ? "s " : " ");
    for (std::size_t i = 0; i < numbers.size(); ++i)
        text += (i ? ", " : "") + std::to_string(numbers[i]);
    if (records > numbers.size())
        text += ", ...";
    text += std::string(numbersOf) + ")";
    return text;
}

// ", in the payload, as dotted text": where the scan found the address, and in what forms.
std::string whereText(const cRemnant& host) {
    std::string text = ", in the ";
    text += host.inHeader && host.inPayload ? "header and payload"
            : host.inHeader                 ? "header"
                                            : "payload";
    text += ", as";
    const char* separator = " ";
    for (const auto& [present, form] :
         {std::pair{host.asBytes, "address bytes"}, std::pair{host.asText, "dotted text"},
          std::pair{host.asMac, "Ethernet address"},
          std::pair{host.asReverseName, "reverse-lookup name"}})
        if (present) {
            text += separator;
            text += form;
            separator = ", ";
        }
    return text;
}

// Empty when the host has no shared address; otherwise each clause brings its own leading
// semicolon, so callers append it without a test.
std::string sharedText(const cRemnant& host, std::string_view owner) {
    std::string text;
    for (const macAddress& mac : host.sharedMacs)
        text += "; its Ethernet address " + macToText(mac) + " is also " + std::string(owner) +
                ", not looked for";
    return text;
}

} // namespace

// Works on its own copy of the report. The added 1 turns an index into a place counted from one:
// if frames 2, 5 and 9 were saved, frame 5 becomes record 2. A report already renumbered must not
// pass through again, as its places would be taken for frame numbers.
cRemnantReport placedInSaved(cRemnantReport report, const cFramesList& saved) {
    for (cRemnant& host : report.hosts)
        for (std::int32_t& frame : host.frames)
            frame = static_cast<std::int32_t>(saved.firstFrom(frame) + 1);
    return report;
}

std::vector<std::string> remnantLines(const cRemnantReport& report, const cFramesList& saved,
                                      std::string_view savedName) {
    return remnantLines(placedInSaved(report, saved), savedName);
}

std::vector<std::string> remnantLines(const cRemnantReport& report, std::string_view savedName) {
    std::vector<std::string> lines;
    for (const cRemnant& host : report.hosts) {
        std::string line =
            addressToText(host.address) + (host.pseudonymised ? " (pseudonymised): " : ": ");
        if (!host.found()) {
            line += "nowhere in the saved records";
        } else {
            line += "still in " +
                    recordsText(host.records, "saved", host.frames, "record",
                                " of " + std::string(savedName)) +
                    whereText(host);
        }
        // Added even after "nowhere", because these addresses were left out of the search and that
        // word does not cover them.
        line += sharedText(host, "a kept host's");
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> findLines(const cRemnantReport& report) {
    std::vector<std::string> lines;
    for (const cRemnant& host : report.hosts) {
        std::string line = addressToText(host.address) + ": ";
        if (host.ownRecords > 0)
            line += "source or destination of " +
                    recordsText(host.ownRecords, {}, host.ownFrames, "frame") + "; ";
        // With 3 own records and none besides, the line ends "source or destination of 3 records
        // (frames 1, 2, 4); in no other record".
        if (host.records > 0)
            line += std::string(host.ownRecords > 0 ? "also in " : "in ") +
                    recordsText(host.records, host.ownRecords > 0 ? "other" : "", host.frames,
                                "frame") +
                    whereText(host);
        else
            line += host.ownRecords > 0 ? "in no other record" : "in no record";
        line += sharedText(host, "another host's");
        lines.push_back(line);
    }
    return lines;
}

} // namespace vastrel
