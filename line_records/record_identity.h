// Every record's identity: a random 128-bit id, so that the same record read
// twice (a file given twice, a history loaded again) is known as one, and the
// station's number from record_sequence.h, so that a lost record
// shows as a gap.
#pragma once

#include <string>

namespace pelko_tstr {

// 32 lowercase hex digits from the system's random source: getrandom (or
// /dev/urandom without it) on Linux, RtlGenRandom on Windows (advapi32, which
// every Windows from XP has; BCryptGenRandom needs Vista). Throws
// ReportError when the source fails: a record never gets a guessable id.
std::string new_record_id();

// `line` (a JSON object's text) with "id" and, when `seq` is above 0, "seq"
// added as its last fields: {...,"id":"...","seq":N}. An empty object or a
// text that is no object is answered unchanged.
std::string with_identity(const std::string& line, const std::string& id, unsigned long long seq);

}  // namespace pelko_tstr
