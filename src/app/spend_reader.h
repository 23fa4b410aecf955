#pragma once
// What the tray tooltip and the budget alert read from the ledger. Production wires these to
// load_settings and to a fresh build_summary per call (the records cache keeps that cheap while the
// logs are unchanged); tests give fixed figures. Each may run on any thread and must not throw.
#include <functional>

#include "store/settings.h"

namespace mb {

struct SpendReader {
  std::function<Settings()> load_settings;
  std::function<double()> today;  // `today` of a fresh spend summary, US dollars
  std::function<double()> month;  // `month` of a fresh spend summary, US dollars
};

}  // namespace mb
