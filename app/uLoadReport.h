#pragma once

#include <QString>

namespace vastrel {

class cCapture;

// What the window tells about a capture just indexed: why it cannot be used (an error), or
// that only what was read before damage, or before what libpcap cannot read, is shown (a
// warning); nothing for a capture read whole.
struct TLoadReport {
    enum class Kind { none, error, warning };
    Kind kind = Kind::none;
    QString text;
};

TLoadReport loadReport(const cCapture& capture, const QString& path);
// Why the file at the path cannot be read as a capture, with libpcap's reason.
QString unreadableText(const QString& path, const QString& reason);

} // namespace vastrel
