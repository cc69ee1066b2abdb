// Help texts: each mode's description, with its options from the option
// table and the library's own ranges and defaults filled in.
#pragma once

#include "settings.hpp"

namespace vorn_cli {

// The help of 'mode' on standard output (Mode::None: the whole tool's).
void print_help(Mode mode);
// The short usage that follows a usage error, on standard error.
void print_usage_hint(Mode mode);

}  // namespace vorn_cli
