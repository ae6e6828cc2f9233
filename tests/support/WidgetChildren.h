#pragma once

#include <QLatin1String>
#include <QObject>

namespace vastrel::test {

// The widget or object of that name under parent, as the window names its parts; none when
// there is no such child of that type.
template <typename T> T* child(const QObject& parent, const char* name) {
    return parent.findChild<T*>(QLatin1String(name));
}

} // namespace vastrel::test
