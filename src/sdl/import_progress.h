#pragma once
// The progress callback of every long import step.
#include <functional>
#include <string_view>

namespace brackwind {

// Receives a short label of the running step and the position of the whole
// operation from 0 to 1; returning false asks the operation to stop, which
// then fails with "Import cancelled.". An empty callback reports nothing and
// never cancels, so every caller tests it before calling.
using ImportProgress = std::function<bool(std::string_view label, double fraction)>;

}  // namespace brackwind
