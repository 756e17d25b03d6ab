// A recording stand-in for the main window: it keeps the state that the
// procedure sets (transcript, count fields, check boxes) and logs every
// service call in order, so that tests can state what the operator would see
// and in which order it appeared.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "window_services.h"

namespace station_test {

using pelko_tstr_m::Box;

inline const char* box_name(Box box) {
    switch (box) {
        case Box::epp: return "epp";
        case Box::smc: return "smc";
        case Box::connected: return "connected";
        case Box::fennock: return "fennock";
        case Box::bios: return "bios";
    }
    return "?";
}

class FakeWindow : public pelko_tstr_m::WindowServices {
public:
    int lpt = 0;
    int speed = 0;
    std::vector<std::string> lines;
    std::string pass_text, fail_text;
    bool boxes[5] = {};
    std::vector<std::string> events;    // every call, in order
    std::vector<std::string> messages;  // texts of the modal messages
    std::vector<std::string> fail_history;  // fail field after each set_counts
    int beeps = 0;
    // Runs while a message is "open" (before message() returns).
    std::function<void(const std::string&)> on_message;

    int lpt_item() const override { return lpt; }
    int speed_item() const override { return speed; }
    void clear_transcript() override {
        lines.clear();
        events.push_back("clear");
    }
    void append_line(std::string_view line) override {
        lines.emplace_back(line);
        events.push_back("line:" + std::string(line));
    }
    std::vector<std::string> transcript() const override { return lines; }
    void set_counts(const std::string& pass, const std::string& fail) override {
        pass_text = pass;
        fail_text = fail;
        fail_history.push_back(fail);
        events.push_back("counts:" + pass + "/" + fail);
    }
    bool checked(Box box) const override { return boxes[static_cast<int>(box)]; }
    void set_checked(Box box, bool on) override {
        boxes[static_cast<int>(box)] = on;
        events.push_back(std::string("box:") + box_name(box) + "=" + (on ? "1" : "0"));
    }
    void message(const std::string& text) override {
        events.push_back("message:" + text);
        if (on_message) on_message(text);
        messages.push_back(text);
    }
    void beep() override {
        ++beeps;
        events.push_back("beep");
    }

    bool is(Box box) const { return checked(box); }
    // Events that start with `prefix`, in order.
    std::vector<std::string> events_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : events)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
};

}  // namespace station_test
