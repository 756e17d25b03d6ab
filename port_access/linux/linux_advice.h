// Operator advice for the refusals of the Linux port back-ends.
//
// Each text says what went wrong and what to do about it, in words that make
// sense in a message box. The same text opens the start-up message and the
// PortError of every access that the refusal makes impossible.
#pragma once

#include <string>
#include <vector>

namespace zeb_io::linux_port {

// ppdev back-end.
std::string advice_no_parport_tree(const std::string& proc_root);
std::string advice_no_port_found(const std::string& proc_root);
// `found` lists what the kernel has, e.g. "parport0 at 0xD010 (/dev/parport0)";
// `first_base` is the base of one of them that --lpt-map takes, for the
// example option; 0 when none is.
std::string advice_no_port_at_lpt_bases(const std::string& lpt_bases, const std::vector<std::string>& found,
                                        unsigned first_base);
std::string advice_no_port_at(const std::string& known_ports);
std::string advice_open_device(const std::string& device, int err);
// A path that is not a ppdev node (character device, major 99).
std::string advice_not_ppdev(const std::string& device);
// The exclusive claim answered ENXIO: another driver has registered on the port.
std::string advice_port_held(const std::string& device, const std::vector<std::string>& drivers,
                             const std::string& devices_dir);
std::string advice_claim(const std::string& device, int err);

// Direct I/O back-end. `lockdown_mode` is the active kernel lockdown mode
// ("integrity", "confidentiality") or empty when there is none.
std::string advice_ioperm(int err, const std::string& lockdown_mode, const std::string& lockdown_path,
                          const std::string& program);

// Direct I/O at an address where the kernel lists no parallel port. `listed`
// names those it does list ("parport0 at 0x378, ..."), empty for none.
std::string advice_direct_no_port(const std::string& listed);
// Direct I/O from an elevated program at an address that is neither a port the
// kernel lists nor a standard LPT base.
std::string advice_direct_elevated(const std::string& listed);

}  // namespace zeb_io::linux_port
