// Register accesses of the link's transfers, counted from the shape of each
// primitive's traffic (see zuzadize.cpp) for a controller that answers at
// once: one status read per handshake loop and per busy wait.
#include "zuzadize.h"

namespace zuzadize {

namespace {

struct PrimitiveCost {
    std::uint64_t wait, command, data, read_back, tdo, move;
};

PrimitiveCost primitives(const LinkPath& p) {
    const std::uint64_t wait = p.busy_wait ? 2 : 0;                 // W(2, 0x00), one status read
    const std::uint64_t byte = p.epp_bytes ? 2 : 5;                 // select + EPP write, or select,
                                                                    // handshake read, data, strobe, select
    return {wait,       wait + 4,  // select, data, strobe, select
            byte,       wait + 6,  // W(2, 0x00), handshake read, two nibble selects and reads
            wait + 2,   // select, status read
            wait + byte};
}

}  // namespace

LinkPath current_link_path() { return {epp_path(), state.speed >= 2}; }

std::uint64_t move_accesses(const LinkPath& path) { return primitives(path).move; }

std::uint64_t stream_piece_accesses(const LinkPath& path, std::uint64_t bits, bool read_back, bool closing) {
    const PrimitiveCost c = primitives(path);
    const std::uint64_t byte = c.data + (read_back ? c.read_back : 0);
    if (!closing) return bits / 8 * byte + (bits % 8 != 0 ? c.command + byte : 0);
    if (bits == 0) return 0;
    const std::uint64_t full = (bits - 1) / 8;
    const std::uint64_t g = bits - 8 * full;
    return full * byte + (g >= 2 ? c.command + byte : 0) + c.move + (read_back ? c.tdo : 0);
}

std::uint64_t stream_scan_accesses(const LinkPath& path, std::uint64_t bits, bool read_back) {
    return move_accesses(path) + stream_piece_accesses(path, bits, read_back, true);
}

std::uint64_t hold_clocks_accesses(const LinkPath& path, std::uint64_t clocks) {
    return (clocks + 6) / 7 * move_accesses(path);
}

std::uint64_t tms_path_accesses(const LinkPath& path, std::uint8_t from, std::uint32_t count,
                                const std::uint8_t* tms, std::uint8_t first_tdi) {
    return std::uint64_t{tms_path_moves(from, count, tms, first_tdi)} * move_accesses(path);
}

}  // namespace zuzadize
