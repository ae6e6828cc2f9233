#pragma once

#include <QLocale>
#include <QString>
#include <memory>

class QTranslator;

namespace vastrel {

// The toolkit's own texts (dialog buttons, the file dialogs' labels, their questions) in the
// locale's language, or in French, the program's own language, when the toolkit has no
// translation for it. Looks in the folder given, or in the toolkit's translations folder when
// it is empty. Null when neither translation is there: the toolkit then speaks English.
std::unique_ptr<QTranslator> toolkitTranslator(const QLocale& locale,
                                               const QString& folder = QString());

// The program's texts are French, and so are the numbers in them ("1 000 000", "12,5"),
// whatever the system's locale.
inline QLocale textLocale() {
    return QLocale(QLocale::French);
}

} // namespace vastrel
