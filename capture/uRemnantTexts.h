#pragma once

#include "capture/uRemnantScanner.h"
#include "model/uAddress.h"
#include "model/uFrames.h"

#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

// The check's report for a person, a line per address: where it still shows, or that it shows
// nowhere. The records are numbered by their places in the saved file, `savedName`, which holds
// the frames of `saved` in their order.
std::vector<std::string> remnantLines(const cRemnantReport& report, const cFramesList& saved,
                                      std::string_view savedName);
// The same for a report whose records are numbered by their places in the saved file already.
std::vector<std::string> remnantLines(const cRemnantReport& report, std::string_view savedName);
// The report with the records numbered by their places in the saved frames rather than by
// their frame numbers.
cRemnantReport placedInSaved(cRemnantReport report, const cFramesList& saved);
// findInCapture's report for a person, a line per address; the records are numbered as in the
// capture file, its frame numbers.
std::vector<std::string> findLines(const cRemnantReport& report);
std::string macToText(const macAddress& mac);

} // namespace vastrel
