#include "parallel_port.h"

#include <numeric>

namespace sim {

void ParallelPort::attach(std::unique_ptr<Device> device) { device_ = std::move(device); }

std::uint64_t ParallelPort::reads() const { return std::accumulate(reads_.begin(), reads_.end(), std::uint64_t{0}); }

std::uint64_t ParallelPort::writes() const {
    return std::accumulate(writes_.begin(), writes_.end(), std::uint64_t{0});
}

void ParallelPort::reset_counts() {
    reads_.fill(0);
    writes_.fill(0);
    lost_epp_writes_ = 0;
}

}  // namespace sim
