#include "chain_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iomanip>

#include "headless.h"
#include "jep106.h"
#include "loopback.h"
#include "production.h"
#include "shown_text.h"
#include "standard_streams.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace pelko_tstr {

using chain_survey::Check;
using chain_survey::Device;
using chain_survey::Findings;
using chain_survey::Result;
using json = nlohmann::ordered_json;

namespace {

constexpr const char* kChainSurvey = "Chain survey";
constexpr const char* kScansPassed = "CHAIN SCANS passed";
// The data-length command for eight-bit shifts; sent last with the loopback
// bit, it leaves the controller as a whole START leaves it.
constexpr std::uint8_t kEightBitShifts = 0xB8;

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string port_text(const ChainRun& run) {
    return "LPT " + std::to_string(run.lpt_item + 1) + " (" + hex(zuzadize::port_base(run.port_number), 3) + ")";
}

const char* kind_of_code(std::uint8_t code) {
    switch (code) {
        case zuzadize::kStatusNothingFound: return "nothing found";
        case zuzadize::kStatusFennock: return "Fennock cable";
        case zuzadize::kStatusBrisel: return "Brisel cable";
        case zuzadize::kStatusTimeout: return "time-out";
        default: return "controller fault";
    }
}

// What a broken chain is, in the result line.
std::string broken_phrase(const std::string& kind) {
    if (kind == "tdo-stuck-1") return "TDO stuck at 1";
    if (kind == "tdo-stuck-0") return "TDO stuck at 0";
    if (kind == "flaky") return "two reads of the chain differ";
    if (kind == "empty") return "no device between TDI and TDO";
    if (kind == "open") return "the chain is open";
    if (kind == "too-long") return "no end found within the survey's bounds";
    if (kind == "invalid-idcode") return "an invalid IDCODE";
    if (kind == "count-differs") return "the BYPASS count disagrees with the IDCODE pass";
    if (kind == "ir-unreadable") return "the instruction registers could not be read";
    if (kind == "time-out") return "controller time-out during the survey";
    if (kind == "no-epp") return "every bit read 0 through the port's EPP cycle: the port is likely not in EPP mode";
    if (kind == "bsdl-differs") return "a BSDL file disagrees with the chain";
    return kind;
}

const char* result_word(Result r) {
    switch (r) {
        case Result::passed: return "passed";
        case Result::failed: return "FAILED";
        case Result::note: return "note";
        case Result::skipped: return "-";
    }
    return "?";
}

const char* json_result(Result r) {
    switch (r) {
        case Result::passed: return "passed";
        case Result::failed: return "failed";
        case Result::note: return "note";
        case Result::skipped: return "not judged";
    }
    return "?";
}

std::string expected_text(const ExpectedDevice& e) {
    switch (e.kind) {
        case ExpectedDevice::Kind::idcode: return hex(e.idcode, 8);
        case ExpectedDevice::Kind::bypass: return "bypass";
        case ExpectedDevice::Kind::any: return "x";
        case ExpectedDevice::Kind::entity: return e.entity;
    }
    return "?";
}

std::string found_text(const Device& d) { return d.has_idcode ? hex(d.idcode, 8) : "bypass"; }

// An IDCODE with its manufacturer, for the texts of a mismatch.
std::string named(std::uint32_t idcode) { return hex(idcode, 8) + " (" + jep106::manufacturer(idcode) + ")"; }
std::string expected_named(const ExpectedDevice& e) {
    return e.kind == ExpectedDevice::Kind::idcode ? named(e.idcode) : expected_text(e);
}
std::string found_named(const Device& d) { return d.has_idcode ? named(d.idcode) : found_text(d); }
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The names, and the SAMPLE read, on a chain read whole; no traffic but the
// read's.
void parts_of(const PartOptions& parts, const chain_survey::Reading& reading, ChainRun& run) {
    if (parts.library) {
        run.bsdl = true;
        run.names = chain_survey::name_parts(reading, run.findings, *parts.library, parts.choices);
        // What --part asked of a chain read whole and could not have.
        const std::size_t count = run.findings.devices.size();
        for (std::size_t i = 0; run.findings.chain_read && i < parts.choices.part.size(); ++i) {
            const std::string& entity = parts.choices.part[i];
            if (entity.empty()) continue;
            const std::string asked = "--part " + std::to_string(i + 1) + "=" + file_rules::shown_text(entity) + ": ";
            if (i >= count)
                run.part_errors.push_back(asked + "the chain has " + plural(static_cast<long>(count), "device", "devices") +
                                          ", no position " + std::to_string(i + 1));
            else if (run.names[i].chosen != chain_survey::Chosen::part)
                run.part_errors.push_back(
                    asked + "no file of that entity matches the device there (" +
                    (run.findings.devices[i].has_idcode ? "IDCODE " + hex(run.findings.devices[i].idcode, 8)
                                                        : std::string("no IDCODE")) +
                    ")");
        }
    }
    if (!parts.sample) return;
    chain_survey::SampleRead s;
    s.position = parts.sample;
    const std::size_t k = static_cast<std::size_t>(parts.sample - 1);
    const chain_survey::PartName* name = k < run.names.size() ? &run.names[k] : nullptr;
    const bsdl::Description* file = parts.library && name && name->part >= 0
                                        ? &parts.library->parts[static_cast<std::size_t>(name->part)]
                                        : nullptr;
    std::string unnamed;
    if (name && name->chosen == chain_survey::Chosen::undecided)
        unnamed = std::to_string(name->matches) + " BSDL files match the device at position " +
                  std::to_string(parts.sample) + " and disagree (" + name->disagree_on + "): " +
                  chain_survey::entity_list(name->candidates) + "; choose one with --part " +
                  std::to_string(parts.sample) + "=ENTITY";
    s.refused = chain_survey::sample_refusal(run.findings, file, parts.sample, unnamed);
    if (s.refused.empty()) {
        s = chain_survey::read_sample(run.findings, *file, parts.sample);
        if (!s.read && s.refused.empty()) s.refused = "the controller stopped during the read";
    }
    run.sample = std::move(s);
}

// The procedure, in the order of START's: each report that says stop ends it.
void survey(pelko_tstr_m::WindowServices& form, ChainRun& run, const PartOptions* parts) {
    form.append_line(kChainSurvey);
    if (!start_jtag_session(form, run.port_number, run.speed_item, run.stopped_at, run.stop_code)) return;

    const chain_survey::Reading reading = chain_survey::read_chain();
    run.surveyed = true;
    run.findings = chain_survey::analyse(reading);
    if (parts && reading.fault_in == chain_survey::Pass::none) parts_of(*parts, reading, run);
    // A time-out stops the traffic here, as in START; the findings tell where.
    if (stopped_by_status(form, kScansPassed, "scans", run.stopped_at, run.stop_code)) return;

    end_jtag_session();
}

// `ir_read`: the IR lengths were judged (a chain read whole); '-' otherwise.
void print_table(const std::vector<Device>& devices, bool ir_read, std::ostream& out) {
    // The manufacturer last: its names are of any length.
    out << "  Pos  IDCODE      Version  Part    IR   Manufacturer\n";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Device& d = devices[i];
        out << "  " << std::right << std::setw(3) << i + 1 << "  " << std::left << std::setw(12) << found_text(d);
        if (d.has_idcode)
            out << std::setw(9) << hex(chain_survey::idcode_version(d.idcode), 1) << std::setw(8)
                << hex(chain_survey::idcode_part(d.idcode), 4);
        else
            out << std::setw(9) << "-" << std::setw(8) << "-";
        const std::string ir = !ir_read ? std::string("-") : d.ir_length ? std::to_string(d.ir_length) : std::string("?");
        out << std::setw(5) << ir << (d.has_idcode ? jep106::manufacturer(d.idcode) : std::string("-")) << '\n';
    }
}

std::string found_summary(const Findings& f) {
    long with = 0;
    for (const Device& d : f.devices) with += d.has_idcode;
    const long count = static_cast<long>(f.devices.size());
    std::string text = plural(count, "device", "devices") + " (" + std::to_string(with) + " with IDCODE, " +
                       std::to_string(count - with) + " without)";
    if (f.ir_total >= 0) text += ", " + plural(f.ir_total, "IR bit", "IR bits");
    return text;
}

}  // namespace
std::string stop_reason(int lpt_item, std::uint16_t port_number, std::uint8_t stop_code, const std::string& stopped_at);
namespace {

// The report's finding for a survey that did not read the chain.
std::string not_read_reason(const ChainRun& run) {
    if (run.interrupted_by) return "interrupted by " + zeb_io::signal_name(run.interrupted_by);
    if (!run.error.empty()) return run.error;
    return stop_reason(run.lpt_item, run.port_number, run.stop_code, run.stopped_at);
}

bool passed(const ChainRun& run, const ExpectOutcome* expect) {
    return run.surveyed && run.findings.ok() && run.error.empty() && !run.interrupted_by &&
           (!expect || expect->matches) && (!run.sample || run.sample->read) && run.part_errors.empty();
}

}  // namespace

std::string stop_reason(int lpt_item, std::uint16_t port_number, std::uint8_t stop_code,
                        const std::string& stopped_at) {
    const std::string port =
        "LPT " + std::to_string(lpt_item + 1) + " (" + hex(zuzadize::port_base(port_number), 3) + ")";
    switch (stop_code) {
        case zuzadize::kStatusNothingFound: return "nothing found on " + port;
        case zuzadize::kStatusFennock: return "a Fennock cable, not a Pelko controller, is on " + port;
        case zuzadize::kStatusBrisel: return "a Brisel cable, not a Pelko controller, is on " + port;
        case zuzadize::kStatusTimeout: return "controller time-out in the " + stopped_at;
        default: return "the controller reported status code " + std::to_string(stop_code);
    }
}

bool stopped_by_status(pelko_tstr_m::WindowServices& form, std::string_view line, const char* step,
                       std::string& stopped_at, std::uint8_t& stop_code) {
    const std::uint8_t code = zuzadize::state.controller_status & 0x7F;
    if (!pelko_tstr_m::report_status(form, line)) return false;
    stopped_at = step;
    stop_code = code;
    return true;
}

bool start_jtag_session(pelko_tstr_m::WindowServices& form, std::uint16_t port_number, int speed_item,
                        std::string& stopped_at, std::uint8_t& stop_code) {
    zuzadize::state.loopback_mode = false;
    zuzadize::start_controller(port_number, speed_item);
    if (stopped_by_status(form, pelko_tstr_m::kInitPassed, "start-up", stopped_at, stop_code)) return false;
    form.append_line(zuzadize::state.epp_mode ? pelko_tstr_m::kEppEnabled : pelko_tstr_m::kNotInEpp);

    zuzadize::tap_move(false, zuzadize::kTestLogicReset);
    return !stopped_by_status(form, pelko_tstr_m::kTapResetPassed, "TAP reset", stopped_at, stop_code);
}

void end_jtag_session() {
    zuzadize::state.loopback_mode = true;
    zuzadize::send_command(kEightBitShifts);
    zuzadize::state.loopback_mode = false;
}

ChainRun survey_chain(pelko_tstr_m::WindowServices& form, int lpt_item, std::uint16_t port_number, int speed_item,
                      const PartOptions* parts) {
    ChainRun run;
    run.lpt_item = lpt_item;
    run.speed_item = speed_item;
    run.port_number = port_number;
    try {
        survey(form, run, parts);
    } catch (const zeb_io::Interrupted& e) {
        form.append_line(e.what());
        run.interrupted_by = e.signal_number();
    } catch (const zeb_io::OutputError& e) {
        run.error = e.what();
        run.output_failed = true;
        form.message(e.what());
    } catch (const std::exception& e) {
        run.error = e.what();
        form.message(e.what());
    }
    // As after START: advice whenever no controller answered.
    if (!zuzadize::state.epp_mode && !run.interrupted_by && run.error.empty()) {
        for (const char* line : pelko_tstr_m::kNoControllerAdvice) form.append_line(line);
    }
    run.transcript = form.transcript();
    return run;
}

ExpectOutcome compare_expected(const std::vector<Device>& found, const std::vector<ExpectedDevice>& expected,
                               bool ignore_version, const std::vector<chain_survey::PartName>* names) {
    ExpectOutcome o;
    const std::uint32_t mask = ignore_version ? 0x0FFFFFFFu : 0xFFFFFFFFu;
    const std::size_t n = std::max(found.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string position = "position " + std::to_string(i + 1) + ": expected ";
        if (i >= found.size()) {
            o.differences.push_back(position + expected_named(expected[i]) + ", found no device");
            continue;
        }
        if (i >= expected.size()) {
            o.differences.push_back(position + "no device, found " + found_named(found[i]));
            continue;
        }
        const ExpectedDevice& e = expected[i];
        const Device& d = found[i];
        bool same = true;
        if (e.kind == ExpectedDevice::Kind::bypass) same = !d.has_idcode;
        if (e.kind == ExpectedDevice::Kind::idcode) same = d.has_idcode && ((d.idcode ^ e.idcode) & mask) == 0;
        const chain_survey::PartName* named_by = names && i < names->size() ? &(*names)[i] : nullptr;
        const std::string name = named_by ? named_by->entity : std::string();
        if (e.kind == ExpectedDevice::Kind::entity) same = !name.empty() && upper(name) == upper(e.entity);
        if (!same) {
            // What was found, with what names it: its manufacturer, and the
            // BSDL file's entity, its family, the files that disagree (or
            // that none names it, when one was asked).
            std::string notes = d.has_idcode ? jep106::manufacturer(d.idcode) : std::string();
            const bool listed = named_by && (named_by->chosen == chain_survey::Chosen::family ||
                                             named_by->chosen == chain_survey::Chosen::undecided);
            const std::string part = listed        ? chain_survey::name_text(*named_by)
                                     : !name.empty() ? file_rules::shown_text(name)
                                     : e.kind == ExpectedDevice::Kind::entity && d.has_idcode
                                         ? std::string("no BSDL file names it")
                                         : std::string();
            if (!part.empty()) notes += (notes.empty() ? "" : ", ") + part;
            o.differences.push_back(position + expected_named(e) + ", found " + found_text(d) +
                                    (notes.empty() ? "" : " (" + notes + ")"));
        }
    }
    o.matches = o.differences.empty();
    return o;
}

std::string chain_kind(const ChainRun& run, const ExpectOutcome* expect) {
    if (run.interrupted_by) return "interrupted";
    if (!run.error.empty()) return run.output_failed ? "output error" : "port error";
    if (!run.surveyed) return kind_of_code(run.stop_code);
    if (!run.findings.ok()) return run.findings.kind;
    return expect && !expect->matches ? "mismatch" : "chain";
}

void print_chain(const ChainRun& run, const ExpectOutcome* expect, std::ostream& out) {
    out << '\n';
    if (!run.surveyed) {
        out << "JTAG chain on " << port_text(run) << ": not read.\n"
            << "Result: no chain read: " << not_read_reason(run) << ".\n";
        return;
    }
    const Findings& f = run.findings;
    const std::string kind = f.kind;
    if (!f.devices.empty()) {
        if (f.chain_read)
            out << "JTAG chain on " << port_text(run) << ", speed item " << run.speed_item << ": "
                << plural(static_cast<long>(f.devices.size()), "device", "devices")
                << ", position 1 nearest TDO\n";
        else if (kind == "open")
            out << "Devices that answer in front of the break on " << port_text(run)
                << ", position 1 nearest TDO:\n";
        else if (kind == "flaky")
            out << "Devices of the first of two reads on " << port_text(run) << ", position 1 nearest TDO:\n";
        else
            out << "Devices read before the survey stopped on " << port_text(run) << ", position 1 nearest TDO:\n";
        print_table(f.devices, f.chain_read, out);
    } else {
        out << "JTAG chain on " << port_text(run) << ", speed item " << run.speed_item << ": no device read.\n";
    }
    if (std::any_of(run.names.begin(), run.names.end(),
                    [](const auto& n) { return n.chosen != chain_survey::Chosen::none; })) {
        using chain_survey::Chosen;
        out << "Named by BSDL files:\n";
        for (std::size_t i = 0; i < run.names.size(); ++i) {
            const chain_survey::PartName& n = run.names[i];
            if (n.chosen == Chosen::none) continue;
            out << "  " << std::right << std::setw(3) << i + 1 << "  ";
            const std::string among = " among " + std::to_string(n.matches) + " matching files";
            if (n.chosen == Chosen::family || n.chosen == Chosen::undecided)
                out << chain_survey::name_text(n);
            else
                out << file_rules::shown_text(n.entity) << " (" << file_rules::shown_text(n.file) << ")"
                    << (n.matches > 1 && n.chosen == Chosen::part     ? ", chosen by --part" + among
                        : n.matches > 1 && n.chosen == Chosen::expect ? ", chosen by --expect" + among
                                                                       : std::string());
            if (n.chosen == Chosen::undecided)
                out << "; choose with --part " << i + 1 << "=ENTITY or name it in --expect";
            out << '\n';
        }
    }
    if (!run.part_errors.empty()) {
        out << "Not named as --part asks:\n";
        for (const std::string& e : run.part_errors) out << "  " << e << '\n';
    }
    if (!f.ir_note.empty()) out << "IR lengths shown as ?: " << f.ir_note << ".\n";
    out << "Checks:\n";
    for (const Check& c : f.checks)
        out << "  " << std::left << std::setw(8) << result_word(c.result) << std::setw(9) << c.name
            << (c.detail.empty() ? std::string("not judged") : c.detail) << '\n';
    if (expect && f.ok()) {
        if (expect->matches) {
            out << "Expected chain (--expect): matches, position by position.\n";
        } else {
            out << "Expected chain (--expect): differs.\n";
            for (const std::string& d : expect->differences) out << "  " << d << '\n';
        }
    }
    if (f.ok() && (!expect || expect->matches))
        out << "Result: chain found: " << found_summary(f) << ".\n";
    else if (f.ok())
        out << "Result: chain found, but it differs from --expect: " << found_summary(f) << ".\n";
    else if (kind == "no-epp")  // the host's port, not the chain
        out << "Result: no chain read: " << broken_phrase(kind) << ".\n";
    else if (kind == "bsdl-differs")
        out << "Result: chain found, but a BSDL file disagrees with it: " << found_summary(f) << ".\n";
    else
        out << "Result: broken chain: " << broken_phrase(kind) << ".\n";
    if (!f.ok()) {
        out << "Diagnosis: " << kind << '\n';
        for (const std::string& line : f.evidence) out << "  " << line << '\n';
        for (const std::string& line : f.cause) out << "  " << line << '\n';
    }
    // The chain was read, but the recordings of it were not kept.
    if (run.output_failed && run.surveyed) out << "Output error: " << run.error << ".\n";
    if (run.sample) {
        out << '\n';
        chain_survey::print_sample(*run.sample, out);
    }
}

std::string chain_report_line(const ReportSource& source, std::time_t time, const ChainRun& run,
                              const Options& options, const ExpectOutcome* expect) {
    json j;
    put_report_source(j, source, time);
    j["survey"] = "chain";
    j["lpt"] = run.lpt_item + 1;
    j["port_number"] = run.port_number;
    j["base"] = hex(zuzadize::port_base(run.port_number), 3);
    j["speed"] = run.speed_item;
    j["passed"] = passed(run, expect);
    j["kind"] = chain_kind(run, expect);
    if (!run.error.empty()) j["error"] = run.error;
    j["status_code"] = run.stop_code;
    if (!run.stopped_at.empty()) j["stopped_at"] = run.stopped_at;
    j["position_1"] = "nearest TDO";
    j["chain_read"] = run.surveyed && run.findings.chain_read;
    json devices = json::array();
    if (run.surveyed) {
        const Findings& f = run.findings;
        for (std::size_t i = 0; i < f.devices.size(); ++i) {
            const Device& d = f.devices[i];
            json k;
            k["position"] = i + 1;
            if (d.has_idcode) {
                k["idcode"] = hex(d.idcode, 8);
                k["version"] = chain_survey::idcode_version(d.idcode);
                k["part"] = hex(chain_survey::idcode_part(d.idcode), 4);
                const char* name = jep106::name(chain_survey::jedec_bank(d.idcode), chain_survey::jedec_code(d.idcode));
                k["manufacturer"] = {{"bank", chain_survey::jedec_bank(d.idcode)},
                                     {"code", hex(chain_survey::jedec_code(d.idcode), 2)},
                                     {"name", name ? json(name) : json(nullptr)}};
            } else {
                k["idcode"] = nullptr;
            }
            k["ir_length"] = d.ir_length ? json(d.ir_length) : json(nullptr);
            if (run.bsdl && i < run.names.size()) {
                const chain_survey::PartName& n = run.names[i];
                if (n.chosen == chain_survey::Chosen::none) {
                    k["bsdl"] = nullptr;
                } else {
                    json b;
                    b["entity"] = n.entity.empty() ? json(nullptr) : json(n.entity);
                    b["file"] = n.file.empty() ? json(nullptr) : json(n.file);
                    b["chosen"] = chain_survey::chosen_name(n.chosen);
                    b["matching"] = n.candidates.empty() ? json::array({n.entity}) : json(n.candidates);
                    if (!n.disagree_on.empty()) b["disagree_on"] = n.disagree_on;
                    k["bsdl"] = std::move(b);
                }
            }
            devices.push_back(std::move(k));
        }
        j["devices"] = std::move(devices);
        j["ir_total"] = f.ir_total >= 0 ? json(f.ir_total) : json(nullptr);
        if (!f.ir_note.empty()) j["ir_note"] = f.ir_note;
        j["bypass_count"] = f.bypass_count >= 0 ? json(f.bypass_count) : json(nullptr);
        json checks = json::array();
        for (const Check& c : f.checks)
            checks.push_back({{"name", c.name}, {"result", json_result(c.result)}, {"detail", c.detail}});
        j["checks"] = std::move(checks);
        if (!f.ok()) j["diagnosis"] = {{"kind", f.kind}, {"evidence", f.evidence}, {"cause", f.cause}};
    } else {
        j["devices"] = std::move(devices);
    }
    if (options.expect_given) {
        json e;
        json list = json::array();
        for (const ExpectedDevice& d : options.expect) list.push_back(expected_text(d));
        e["list"] = std::move(list);
        e["ignore_version"] = options.ignore_version;
        if (expect) {
            e["compared"] = true;
            e["matches"] = expect->matches;
            e["differences"] = expect->differences;
        } else {
            e["compared"] = false;
        }
        j["expect"] = std::move(e);
    }
    if (!options.part.empty()) {
        json picks = json::array();
        for (const auto& [position, entity] : options.part) picks.push_back(std::to_string(position) + "=" + entity);
        j["part"] = {{"list", std::move(picks)}, {"errors", run.part_errors}};
    }
    if (run.sample) {
        const chain_survey::SampleRead& r = *run.sample;
        json s;
        s["position"] = r.position;
        s["read"] = r.read;
        if (r.measured >= 0) s["measured_cells"] = r.measured;
        if (!r.read) {
            s["reason"] = r.refused;
        } else {
            s["entity"] = r.entity;
            s["file"] = r.file;
            s["cells"] = r.cells;
            s["captures"] = r.captures;
            s["driven"] = false;
            json pins = json::array();
            for (const auto& p : r.pins)
                pins.push_back({{"port", p.port}, {"pin", p.pin},
                                {"level", p.level < 0 ? json("toggling") : json(p.level)}});
            s["pins"] = std::move(pins);
        }
        j["sample"] = std::move(s);
    }
    j["transcript"] = run.transcript;
    return json_line(j);
}

chain_survey::NameChoices name_choices(const Options& options) {
    chain_survey::NameChoices c;
    for (const auto& [position, entity] : options.part) {
        const std::size_t k = static_cast<std::size_t>(position - 1);
        if (c.part.size() <= k) c.part.resize(k + 1);
        c.part[k] = entity;
    }
    for (std::size_t k = 0; k < options.expect.size(); ++k)
        if (options.expect[k].kind == ExpectedDevice::Kind::entity) {
            c.expect.resize(k + 1);
            c.expect[k] = options.expect[k].entity;
        }
    return c;
}

std::string part_problem(const Options& options, const bsdl::Library& library) {
    for (const auto& [position, entity] : options.part)
        if (!library.by_entity(entity))
            return "--part " + std::to_string(position) + "=" + file_rules::shown_text(entity) + ": no BSDL file read (" +
                   plural(static_cast<long>(library.parts.size()), "file", "files") +
                   " from --bsdl and the per-user folder) has the entity " + file_rules::shown_text(entity);
    return {};
}

int run_chain(const Options& options, std::ostream& out, std::ostream& err) {
    if (!options.report.empty() && !report_file_usable(options.report, err, "chain survey not run")) return kExitFail;
    // BSDL files: those of --bsdl, then the per-user folder's. A signal
    // while they are read (a large folder takes a while) ends the reading
    // at once, as it ends a survey at its next register access.
    bsdl::Library library;
    const bsdl::CancelCheck interrupted = [] { return zeb_io::interrupt_signal.load(std::memory_order_relaxed) != 0; };
    int loading_interrupted_by = 0;
    try {
        for (const std::string& path : options.bsdl) bsdl::load(library, path, true, interrupted);
        if (const std::string mine = bsdl::user_folder(); !mine.empty()) bsdl::load(library, mine, false, interrupted);
    } catch (const bsdl::Cancelled&) {
        loading_interrupted_by = zeb_io::interrupt_signal.load(std::memory_order_relaxed);
    }
    // A skipped file's line holds its name and perhaps its text: escaped.
    for (const std::string& skipped : library.skipped)
        err << "pelko_tstr: " << file_rules::shown_text(skipped) << " (file skipped)\n";
    if (const std::string problem = loading_interrupted_by ? std::string() : part_problem(options, library);
        !problem.empty()) {
        err << "pelko_tstr: " << problem << '\n' << std::flush;
        return kExitUsage;
    }
    PartOptions parts;
    if (!library.parts.empty() || !options.bsdl.empty() || !options.part.empty()) parts.library = &library;
    parts.sample = options.sample;
    parts.choices = name_choices(options);

    ConsoleWindow window(out, err, options.lpt - 1, options.speed);
    const int item = options.lpt - 1;
    const std::uint16_t port_number = pelko_tstr_m::port_numbers[static_cast<std::size_t>(item)];
    ChainRun run;
    if (loading_interrupted_by) {
        // The survey never starts: the run ends as one that the signal
        // stopped before its first register access.
        window.append_line(zeb_io::Interrupted(loading_interrupted_by).what() + std::string(" while reading BSDL files"));
        run.lpt_item = item;
        run.speed_item = options.speed;
        run.port_number = port_number;
        run.interrupted_by = loading_interrupted_by;
        run.transcript = window.transcript();
    } else {
        run = survey_chain(window, item, port_number, options.speed, &parts);
    }

    // The recordings first, so that the printed result, the report and the
    // exit status all know whether they were kept. A failure the survey has
    // already shown is not shown again.
    auto output_failure = [&run](const std::string& text) {
        if (!run.error.empty()) return;
        run.error = text;
        run.output_failed = true;
    };
    try {
        if (zeb_io::PortBackend* backend = zeb_io::backend()) backend->flush();
    } catch (const std::exception& e) {
        if (!(run.output_failed && run.error == e.what())) err << "pelko_tstr: " << e.what() << '\n';
        output_failure(e.what());
    }

    ExpectOutcome expect_outcome;
    const bool compared = options.expect_given && run.surveyed && run.findings.ok();
    if (compared)
        expect_outcome = compare_expected(run.findings.devices, options.expect, options.ignore_version, &run.names);
    const ExpectOutcome* expect = compared ? &expect_outcome : nullptr;

    errno = 0;
    print_chain(run, expect, out);
    out << std::flush;
    if (!out || window.output_error()) {
        const std::string text = std::string("cannot write the survey to standard output: ") +
                                 std::strerror(window.output_error() ? window.output_error() : errno ? errno : EIO);
        standard_output_failure_told();
        err << "pelko_tstr: " << text << '\n';
        output_failure(text);
    }
    bool ok = passed(run, expect);

    if (!options.report.empty()) {
        const ReportSource source = make_report_source(options);
        if (!append_report_or_tell(options.report, chain_report_line(source, std::time(nullptr), run, options, expect), err)) ok = false;
    }
    err << std::flush;
    return ok ? kExitPass : kExitFail;
}

}  // namespace pelko_tstr
