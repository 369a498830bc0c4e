// Words for the status codes a component or the platform returns, so that
// every refusal reaches the user as a reason and not only as a number.
//
// Pure functions; no state.
#pragma once

#include <string>

#include "platform/base_types.h"

namespace qh {

// "format not supported (-10868)"; unknown codes read "status -123".
std::string statusText(OSStatus status);

// A four-character code as text: 'aufx' -> "aufx"; unprintable bytes as '?'.
std::string fourCharText(UInt32 code);

}  // namespace qh
