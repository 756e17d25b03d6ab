// What the program keeps of the privilege it was started with.
//
// The only privilege the program can use is CAP_SYS_RAWIO, for the direct
// back-end's ioperm; the ppdev back-end needs none beyond the device node.
// Everything else it does (the trace, the report, the waveform, PTEST.LOG)
// must happen with its user's own rights, so:
//   - installed set-user-ID or set-group-ID (its effective user or group is
//     not the one who started it), it refuses to run at all, before it opens
//     or even names a file, and says how to grant the capability instead;
//     dropping the IDs would take CAP_SYS_RAWIO with them, and keeping it
//     across the change is more machinery than the one check;
//   - started with a file capability, it drops every capability but
//     CAP_SYS_RAWIO before anything else, so that a capability granted too
//     generously (cap_dac_override and the like) never opens a file.
#pragma once

#include <sys/types.h>

#include <string>

namespace zeb_io::linux_port {

// The IDs the kernel started the program with.
struct ProcessIds {
    bool secure = false;  // AT_SECURE: the kernel gave more privilege than the user has
    uid_t real_uid = 0, effective_uid = 0;
    gid_t real_gid = 0, effective_gid = 0;
};

ProcessIds current_ids();

// Why a program started with `ids` must not run ("" when it may): it runs
// with another user's or group's rights than its user's. `program` is the
// executable's path, for the advice.
std::string setid_refusal(const ProcessIds& ids, const std::string& program);

// Reduces the capability sets (effective, permitted, inheritable, ambient)
// to CAP_SYS_RAWIO at most. "" on success, else the system's reason.
std::string keep_only_port_capability();

// The program's first step: the refusal above for this process, or, when it
// runs elevated by a file capability, the reduction of its capabilities.
// Answers "" when the program may go on, else the text to show (exit 1).
std::string limit_privilege();

}  // namespace zeb_io::linux_port
