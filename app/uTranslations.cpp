/*
 * Loads Qt's own translations for a locale, falling back to French, and hands the caller a
 * translator to own and install.
 */
#include "app/uTranslations.h"

#include <QLibraryInfo>
#include <QTranslator>

namespace vastrel {

std::unique_ptr<QTranslator> toolkitTranslator(const QLocale& locale, const QString& folder) {
    const QString where =
        folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto translator = std::make_unique<QTranslator>();
    const QString prefix = QStringLiteral("qtbase");
    const QString separator = QStringLiteral("_");
    // French is tried only after the locale fails, from the same folder.
    if (translator->load(locale, prefix, separator, where) ||
        translator->load(QLocale(QLocale::French), prefix, separator, where))
        return translator;
    return nullptr;
}

} // namespace vastrel
