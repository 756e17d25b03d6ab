#include "part_files.h"

#include <algorithm>

namespace chain_survey {

namespace {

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
    return "position " + std::to_string(i + 1) + " (" + n.entity + ", " + n.file + ")";
}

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

std::vector<PartName> name_parts(const Reading& r, Findings& f, const bsdl::Library& library) {
    std::vector<PartName> names(f.devices.size());
    if (!f.chain_read || f.ir_total < 0) return names;
    std::vector<const bsdl::Description*> files(f.devices.size(), nullptr);
    int named = 0;
    for (std::size_t i = 0; i < f.devices.size(); ++i) {
        if (!f.devices[i].has_idcode) continue;
        const auto matching = library.matching(f.devices[i].idcode);
        names[i].matches = static_cast<int>(matching.size());
        if (matching.empty()) continue;
        files[i] = matching.front();
        names[i].entity = files[i]->entity;
        names[i].file = files[i]->file;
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
    if (named == 0) {
        set_check(f, "BSDL", Result::note, "no device matches a BSDL file (" + std::to_string(library.parts.size()) +
                                               " read)");
        return names;
    }
    set_check(f, "BSDL", Result::passed,
              detail + "; IR lengths and captures agree" +
                  (settled ? ", the files settle " + std::to_string(settled) + " IR length" + (settled == 1 ? "" : "s") +
                                 " the captures left open"
                           : ""));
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
