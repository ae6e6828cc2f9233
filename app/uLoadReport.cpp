/*
 * Turns a capture's two error texts into at most one report: a load error comes first and makes an
 * error, a read error alone makes a warning with the number of packets read, and neither gives the
 * empty default.
 */
#include "app/uLoadReport.h"

#include "app/uCaptureCounts.h"
#include "app/uFileNames.h"
#include "capture/uCapture.h"

#include <QCoreApplication>

namespace vastrel {

namespace {

// Free functions have no tr() of their own, so the translation context is spelled out here.
QString tr(const char* text) {
    return QCoreApplication::translate("vastrel::TLoadReport", text);
}

} // namespace

QString unreadableText(const QString& path, const QString& reason) {
    return tr("La capture %1 ne peut pas être lue :\n%2").arg(path, reason);
}

TLoadReport loadReport(const cCapture& capture, const QString& path) {
    if (!capture.loadError().empty())
        return {TLoadReport::Kind::error, unreadableText(path, fileNameText(capture.loadError()))};
    if (capture.readError().empty())
        return {};
    const QString what =
        capture.mixedInterfaces()
            ? tr("La capture %1 mêle, après %2, des interfaces de types de lien ou de "
                 "longueurs de capture différents, que libpcap ne sait pas lire :\n%3\n")
            : tr("La capture %1 est endommagée après %2 :\n%3\n");
    // One arg() call fills all three places in a single pass, so a "%2" inside the path stays as
    // it is.
    return {TLoadReport::Kind::warning,
            (what + tr("Seules les trames lues avant l'erreur sont montrées."))
                .arg(path, counted(capture.packetsRead(), tr("paquet"), tr("paquets")),
                     fileNameText(capture.readError()))};
}

} // namespace vastrel
