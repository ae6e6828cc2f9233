#pragma once

#include <functional>

class QActionGroup;
class QLineEdit;

namespace vastrel {

// The choice of how the circle groups hosts, offered by the host filter box: in its context
// menu, and in the menu of a small button at its end. The actions ("Grouper par /24",
// "Grouper par /16", "Ne pas grouper"; objects GroupBy24, GroupBy16, GroupNone) are checkable,
// one at a time, "Ne pas grouper" first; `chosen` is told the prefix picked (0 for none).
QActionGroup* addHostGroupingMenu(QLineEdit& filter, std::function<void(int prefix)> chosen);

} // namespace vastrel
