#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vastrel {

// File names are bytes, the toolkit's texts UTF-16. These two turn one into the other so that
// every name comes back as the same bytes: valid UTF-8 reads as the text it spells, as with
// QFile::decodeName, and each byte that is not part of valid UTF-8 stands in the text as a
// lone surrogate, U+DC80 to U+DCFF, which turns back into that byte (where decodeName would
// put U+FFFD and lose it).
QString fileNameText(std::string_view bytes);
std::string fileNameBytes(const QString& text);

} // namespace vastrel
