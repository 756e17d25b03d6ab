#include "part_files.h"

#include <algorithm>
#include <cctype>

#include "sample_read.h"
#include "shown_text.h"

namespace chain_survey {

using file_rules::shown_text;

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Bits `from` .. `from + n` of the capture, most significant first, as the
// files write patterns.
std::string msb_first(const std::vector<bool>& c, int from, int n) {
    std::string s;
    for (int k = n - 1; k >= 0; --k) s += c[static_cast<std::size_t>(from + k)] ? '1' : '0';
    return s;
}

bool capture_matches(const std::string& pattern, const std::vector<bool>& c, int from) {
    const int n = static_cast<int>(pattern.size());
    for (int k = 0; k < n; ++k) {
        const char want = pattern[static_cast<std::size_t>(n - 1 - k)];
        if (want != 'X' && (want == '1') != c[static_cast<std::size_t>(from + k)]) return false;
    }
    return true;
}

std::string who(std::size_t i, const PartName& n) {
    const std::string of = n.entity.empty() ? std::to_string(n.matches) + " matching files"
                                            : shown_text(n.entity) + ", " + shown_text(n.file);
    return "position " + std::to_string(i + 1) + " (" + of + ")";
}

// The matching file whose entity is `entity` (any case), or nullptr.
const bsdl::Description* with_entity(const std::vector<const bsdl::Description*>& files, const std::string& entity) {
    if (entity.empty()) return nullptr;
    for (const bsdl::Description* d : files)
        if (upper(d->entity) == upper(entity)) return d;
    return nullptr;
}

std::string asked(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

void set_check(Findings& f, const char* name, Result result, std::string detail) {
    for (Check& c : f.checks)
        if (c.name == name) {
            c.result = result;
            c.detail = std::move(detail);
            return;
        }
    f.checks.push_back({name, result, std::move(detail)});
}

}  // namespace

const char* chosen_name(Chosen chosen) {
    switch (chosen) {
        case Chosen::none: return "none";
        case Chosen::only: return "only";
        case Chosen::part: return "part";
        case Chosen::expect: return "expect";
        case Chosen::family: return "family";
        case Chosen::undecided: return "undecided";
    }
    return "?";
}

std::string entity_list(const std::vector<std::string>& entities) {
    // Four names fit a line; of more, three and how many are left.
    constexpr std::size_t kShown = 4;
    const std::size_t shown = entities.size() <= kShown ? entities.size() : kShown - 1;
    std::string s;
    for (std::size_t k = 0; k < shown; ++k) s += (k ? ", " : "") + shown_text(entities[k]);
    if (shown < entities.size()) s += " and " + std::to_string(entities.size() - shown) + " more";
    return s;
}

std::string name_text(const PartName& n) {
    switch (n.chosen) {
        case Chosen::none: return {};
        case Chosen::family:
            return "one of " + std::to_string(n.matches) + " files that agree: " + entity_list(n.candidates);
        case Chosen::undecided:
            return "none: " + std::to_string(n.matches) + " matching files disagree (" + n.disagree_on +
                   "): " + entity_list(n.candidates);
        default: return shown_text(n.entity);
    }
}

std::string what_differs(const bsdl::Description& a, const bsdl::Description& b) {
    if (a.instruction_length != b.instruction_length) return "IR length";
    if (upper(a.instruction_capture) != upper(b.instruction_capture)) return "instruction capture";
    if (a.opcode("SAMPLE") != b.opcode("SAMPLE")) return "SAMPLE opcode";
    if (a.boundary_length != b.boundary_length) return "boundary length";
    const std::vector<ObservedPin> pa = observed_pins(a), pb = observed_pins(b);
    const auto same = [](const ObservedPin& x, const ObservedPin& y) {
        return x.port == y.port && x.pin == y.pin && x.cell == y.cell;
    };
    if (!std::equal(pa.begin(), pa.end(), pb.begin(), pb.end(), same)) return "the pins SAMPLE reads";
    return {};
}

// Forward: which bit positions devices 0..i-1 can fill exactly; backward:
// from which positions devices i..n-1 can fill the rest. A device's place
// and length are those that sit on both.
KnownSplit split_ir_known(const std::vector<bool>& c, const std::vector<int>& known) {
    const int n = static_cast<int>(known.size());
    const int total = static_cast<int>(c.size());
    KnownSplit s;
    s.lengths.assign(known.size(), 0);
    s.starts.assign(known.size(), -1);
    if (n == 0) return s;
    auto begins = [&](int p) { return p + 1 < total && c[static_cast<std::size_t>(p)] && !c[static_cast<std::size_t>(p + 1)]; };
    // An unknown register ends where another begins, or at the end.
    std::vector<int> ends;
    for (int q = 2; q < total; ++q)
        if (begins(q)) ends.push_back(q);
    ends.push_back(total);
    auto lengths_of = [&](int i, int p, auto&& visit) {
        const int k = known[static_cast<std::size_t>(i)];
        if (k) {
            if (p + k <= total) visit(k);
        } else {
            for (auto q = std::lower_bound(ends.begin(), ends.end(), p + 2); q != ends.end(); ++q) visit(*q - p);
        }
    };
    const auto w = static_cast<std::size_t>(total + 1);
    std::vector<char> fwd((known.size() + 1) * w, 0), bwd((known.size() + 1) * w, 0);
    auto F = [&](int i, int p) -> char& { return fwd[static_cast<std::size_t>(i) * w + static_cast<std::size_t>(p)]; };
    auto B = [&](int i, int p) -> char& { return bwd[static_cast<std::size_t>(i) * w + static_cast<std::size_t>(p)]; };
    F(0, 0) = 1;
    for (int i = 0; i < n; ++i)
        for (int p = 0; p < total; ++p)
            if (F(i, p) && begins(p)) lengths_of(i, p, [&](int len) { F(i + 1, p + len) = 1; });
    B(n, total) = 1;
    for (int i = n - 1; i >= 0; --i)
        for (int p = 0; p < total; ++p)
            if (begins(p)) lengths_of(i, p, [&](int len) {
                    if (B(i + 1, p + len)) B(i, p) = 1;
                });
    s.fits = B(0, 0) != 0;
    if (!s.fits) return s;
    for (int i = 0; i < n; ++i) {
        int length = -1, start = -2;
        for (int p = 0; p < total; ++p) {
            if (!F(i, p) || !begins(p)) continue;
            lengths_of(i, p, [&](int len) {
                if (!B(i + 1, p + len)) return;
                length = length == -1 || length == len ? len : 0;
                start = start == -2 || start == p ? p : -1;
            });
        }
        s.lengths[static_cast<std::size_t>(i)] = std::max(length, 0);
        s.starts[static_cast<std::size_t>(i)] = std::max(start, -1);
    }
    return s;
}

std::vector<PartName> name_parts(const Reading& r, Findings& f, const bsdl::Library& library,
                                 const NameChoices& choices) {
    std::vector<PartName> names(f.devices.size());
    if (!f.chain_read || f.ir_total < 0) return names;
    // The file whose IR length and capture stand for each device: the one
    // that names it, or, of matching files that disagree on the boundary
    // register only, the first.
    std::vector<const bsdl::Description*> files(f.devices.size(), nullptr);
    int named = 0;
    std::vector<std::size_t> undecided;
    for (std::size_t i = 0; i < f.devices.size(); ++i) {
        if (!f.devices[i].has_idcode) continue;
        const auto matching = library.matching(f.devices[i].idcode);
        PartName& n = names[i];
        n.matches = static_cast<int>(matching.size());
        if (matching.empty()) continue;
        if (matching.size() > 1)
            for (const bsdl::Description* d : matching) n.candidates.push_back(d->entity);
        const bsdl::Description* file = nullptr;
        if ((file = with_entity(matching, asked(choices.part, i)))) {
            n.chosen = Chosen::part;
        } else if (matching.size() == 1) {
            file = matching.front();
            n.chosen = Chosen::only;
        } else if ((file = with_entity(matching, asked(choices.expect, i)))) {
            n.chosen = Chosen::expect;
        } else {
            for (std::size_t k = 1; k < matching.size() && n.disagree_on.empty(); ++k)
                n.disagree_on = what_differs(*matching.front(), *matching[k]);
            if (n.disagree_on.empty()) {
                file = matching.front();
                n.chosen = Chosen::family;
            } else {
                n.chosen = Chosen::undecided;
                undecided.push_back(i);
                const bool same_ir = std::all_of(matching.begin(), matching.end(), [&](const bsdl::Description* d) {
                    return d->instruction_length == matching.front()->instruction_length &&
                           upper(d->instruction_capture) == upper(matching.front()->instruction_capture);
                });
                if (same_ir) files[i] = matching.front();
            }
        }
        if (!file) continue;
        files[i] = file;
        n.entity = file->entity;
        n.file = file->file;
        n.part = static_cast<int>(file - library.parts.data());
        ++named;
    }

    std::vector<bool> capture;
    for (int k = 0; k < f.ir_total; ++k) capture.push_back(r.ir.bit(k));
    std::vector<int> known(f.devices.size(), 0);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i]) known[i] = files[i]->instruction_length;

    std::vector<std::string> differ;
    // What the captures alone showed stands against the files.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i] && f.devices[i].ir_length && f.devices[i].ir_length != known[i])
            differ.push_back(who(i, names[i]) + ": IR length " + std::to_string(known[i]) +
                             " in the file, the chain's captures show " + std::to_string(f.devices[i].ir_length));
    const KnownSplit split = split_ir_known(capture, known);
    if (differ.empty() && !split.fits) {
        // Which file, taken alone, fits no split.
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!files[i]) continue;
            std::vector<int> one(files.size(), 0);
            one[i] = known[i];
            if (!split_ir_known(capture, one).fits)
                differ.push_back(who(i, names[i]) + ": IR length " + std::to_string(known[i]) +
                                 " in the file fits no split of the chain's " + std::to_string(f.ir_total) + " IR bits");
        }
        if (differ.empty())
            differ.push_back("the files' IR lengths together fit no split of the chain's " + std::to_string(f.ir_total) +
                             " IR bits");
    }
    int settled = 0;
    if (differ.empty()) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!f.devices[i].ir_length && split.lengths[i]) ++settled;
            const int start = split.starts[i];
            if (!files[i] || start < 0) continue;
            if (!capture_matches(files[i]->instruction_capture, capture, start))
                differ.push_back(who(i, names[i]) + ": the instruction register captures " +
                                 msb_first(capture, start, known[i]) + ", the file's INSTRUCTION_CAPTURE is " +
                                 files[i]->instruction_capture);
        }
    }

    // The files' lengths stand only where every file agrees with the chain.
    if (differ.empty())
        for (std::size_t i = 0; i < files.size(); ++i) f.devices[i].ir_length = split.lengths[i];

    const int count = static_cast<int>(f.devices.size());
    std::string detail = std::to_string(named) + " of " + std::to_string(count) + (count == 1 ? " device" : " devices") +
                         " named by BSDL files";
    if (!differ.empty()) {
        set_check(f, "BSDL", Result::failed, detail + "; a file disagrees with the chain");
        if (f.kind == "chain") {
            f.kind = "bsdl-differs";
            for (const std::string& d : differ) f.evidence.push_back("BSDL file against the chain: " + d + ".");
            f.cause.push_back(
                "Likely cause: a BSDL file of another part, package or revision than the one on the board (check "
                "the part's marking against the file's entity), or an IDCODE pattern in the file that is too wide.");
        }
        return names;
    }
    if (named == 0 && undecided.empty()) {
        set_check(f, "BSDL", Result::note, "no device matches a BSDL file (" + std::to_string(library.parts.size()) +
                                               " read)");
        return names;
    }
    std::string agree = detail + "; IR lengths and captures agree" +
                        (settled ? ", the files settle " + std::to_string(settled) + " IR length" +
                                       (settled == 1 ? "" : "s") + " the captures left open"
                                 : "");
    // Files that disagree name nothing: a note, for the chain is not at fault.
    for (std::size_t i : undecided)
        agree += "; position " + std::to_string(i + 1) + ": " + std::to_string(names[i].matches) +
                 " matching files disagree (" + names[i].disagree_on + "), none names it";
    set_check(f, "BSDL", undecided.empty() ? Result::passed : Result::note, agree);
    const bool all_known = std::none_of(f.devices.begin(), f.devices.end(), [](const Device& d) { return d.ir_length == 0; });
    if (settled && all_known) {
        f.ir_note.clear();
        set_check(f, "IR", Result::passed,
                  std::to_string(f.ir_total) + " bits of instruction register in all, split by the capture pattern 01 "
                                               "and the BSDL files' lengths");
    }
    return names;
}

}  // namespace chain_survey
