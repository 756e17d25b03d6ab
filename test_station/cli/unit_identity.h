// The names a production record is keyed by: the unit tested (its serial),
// the station and the operator. They come from the command line or from the
// window's prompt and go into each report record as they were typed, so they
// are checked once, where they enter.
#pragma once

#include <cstddef>
#include <string>

namespace pelko_tstr {

// The longest unit, station or operator name.
inline constexpr std::size_t kMaxIdLength = 64;

// Why `text` cannot name a unit, station or operator ("" when it can): it
// must be 1 to 64 printable ASCII characters (space to '~'), neither
// beginning nor ending with a space, so that a record's key reads the same
// wherever it is printed and compared. `what` names the value in the message
// ("--unit", "the unit").
std::string id_problem(const std::string& what, const std::string& text);

}  // namespace pelko_tstr
