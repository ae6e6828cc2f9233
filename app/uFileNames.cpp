/*
 * Converts file names between bytes and UTF-16 without loss. fileNameText copies valid runs whole
 * and turns each other byte into a lone surrogate; fileNameBytes encodes the runs between those
 * surrogates and puts the bytes back. This is reversible because sequenceLength refuses encoded
 * surrogates, so valid UTF-8 cannot yield an escape.
 */
#include "app/uFileNames.h"

#include <QStringView>

namespace vastrel {

namespace {

constexpr char16_t escapeBase = 0xDC00;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of the bytes, or 0. Overlong forms,
// surrogates and values beyond U+10FFFF are not valid.
std::size_t sequenceLength(std::string_view bytes) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative. The
    // caller must pass at least one byte.
    const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte's range narrows: after E0 it starts at A0, as less would be
        // overlong, and after ED it ends at 9F, which keeps out U+D800 to U+DFFF.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first so that at(1) stays within the bytes.
    if (bytes.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(at(i)))
            return 0;
    return length;
}

} // namespace

QString fileNameText(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t validStart = 0;
    std::size_t i = 0;
    const auto appendValid = [&] {
        text +=
            QString::fromUtf8(bytes.data() + validStart, static_cast<qsizetype>(i - validStart));
    };
    while (i < bytes.size()) {
        const std::size_t length = sequenceLength(bytes.substr(i));
        if (length > 0) {
            i += length;
            continue;
        }
        // For the bytes 61 E9 62 this flushes "a", adds U+DCE9 and starts a new run at "b".
        appendValid();
        text += QChar(static_cast<char16_t>(escapeBase + static_cast<unsigned char>(bytes[i])));
        validStart = ++i;
    }
    appendValid();
    return text;
}

std::string fileNameBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    qsizetype plainStart = 0;
    const auto appendPlain = [&](qsizetype end) {
        const QByteArray utf8 = QStringView(text).mid(plainStart, end - plainStart).toUtf8();
        bytes.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // The low half of a pair can fall in the escape range: U+1F480 is D83D DC80. Without this
        // skip it would be taken for the byte 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i; // a pair spells one character
            continue;
        }
        if (unit >= escapeBase + 0x80 && unit <= escapeBase + 0xFF) {
            appendPlain(i);
            bytes += static_cast<char>(unit - escapeBase);
            plainStart = i + 1;
        }
    }
    appendPlain(text.size());
    return bytes;
}

} // namespace vastrel
