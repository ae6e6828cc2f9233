#pragma once

#include "app/uCommandLine.h"

namespace vastrel {

// --remove and --remove-from: removes the hosts from the capture, saves the rest and checks
// the saved records for them; returns the exit status.
int cleanCapture(const cCommandLine& line);

} // namespace vastrel
