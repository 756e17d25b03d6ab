// A window for the test procedure that keeps what it is shown in storage it
// reuses from run to run, so that once warmed up it allocates nothing itself:
// heap allocations counted around a START are the procedure's own.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "loopback.h"
#include "window_services.h"

namespace testing_support {

class ReusingWindow final : public pelko_tstr_m::WindowServices {
public:
    using Box = pelko_tstr_m::Box;

    explicit ReusingWindow(int speed_item, int lpt_item = 0) : speed_item_(speed_item), lpt_item_(lpt_item) {
        for (auto& line : lines_) line.reserve(64);
        pass_.reserve(8);
        fail_.reserve(8);
    }

    int lpt_item() const override { return lpt_item_; }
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

    std::size_t line_count() const { return count_; }
    const std::string& line(std::size_t i) const { return lines_.at(i); }
    const std::string& pass() const { return pass_; }
    const std::string& fail() const { return fail_; }

    // The last START completed five clean iterations without a message.
    bool clean_run() const {
        return count_ == 10 && lines_[9] == pelko_tstr_m::kLoopbackComplete && pass_ == "5" && fail_ == "0" &&
               messages_ == 0;
    }

private:
    int speed_item_;
    int lpt_item_;
    std::array<std::string, 16> lines_;
    std::size_t count_ = 0;
    std::string pass_, fail_;
    bool boxes_[5] = {};
    int messages_ = 0;
};

}  // namespace testing_support
