#pragma once
// The reason of the layer's last refusal on the calling thread (lastFailureReason in ZPicFiles.h).

#include <string>

namespace zpic {
namespace detail {

// Sets the reason the failing call gives, in words (a path is not part of it: the caller names
// the file). The public calls clear it on entry.
void setFailureReason(std::string reason);
void clearFailureReason();

} // namespace detail
} // namespace zpic
