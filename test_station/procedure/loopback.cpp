#include "loopback.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "mm_timer.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace pelko_tstr_m {

// Counts iterations without a mismatch. loopback_test only adds to it, so the caller has to clear
// it before a run, as Button1Click does.
std::uint16_t pass_count = 0;
std::array<std::uint16_t, 3> port_numbers{1, 2, 3};
RunRecord last_run;

void reset() {
    pass_count = 0;
    port_numbers = {1, 2, 3};
    last_run = RunRecord{};
}

namespace {
std::atomic<std::uint32_t> run_marker{0};  // step in the low byte, iteration above
}  // namespace

// The time-out must have been pending before start-up began and must then have stopped the run at
// the start-up report. begin_record notes the pending status before the controller is touched,
// which makes the two distinguishable.
bool shows_previous_timeout(const RunRecord& record) {
    return record.stopped_by_report && record.stop_code == zuzadize::kStatusTimeout &&
           record.stage == RunStage::start_up &&
           record.pending_at_start == zuzadize::kStatusTimeout;
}

RunPosition run_position() {
    // Step and iteration share one word, so a reader never gets the step of one moment with the
    // iteration of another. Iteration 3 with a step value of 2 is held as 0x302. Relaxed order is
    // enough because the marker publishes no other data.
    const std::uint32_t marker = run_marker.load(std::memory_order_relaxed);
    return {static_cast<RunStep>(marker & 0xFF), static_cast<int>(marker >> 8)};
}

void set_run_position(RunStep step, int iteration) {
    run_marker.store(static_cast<std::uint32_t>(step) | static_cast<std::uint32_t>(iteration) << 8,
                     std::memory_order_relaxed);
}

// Returns true when the run must end. The given message is shown only for an OK status; other
// codes bring their own text, and some of them let the run continue.
bool report_status(WindowServices& form, std::string_view message) {
    const std::uint8_t code = zuzadize::take_status() & 0x7F;
    // This list must match the cases below that return true, or a run would end without its stop
    // code in the record.
    const bool stop = code == zuzadize::kStatusNothingFound || code == zuzadize::kStatusFennock ||
                      code == zuzadize::kStatusBrisel || code == zuzadize::kStatusTimeout;
    if (stop) {
        last_run.stop_code = code;
        last_run.stopped_by_report = true;
    }
    switch (code) {
        case zuzadize::kStatusOk:
            form.append_line(message);
            return false;
        case zuzadize::kStatusNothingFound:
            form.message(kNothingFound);
            form.append_line(kNothingFound);
            return true;
        case zuzadize::kStatusNotEpp:
            form.append_line(kNotInEpp);
            return false;
        case zuzadize::kStatusFennock:
            form.set_checked(Box::fennock, true);
            form.append_line(kFennockDetected);
            return true;
        case zuzadize::kStatusBrisel:
            form.append_line(kBriselDetected);
            return true;
        case zuzadize::kStatusTimeout:
            form.append_line(kTimeOut);
            return true;
        case zuzadize::kStatusUnknownFlag:
            form.append_line(kUnknownFlag);
            return false;
        default:
            form.append_line(kUnknownError);
            return false;
    }
}

namespace {

// Bytes at equal positions that differ, over the compared part of a pass.
std::uint16_t count_mismatches(const std::uint8_t* send, const std::uint8_t* receive) {
    std::uint16_t n = 0;
    for (std::size_t i = 0; i < kComparedBytes; ++i)
        if (send[i] != receive[i]) ++n;
    return n;
}

void record_pass(PassRecord& pass, const std::uint8_t* send, const std::uint8_t* receive, std::uint16_t mismatches) {
    pass.scanned = true;
    // Copies the status without taking it, so it is still there for report_status. Recording has
    // to come before the report for that reason.
    pass.status_after = zuzadize::state.controller_status;
    pass.mismatches = mismatches;
    std::copy(send, send + kBufferBytes, pass.sent.begin());
    std::copy(receive, receive + kBufferBytes, pass.received.begin());
}

// Clears the record field by field: a RunRecord{} temporary would put some
// 100 KB on the stack of whichever thread runs the test.
void begin_record(RunRecord& record) {
    record.stage = RunStage::idle;
    record.iterations = 0;
    for (IterationRecord& it : record.iteration) {
        it.timed_reported = false;
        it.scan_ms = 0;
        // The pass buffers keep the bytes of the previous run, so their contents count only while
        // scanned is true.
        it.timed.scanned = it.untimed.scanned = false;
    }
    record.stop_code = 0;
    record.stopped_by_report = false;
    record.interrupted_by = 0;
    // Has to be read before start-up runs, since shows_previous_timeout relies on it being what
    // the previous run left behind.
    record.pending_at_start = zuzadize::state.controller_status & 0x7F;
    record.epp_path = false;
}

}  // namespace

void loopback_test(WindowServices& form) {
    RunRecord& record = last_run;
    begin_record(record);
    struct IdleAtEnd {
        // Runs on early returns and on exceptions too, so the progress marker does not stay on a
        // step that has ended. The record keeps its last stage.
        ~IdleAtEnd() { set_run_position(RunStep::idle); }
    } idle_at_end;
    // Each step is kept in the record and told to the progress reports.
    auto enter = [&record](RunStage stage, int iteration = 0) {
        record.stage = stage;
        set_run_position(stage, iteration);
    };
    zuzadize::state.loopback_mode = true;
    form.append_line(kLoopbackTest);

    const int item = form.lpt_item();
    // Items 0 to 2 look up the configurable table. Others give item + 1, so item 3 becomes 4 and
    // -1 becomes 0, and the range check keeps them from indexing the table.
    const auto port_number =
        item >= 0 && item < 3 ? port_numbers[item] : static_cast<std::uint16_t>(item + 1);
    record.lpt_item = item;
    record.speed_item = form.speed_item();
    record.port_number = port_number;
    enter(RunStage::start_up);
    zuzadize::start_controller(port_number, record.speed_item);
    if (report_status(form, kInitPassed)) return;

    form.append_line(zuzadize::state.epp_mode ? kEppEnabled : kNotInEpp);
    record.epp_path = zuzadize::epp_path();

    enter(RunStage::tap_reset);
    zuzadize::tap_move(false, zuzadize::kRunTestIdle);
    if (report_status(form, kTapResetPassed)) return;

    // Fixed arrays of this run; the scans and comparisons allocate nothing.
    std::uint8_t send[kBufferBytes];
    std::uint8_t receive[kBufferBytes];

    for (int iteration = kIterations; iteration > 0; --iteration) {
        std::uint16_t mismatch_count = 0;
        // The count goes up on entry, so an iteration that stops halfway is still part of the
        // record. The first iteration uses element 0 and is reported as number 1.
        IterationRecord& it = record.iteration[record.iterations++];

        for (std::size_t i = 0; i < kBufferBytes; ++i) {
            send[i] = static_cast<std::uint8_t>(i % 256);
            receive[i] = 0;
        }
        enter(RunStage::timed_scan, record.iterations);
        mm_timer::timeBeginPeriod(1);
        // The two readings enclose the scan alone; copying, comparing and window output stay out
        // of the time.
        const std::uint32_t t0 = mm_timer::timeGetTime();
        zuzadize::scan_io(false, kScanBits, send, receive, zuzadize::kRunTestIdle, 0);
        const std::uint32_t t1 = mm_timer::timeGetTime();
        mm_timer::timeEndPeriod(1);

        // Built in place: a run of the test allocates nothing.
        char line[40];
        // A timer wrap during the scan does no harm: from 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ms.
        const std::uint32_t elapsed = t1 - t0;  // unsigned: modulo 2^32
        it.scan_ms = elapsed;
        record_pass(it.timed, send, receive, count_mismatches(send, receive));
        // The text is at most 17 + 10 + 5 = 32 characters for a 32-bit time, so it fits the buffer
        // and the returned length is the real one.
        const int length = std::snprintf(line, sizeof line, "scan io passed - %lu Msec",
                                         static_cast<unsigned long>(elapsed));
        if (report_status(form, std::string_view(line, static_cast<std::size_t>(length)))) return;
        it.timed_reported = true;
        mismatch_count += it.timed.mismatches;

        // The complement, untimed; its status waits for the next report point.
        for (std::size_t i = 0; i < kBufferBytes; ++i) {
            // Byte 0 is now FF where it was 00, byte 1 FE where it was 01. Each bit is thus sent
            // at both levels, and a line stuck at either level shows up in one of the two scans.
            send[i] = static_cast<std::uint8_t>(255 - i % 256);
            receive[i] = 0;
        }
        enter(RunStage::untimed_scan, record.iterations);
        zuzadize::scan_io(false, kScanBits, send, receive, zuzadize::kRunTestIdle, 0);
        // No report follows in this iteration. A status left here is taken after the next timed
        // scan or, after the last iteration, by the start-up report of the next run.
        record_pass(it.untimed, send, receive, count_mismatches(send, receive));
        mismatch_count += it.untimed.mismatches;

        // Both scans must be clean for the iteration to count. The mismatch number shown is that
        // of this iteration and not a running sum.
        if (mismatch_count == 0) ++pass_count;
        form.set_counts(std::to_string(pass_count), std::to_string(mismatch_count));
    }

    zuzadize::state.loopback_mode = false;
    // Set directly instead of through enter, so the marker goes from the last scan straight to
    // idle.
    record.stage = RunStage::complete;
    form.append_line(kLoopbackComplete);
}

void Button1Click(WindowServices& form) {
    form.clear_transcript();
    form.set_checked(Box::epp, false);
    form.set_checked(Box::smc, false);
    form.set_checked(Box::connected, false);
    form.set_counts("--", "--");
    pass_count = 0;
    // The START's duration, kept however it ends (an error leaves by throwing).
    struct Duration {
        std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
        ~Duration() {
            last_run.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - begun)
                                       .count();
        }
    } duration;

    // A signal that asks the program to end stops the test at its next register
    // access; the transcript says so and the findings below show what was found.
    bool interrupted = false;
    try {
        loopback_test(form);
    } catch (const zeb_io::Interrupted& e) {
        form.append_line(e.what());
        interrupted = true;
        last_run.interrupted_by = e.signal_number();
    }

    const zuzadize::State& link = zuzadize::state;
    form.set_checked(Box::bios, link.epp_bios);
    form.set_checked(Box::epp, link.epp_mode);
    form.set_checked(Box::smc, link.smc_modified);
    form.set_checked(Box::connected, link.controller_detected);
    form.beep();

    // The box was just set from epp_mode, which start-up sets exactly when the
    // controller answered: the advice follows every run that found none.
    if (!form.checked(Box::epp) && !interrupted) {
        for (const char* line : kNoControllerAdvice) form.append_line(line);
    }
}

// Keeps an exception from leaving a window handler: it becomes an error message and a false
// result.
bool run_handler(WindowServices& form, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        form.error_message(e.what());
    } catch (...) {
        form.error_message("Unknown error");
    }
    return false;
}

}  // namespace pelko_tstr_m
