// The files being made that an abrupt end of the program must not leave
// behind: a new file written beside its target, until it has replaced the
// target or been removed. A second signal ends the program at once, from its
// handler; remove_unfinished_files() there takes them away first.
#pragma once

#include <string>

namespace file_rules {

// Holds `name` until forget_unfinished(); answers its slot, or -1 when the
// name is too long or every slot is taken (the name is then not held). Held
// before the file is created: a file that exists under such a name (which
// carries the process id) is this process's own or a dead one's leftover.
int hold_unfinished(const std::string& name);
void forget_unfinished(int slot);  // -1: nothing

// Removes every file held now. Only async-signal-safe calls: for a signal
// handler.
void remove_unfinished_files();

}  // namespace file_rules
