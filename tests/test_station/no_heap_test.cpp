// A whole START run on the simulator, through the procedure itself, makes no
// heap allocation: start-up, TAP reset, ten scans, the comparisons and the
// transcript lines included. The window here keeps its lines in storage it
// reuses, so that anything counted is the procedure's own.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "alloc_counter.h"
#include "loopback.h"
#include "scenarios.h"
#include "simulated_backend.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace {

using pelko_tstr_m::Box;

class ReusingWindow final : public pelko_tstr_m::WindowServices {
public:
    explicit ReusingWindow(int speed_item) : speed_item_(speed_item) {
        for (auto& line : lines_) line.reserve(64);
    }
    int lpt_item() const override { return 0; }
    int speed_item() const override { return speed_item_; }
    void clear_transcript() override { count_ = 0; }
    void append_line(std::string_view line) override {
        if (count_ < lines_.size()) lines_[count_].assign(line);
        ++count_;
    }
    std::vector<std::string> transcript() const override {
        return {lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(std::min(count_, lines_.size()))};
    }
    void set_counts(const std::string& pass, const std::string& fail) override {
        pass_ = pass;
        fail_ = fail;
    }
    bool checked(Box box) const override { return boxes_[static_cast<int>(box)]; }
    void set_checked(Box box, bool on) override { boxes_[static_cast<int>(box)] = on; }
    void message(const std::string&) override { ++messages_; }
    void beep() override {}

    std::size_t count_ = 0;
    std::array<std::string, 16> lines_;
    std::string pass_, fail_;
    bool boxes_[5] = {};
    int messages_ = 0;

private:
    int speed_item_;
};

TEST(NoHeap, CleanStartRunAllocatesNothing) {
    for (int speed_item : {0, 4}) {
        zeb_io::reset();
        zuzadize::reset();
        pelko_tstr_m::reset();
        zeb_io::select_backend(pelko_tstr::make_simulated_backend(pelko_tstr::parse_scenario("healthy")));
        zeb_io::open_driver();
        ReusingWindow window(speed_item);
        pelko_tstr_m::Button1Click(window);  // warm-up: first-use allocations of the window
        ASSERT_EQ(window.count_, 10u);

        alloc_counter::Scope scope;
        pelko_tstr_m::Button1Click(window);
        const std::uint64_t allocations = scope.count();
        EXPECT_EQ(allocations, 0u) << "speed item " << speed_item;
        EXPECT_EQ(window.lines_[9], pelko_tstr_m::kLoopbackComplete);
        EXPECT_EQ(window.pass_, "5");
        EXPECT_EQ(window.fail_, "0");
    }
    zeb_io::reset();
}

}  // namespace
