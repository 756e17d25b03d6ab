// The Win32 window inside this process, on any Windows or under Wine without
// a display (its null graphics driver): the controls where the description of
// the form puts them, the keyboard, START on its worker thread through the
// scenarios of every window, real message boxes answered by the test, and the
// bytes of Log Results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "diagnosis.h"
#include "error_outlet.h"
#include "options.h"
#include "production.h"
#include "run_report.h"
#include "record_room.h"
#include "shown_text.h"
#include "startup.h"
#include "paced_backend.h"
#include "png_file.h"
#include "station_fixture.h"
#include "temp_dir.h"
#include "win32_form.h"  // windows.h, before the other Windows headers
#include "slow_sender.h"
#include "win32_unit_prompt.h"
#include "window_rules.h"
#include "window_scenarios.h"

#include <commctrl.h>

namespace station_test {
namespace {

namespace fs = std::filesystem;
namespace form = pelko_tstr_m::form;
namespace rules = pelko_tstr_m::window_rules;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// A directory of its own for a test, removed afterwards.
class TempDir {
public:
    TempDir() : path_(testing_support::make_temp_dir("pelko_win32_")) {}
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string text_of(HWND hwnd) {
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(hwnd)) + 1, '\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::string class_of(HWND hwnd) {
    char name[64] = {};
    ::GetClassNameA(hwnd, name, sizeof name);
    return name;
}

LONG style_of(HWND hwnd) { return ::GetWindowLongA(hwnd, GWL_STYLE); }

// A rectangle of a control in its parent's client coordinates.
RECT client_rect_in_parent(HWND hwnd) {
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    ::MapWindowPoints(nullptr, ::GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Serves what the thread's queue holds now, and nothing more.
void serve_pending() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (msg.message == WM_QUIT || !pelko_tstr_m::serve_one_message()) break;
    }
}

// A message box as the test found it on the screen.
struct SeenBox {
    std::string caption;
    std::string text;
    bool icon = false;       // a picture beside the text (the error icon)
    int buttons = 0;         // push buttons
    bool owner_disabled = false;  // modal: the window took no input meanwhile
    RECT frame{};
};

// Answers every message box of this thread with OK as soon as it is up,
// recording what it showed. A timer of the thread fires inside the box's own
// modal loop.
class BoxAnswerer {
public:
    explicit BoxAnswerer(HWND owner) : owner_(owner) {
        current_ = this;
        timer_ = ::SetTimer(nullptr, 0, 20, &BoxAnswerer::tick);
    }
    ~BoxAnswerer() {
        ::KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    std::vector<SeenBox> boxes;
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const SeenBox& b : boxes) t.push_back(b.text);
        return t;
    }
    // Runs while a box is up, before it is answered.
    std::function<void()> while_shown;

private:
    static BOOL CALLBACK find_box(HWND hwnd, LPARAM found) {
        if (class_of(hwnd) == "#32770" && ::IsWindowVisible(hwnd)) {
            *reinterpret_cast<HWND*>(found) = hwnd;
            return FALSE;
        }
        return TRUE;
    }
    static BOOL CALLBACK read_part(HWND child, LPARAM into) {
        auto* box = reinterpret_cast<SeenBox*>(into);
        const std::string kind = class_of(child);
        if (_stricmp(kind.c_str(), "Button") == 0) ++box->buttons;
        if (_stricmp(kind.c_str(), "Static") == 0) {
            if ((style_of(child) & SS_TYPEMASK) == SS_ICON) {
                box->icon = box->icon || ::SendMessageA(child, STM_GETICON, 0, 0) != 0;
            } else if (const std::string t = text_of(child); !t.empty()) {
                box->text = t;
            }
        }
        return TRUE;
    }
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        BoxAnswerer* self = current_;
        if (!self || self->busy_) return;
        HWND box = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), &BoxAnswerer::find_box, reinterpret_cast<LPARAM>(&box));
        if (!box) return;
        self->busy_ = true;
        SeenBox seen;
        seen.caption = text_of(box);
        ::EnumChildWindows(box, &BoxAnswerer::read_part, reinterpret_cast<LPARAM>(&seen));
        seen.owner_disabled = self->owner_ && !::IsWindowEnabled(self->owner_);
        ::GetWindowRect(box, &seen.frame);
        self->boxes.push_back(seen);
        if (self->while_shown) self->while_shown();
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        self->busy_ = false;
    }

    static inline BoxAnswerer* current_ = nullptr;
    HWND owner_;
    UINT_PTR timer_ = 0;
    bool busy_ = false;
};

class Win32WindowTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        form = std::make_unique<TForm1>();
        form->show();
        ::SetForegroundWindow(form->handle());
        serve_pending();
    }
    void TearDown() override {
        form.reset();
        serve_pending();
        StationTest::TearDown();
    }

    HWND control(const char* name) const {
        const HWND hwnd = form->control(name);
        EXPECT_NE(hwnd, nullptr) << name;
        return hwnd;
    }
    bool is_checked(const char* name) const {
        return ::SendMessageA(control(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    // The control that has the focus, by its name in the form; a radio item
    // by its group's.
    std::string focused() const {
        const HWND focus = ::GetFocus();
        for (const form::Control& c : form::kControls) {
            if (form->control(c.name) == focus) return c.name;
            for (int i = 0; i < c.item_count; ++i)
                if (form->item(c.name, i) == focus) return c.name;
        }
        return focus == form->handle() ? "(the form)" : "(none)";
    }
    // A key as the keyboard gives it: down and up through the thread's queue,
    // with the modifier keys held in the thread's key state meanwhile.
    void press(UINT key, bool shift = false) {
        BYTE keys[256] = {};
        ::GetKeyboardState(keys);
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        ::SetKeyboardState(keys);
        const HWND target = ::GetFocus() ? ::GetFocus() : form->handle();
        ::PostMessageA(target, WM_KEYDOWN, key, 1);
        ::PostMessageA(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
        serve_pending();
        keys[VK_SHIFT] = 0;
        ::SetKeyboardState(keys);
    }
    void type(const std::string& text) {
        for (char c : text) {
            ::PostMessageA(::GetFocus(), WM_CHAR, static_cast<unsigned char>(c), 1);
            serve_pending();
        }
    }
    void click(const char* name) { ::SendMessageA(control(name), BM_CLICK, 0, 0); }

    std::unique_ptr<TForm1> form;
};

// --- The form -----------------------------------------------------------------

TEST_F(Win32WindowTest, EveryControlIsWhereTheFormDescriptionPutsItWithItsKindAndCaption) {
    for (const form::Control& c : form::kControls) {
        SCOPED_TRACE(c.name);
        const HWND hwnd = control(c.name);
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(::GetParent(hwnd), form->handle());
        const RECT r = client_rect_in_parent(hwnd);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.bottom - r.top, c.height);
        // A check box may be wider for its caption (NoCaptionIsClipped says
        // how much); every other control has the form's width.
        if (c.kind == form::Kind::check_box)
            EXPECT_GE(r.right - r.left, c.width);
        else
            EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(text_of(hwnd), c.caption);

        const LONG style = style_of(hwnd);
        const std::string kind = class_of(hwnd);
        switch (c.kind) {
            case form::Kind::label: EXPECT_EQ(_stricmp(kind.c_str(), "Static"), 0) << kind; break;
            case form::Kind::button:
                EXPECT_EQ(_stricmp(kind.c_str(), "Button"), 0) << kind;
                EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
                break;
            case form::Kind::radio_group:
                EXPECT_EQ(_stricmp(kind.c_str(), "Button"), 0) << kind;
                EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
                break;
            case form::Kind::check_box:
                EXPECT_EQ(_stricmp(kind.c_str(), "Button"), 0) << kind;
                EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX);
                EXPECT_TRUE(::IsWindowEnabled(hwnd));
                EXPECT_FALSE(is_checked(c.name));
                break;
            case form::Kind::edit:
                EXPECT_EQ(_stricmp(kind.c_str(), "Edit"), 0) << kind;
                EXPECT_EQ((style & ES_READONLY) != 0, c.read_only);
                EXPECT_FALSE(style & ES_MULTILINE);
                break;
            case form::Kind::memo:
                EXPECT_EQ(_stricmp(kind.c_str(), "Edit"), 0) << kind;
                EXPECT_TRUE(style & ES_MULTILINE);
                EXPECT_TRUE(style & WS_VSCROLL);
                EXPECT_FALSE(style & ES_READONLY) << "the operator may edit the transcript";
                break;
        }
    }
    EXPECT_TRUE(form->transcript().empty());
}

TEST_F(Win32WindowTest, RadioGroupsHoldTheirItemsInColumnsInsideTheirBoxes) {
    for (const form::Control& c : form::kControls) {
        if (c.kind != form::Kind::radio_group) continue;
        SCOPED_TRACE(c.name);
        const int per_column = (c.item_count + c.columns - 1) / c.columns;
        const RECT group = client_rect_in_parent(control(c.name));
        for (int i = 0; i < c.item_count; ++i) {
            const HWND item = form->item(c.name, i);
            ASSERT_NE(item, nullptr) << i;
            EXPECT_EQ(text_of(item), c.items[i]);
            EXPECT_EQ(style_of(item) & BS_TYPEMASK, BS_AUTORADIOBUTTON);
            const RECT r = client_rect_in_parent(item);
            // Items fill a column top to bottom, then the next column.
            EXPECT_GE(r.left, group.left) << i;
            EXPECT_LE(r.right, group.right) << i;
            EXPECT_GT(r.top, group.top + 8) << i << ": below the caption";
            EXPECT_LE(r.bottom, group.bottom) << i;
            if (i > 0 && i % per_column != 0) {
                const RECT above = client_rect_in_parent(form->item(c.name, i - 1));
                EXPECT_EQ(r.left, above.left) << i;
                EXPECT_EQ(r.top, above.bottom) << i;
            }
            if (i >= per_column) {
                const RECT beside = client_rect_in_parent(form->item(c.name, i - per_column));
                EXPECT_EQ(r.top, beside.top) << i;
                EXPECT_EQ(r.left, beside.right) << i;
            }
        }
        EXPECT_EQ(form->item_index(c.name), 0) << "the first item is selected at start";
    }
    EXPECT_EQ(form->lpt_item(), 0);
    EXPECT_EQ(form->speed_item(), 0);
    ::SendMessageA(form->item("speed_radio", 6), BM_CLICK, 0, 0);
    EXPECT_EQ(form->speed_item(), 6);
    EXPECT_EQ(::SendMessageA(form->item("speed_radio", 0), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(Win32WindowTest, FrameSizePlaceTitleBackgroundAndFont) {
    const HWND hwnd = form->handle();
    EXPECT_EQ(text_of(hwnd), "PELKO Loopback Test");
    const LONG style = style_of(hwnd);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_THICKFRAME) << "the ordinary sizeable frame";
    EXPECT_FALSE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);

    RECT frame{};
    ::GetWindowRect(hwnd, &frame);
    EXPECT_EQ(frame.right - frame.left, pelko_tstr_m::kOuterWidth);
    EXPECT_EQ(frame.bottom - frame.top, pelko_tstr_m::kOuterHeight);
    RECT area{};
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    const rules::Corner corner = rules::centred_in_area(
        {area.left, area.top, area.right - area.left, area.bottom - area.top}, pelko_tstr_m::kOuterWidth,
        pelko_tstr_m::kOuterHeight);
    EXPECT_EQ(frame.left, corner.x);
    EXPECT_EQ(frame.top, corner.y);

    EXPECT_EQ(::GetClassLongPtrA(hwnd, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));

    // "MS Sans Serif" at 11 pixels, on every control.
    const auto font = reinterpret_cast<HFONT>(::SendMessageA(control("Button1"), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA logical{};
    ::GetObjectA(font, sizeof logical, &logical);
    EXPECT_EQ(logical.lfHeight, -pelko_tstr_m::kFontPixels);
    EXPECT_STREQ(logical.lfFaceName, "MS Sans Serif");
    const HDC dc = ::GetDC(hwnd);
    const HGDIOBJ old = ::SelectObject(dc, font);
    char face[LF_FACESIZE] = {};
    ::GetTextFaceA(dc, sizeof face, face);
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd, dc);
    EXPECT_STREQ(face, "MS Sans Serif") << "the face drawn (Wine: the fonts of fonts-wine in C:\\windows\\Fonts)";
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, pelko_tstr_m::kFontPixels);
    for (const form::Control& c : form::kControls)
        EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageA(control(c.name), WM_GETFONT, 0, 0)), font) << c.name;
}

TEST_F(Win32WindowTest, NoCaptionIsClipped) {
    // At 96 dpi a check box or radio button draws its 13-pixel square, a gap
    // of 4 pixels, then its caption; a push button keeps 3 pixels of frame
    // on each side.
    const HWND hwnd = form->handle();
    const HDC dc = ::GetDC(hwnd);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(control("Button1"), WM_GETFONT, 0, 0)));
    auto text_width = [dc](const std::string& text) {
        SIZE size{};
        ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        return static_cast<int>(size.cx);
    };
    auto width_of = [](HWND control) {
        RECT r{};
        ::GetWindowRect(control, &r);
        return static_cast<int>(r.right - r.left);
    };
    for (const form::Control& c : form::kControls) {
        SCOPED_TRACE(c.name);
        const HWND h = control(c.name);
        switch (c.kind) {
            case form::Kind::label: EXPECT_LE(text_width(c.caption), width_of(h)); break;
            case form::Kind::button: EXPECT_LE(text_width(c.caption) + 6, width_of(h)); break;
            case form::Kind::check_box: EXPECT_LE(13 + 4 + text_width(c.caption), width_of(h)); break;
            case form::Kind::radio_group:
                EXPECT_LE(text_width(c.caption) + 16, width_of(h));
                for (int i = 0; i < c.item_count; ++i)
                    EXPECT_LE(13 + 4 + text_width(c.items[i]), width_of(form->item(c.name, i))) << i;
                break;
            case form::Kind::edit:
            case form::Kind::memo: break;
        }
        // A check box that grows for its caption grows to the right only,
        // just as far as the caption needs, and never past the client area.
        if (c.kind == form::Kind::check_box && width_of(h) > c.width) {
            EXPECT_EQ(width_of(h), 13 + 4 + text_width(c.caption));
            RECT client{};
            ::GetClientRect(hwnd, &client);
            EXPECT_LE(client_rect_in_parent(h).right, client.right);
        }
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd, dc);
}

TEST_F(Win32WindowTest, SimulatedPortsAreMarkedAtTheStartOfTheTitle) {
    form->setSimulationNote("healthy");
    EXPECT_EQ(text_of(form->handle()), "[SIM] PELKO Loopback Test - healthy");
    form->setSimulationNote("");
    EXPECT_EQ(text_of(form->handle()), "PELKO Loopback Test");
}

// --- The keyboard ----------------------------------------------------------------

TEST_F(Win32WindowTest, TabOrderFollowsTheFormDescription) {
    const form::TabOrder order = form::tab_order();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < order.count; ++i) expected.push_back(order.controls[i]->name);
    ASSERT_EQ(expected.front(), "Button1");

    // The dialog manager's own walk, both ways round.
    auto name_of = [this](HWND hwnd) {
        ::SetFocus(hwnd);
        return focused();
    };
    std::vector<std::string> forward, backward;
    HWND at = control("Button1");
    for (std::size_t i = 0; i < order.count; ++i) {
        at = ::GetNextDlgTabItem(form->handle(), at, FALSE);
        forward.push_back(name_of(at));
    }
    at = control("Button1");
    for (std::size_t i = 0; i < order.count; ++i) {
        at = ::GetNextDlgTabItem(form->handle(), at, TRUE);
        backward.push_back(name_of(at));
    }
    std::vector<std::string> rotated(expected.begin() + 1, expected.end());
    rotated.push_back(expected.front());
    EXPECT_THAT(forward, ElementsAreArray(rotated));
    std::vector<std::string> reversed(expected.rbegin(), expected.rend());
    EXPECT_THAT(backward, ElementsAreArray(reversed));

    // Tab keys through the message loop: the same round, the transcript
    // included, and no TAB typed into it.
    ::SetFocus(control("Button1"));
    std::vector<std::string> keyed;
    for (std::size_t i = 0; i < order.count; ++i) {
        press(VK_TAB);
        keyed.push_back(focused());
    }
    EXPECT_THAT(keyed, ElementsAreArray(rotated));
    ::SetFocus(control("Memo1"));
    press(VK_TAB);
    EXPECT_EQ(focused(), "bios_checkbox");
    ::SetFocus(control("Memo1"));
    press(VK_TAB, true);
    EXPECT_EQ(focused(), "fennock_check");
    EXPECT_EQ(text_of(control("Memo1")).find('\t'), std::string::npos) << "Tab typed into the transcript";
}

TEST_F(Win32WindowTest, TabEntersARadioGroupAtItsSelectedItem) {
    form->set_item_index("speed_radio", 5);
    ::SetFocus(control("fail_edit"));
    press(VK_TAB);
    EXPECT_EQ(::GetFocus(), form->item("speed_radio", 5));
    press(VK_TAB, true);
    EXPECT_EQ(focused(), "fail_edit");
}

TEST_F(Win32WindowTest, ArrowKeysStepThroughARadioGroupInItemOrderAndWrapAround) {
    // Every item of both groups, every arrow: where the window's rule says.
    const std::pair<UINT, rules::Arrow> arrows[] = {{VK_UP, rules::Arrow::up},
                                                    {VK_DOWN, rules::Arrow::down},
                                                    {VK_LEFT, rules::Arrow::left},
                                                    {VK_RIGHT, rules::Arrow::right}};
    for (const char* group : {"lpt_radio", "speed_radio"}) {
        const int count = form::control(group).item_count;
        for (int from = 0; from < count; ++from) {
            for (const auto& [key, arrow] : arrows) {
                const int to = rules::radio_item_after(from, count, arrow);
                SCOPED_TRACE(std::string(group) + " from " + std::to_string(from) + " key " + std::to_string(key));
                form->set_item_index(group, from);
                ::SetFocus(form->item(group, from));
                press(key);
                EXPECT_EQ(::GetFocus(), form->item(group, to));
                EXPECT_EQ(form->item_index(group), to) << "the item under the focus is selected";
            }
        }
    }
    // The rule itself, where it matters: the ends wrap round, whatever the columns.
    EXPECT_EQ(rules::radio_item_after(2, 3, rules::Arrow::down), 0);
    EXPECT_EQ(rules::radio_item_after(3, 8, rules::Arrow::right), 4);
    EXPECT_EQ(rules::radio_item_after(0, 8, rules::Arrow::left), 7);
}

TEST_F(Win32WindowTest, ReturnPressesTheFocusedButtonOnly) {
    TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    use_scenario("healthy");
    BoxAnswerer answerer(form->handle());

    ::SetFocus(control("Button1"));
    press(VK_RETURN);
    EXPECT_TRUE(form->runInProgress());
    form->waitForRun();
    EXPECT_EQ(form->beeps(), 1);
    EXPECT_EQ(text_of(control("pass_edit")), "5");
    EXPECT_EQ(focused(), "Button1") << "START keeps the focus for the next Return";

    ::SetFocus(control("Button2"));
    press(VK_RETURN);
    EXPECT_TRUE(fs::exists(dir.path() / "PTEST.LOG"));
    EXPECT_THAT(answerer.texts(), ElementsAre("File PTEST.LOG has been created"));

    // Elsewhere Return is the control's own: a new line in the transcript,
    // nothing on a check box.
    ::SetWindowTextA(control("Memo1"), "");
    ::SetFocus(control("Memo1"));
    type("a");
    press(VK_RETURN);
    type("b");
    ::SetFocus(control("bios_checkbox"));
    press(VK_RETURN);
    EXPECT_FALSE(form->runInProgress());
    EXPECT_EQ(form->beeps(), 1);
    EXPECT_EQ(answerer.boxes.size(), 1u);
    EXPECT_FALSE(is_checked("bios_checkbox"));
    EXPECT_THAT(form->transcript(), ElementsAre("a", "b"));
    fs::current_path(old);
}

// --- START ---------------------------------------------------------------------------

TEST_F(Win32WindowTest, StartRunsEachScenarioAndFillsTheWindow) {
    for (const WindowScenario& s : window_scenarios()) {
        SCOPED_TRACE(std::string("scenario '") + s.scenario + "'");
        StationTest::TearDown();
        StationTest::SetUp();
        form = std::make_unique<TForm1>();
        form->show();
        if (*s.scenario)
            use_scenario(s.scenario);
        else
            zeb_io::reset();
        form->set_item_index("lpt_radio", s.lpt_item);
        form->set_item_index("speed_radio", s.speed_item);
        BoxAnswerer answerer(form->handle());

        ::SetFocus(control("Button1"));
        click("Button1");
        form->waitForRun();
        EXPECT_EQ(focused(), "Button1") << "START gets the focus back, a message box meanwhile or not";

        EXPECT_THAT(form->transcript(), ElementsAreArray(s.transcript));
        EXPECT_EQ(text_of(control("pass_edit")), s.pass);
        EXPECT_EQ(text_of(control("fail_edit")), s.fail);
        EXPECT_EQ(is_checked("epp_checkbox"), s.epp);
        EXPECT_EQ(is_checked("connected_checkbox"), s.connected);
        EXPECT_EQ(is_checked("fennock_check"), s.fennock);
        EXPECT_FALSE(is_checked("smc_checkbox"));
        EXPECT_FALSE(is_checked("bios_checkbox"));
        EXPECT_EQ(form->beeps(), s.beeps);
        if (s.lpt_base) {
            EXPECT_EQ(zuzadize::state.lpt_base, s.lpt_base);
        }

        ASSERT_EQ(answerer.boxes.size(), s.messages.size());
        for (std::size_t i = 0; i < s.messages.size(); ++i) {
            const SeenBox& box = answerer.boxes[i];
            EXPECT_EQ(box.caption, "Pelko_Tester");
            if (s.error)
                EXPECT_THAT(box.text, StartsWith(s.messages[i]));
            else
                EXPECT_EQ(box.text, s.messages[i]);
            EXPECT_EQ(box.icon, s.error) << "an error icon on errors only";
            EXPECT_EQ(box.buttons, 1);
            EXPECT_TRUE(box.owner_disabled) << "the box is modal to the window";
            RECT area{};
            ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
            const rules::Corner corner =
                rules::centred_in_area({area.left, area.top, area.right - area.left, area.bottom - area.top},
                                       box.frame.right - box.frame.left, box.frame.bottom - box.frame.top);
            EXPECT_EQ(box.frame.left, corner.x) << "centred on the screen";
            EXPECT_EQ(box.frame.top, corner.y) << "centred on the screen";
        }
    }
}

// The scenario's machine at the pace of a real port (1000 ns per access).
void use_paced(const std::string& scenario) {
    std::unique_ptr<zeb_io::PortBackend> machine =
        sim::make_simulated_backend(sim::parse_scenario(scenario));
    zeb_io::reset();
    zeb_io::select_backend(std::make_unique<sim::PacedBackend>(std::move(machine), 1000));
    zeb_io::open_driver();
}

// What the window showed at one moment of a run.
struct Sample {
    bool running = false;
    bool busy = false;
    std::vector<std::string> enabled;  // inputs that took input
    bool memo_read_only = false;
};

TEST_F(Win32WindowTest, DuringARunTheWindowIsAliveBusyAndTakesNoInput) {
    use_paced("healthy");
    std::vector<Sample> samples;
    static std::function<void()> sample_now;
    sample_now = [&] {
        Sample s;
        s.running = form->runInProgress();
        // The cursor the window asks for over its client area.
        ::SendMessageA(form->handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form->handle()),
                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        s.busy = ::GetCursor() == ::LoadCursor(nullptr, IDC_APPSTARTING);
        for (std::string_view name : rules::kLockedDuringRun) {
            const form::Control& c = form::control(name);
            if (::IsWindowEnabled(control(c.name))) s.enabled.push_back(c.name);
            for (int i = 0; i < c.item_count; ++i)
                if (::IsWindowEnabled(form->item(c.name, i))) s.enabled.push_back(std::string(c.name) + " item");
        }
        s.memo_read_only = style_of(control("Memo1")) & ES_READONLY;
        samples.push_back(s);
        // A click on START meanwhile goes nowhere.
        if (samples.size() == 3) click("Button1");
    };
    // A timer procedure is __stdcall on 32-bit Windows, which a lambda cannot be.
    struct Sampler {
        static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) { sample_now(); }
    };
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 15, &Sampler::tick);

    ::SetFocus(control("Button1"));
    click("Button1");
    EXPECT_TRUE(form->runInProgress()) << "the click returned to the message loop at once";
    form->waitForRun();
    ::KillTimer(nullptr, timer);
    sample_now = nullptr;

    std::size_t during = 0;
    for (const Sample& s : samples) {
        if (!s.running) continue;
        ++during;
        EXPECT_TRUE(s.busy);
        EXPECT_THAT(s.enabled, ElementsAre()) << "inputs left enabled during the run";
        EXPECT_TRUE(s.memo_read_only);
    }
    EXPECT_GE(during, 5u) << "the window served its timer while the run went on";

    // Afterwards: ready for the next click, and the run's outcome as before.
    EXPECT_FALSE(form->runInProgress());
    EXPECT_TRUE(::IsWindowEnabled(control("Button1")));
    EXPECT_TRUE(::IsWindowEnabled(control("speed_radio")));
    EXPECT_TRUE(::IsWindowEnabled(form->item("lpt_radio", 2)));
    EXPECT_TRUE(::IsWindowEnabled(control("bios_checkbox")));
    EXPECT_FALSE(style_of(control("Memo1")) & ES_READONLY);
    EXPECT_EQ(focused(), "Button1") << "the focus comes back to START";
    ::SendMessageA(form->handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form->handle()),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(::GetCursor(), ::LoadCursor(nullptr, IDC_APPSTARTING));
    EXPECT_EQ(text_of(control("pass_edit")), "5");
    EXPECT_EQ(form->beeps(), 1) << "one run: the click during it was ignored";
}

TEST_F(Win32WindowTest, ClosingTheWindowDuringARunEndsTheRunThenTheWindow) {
    // The controller stops answering in the first timed scan: at the pace of
    // a real port the run would take 9 s to its end.
    use_paced("timeout-timed:1");
    click("Button1");
    ASSERT_TRUE(form->runInProgress());
    // Into the scan where the controller stops answering.
    while (form->runInProgress() && pelko_tstr_m::run_position().step != pelko_tstr_m::RunStep::timed_scan) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        serve_pending();
    }
    ASSERT_TRUE(form->runInProgress());
    const HWND hwnd = form->handle();
    ::PostMessageA(hwnd, WM_CLOSE, 0, 0);
    form->waitForRun();
    serve_pending();
    EXPECT_FALSE(::IsWindow(hwnd)) << "the window closed once the run had ended";
    EXPECT_EQ(pelko_tstr_m::last_run.interrupted_by, zeb_io::kOperatorStop) << "the run ended at a register access";
    EXPECT_EQ(pelko_tstr_m::last_run.stage, pelko_tstr_m::RunStage::timed_scan);
}

TEST_F(Win32WindowTest, ClosingTheWindowBetweenRunsClosesIt) {
    const HWND hwnd = form->handle();
    ::SendMessageA(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(zeb_io::interrupt_signal.load(), 0);
}

// --- The line database's outbox ---------------------------------------------------

class Win32SendingTest : public Win32WindowTest {
protected:
    void SetUp() override {
        Win32WindowTest::SetUp();
        records = dir.path() / "window.jsonl";
        pelko_tstr::Options options = pelko_tstr::parse_command_line({"--simulate", "--report", records.string()});
        // This build's command line refuses --database (no PostgreSQL
        // client); the window's sending is the same with any sender.
        options.database = "host=db1 dbname=line";
        use_scenario(options.scenario);
        pelko_tstr::configure_production(options);
    }
    void TearDown() override {
        form.reset();  // waits for a send that holds
        pelko_tstr::set_outbox_sender(nullptr);
        pelko_tstr::configure_production(pelko_tstr::Options{});
        Win32WindowTest::TearDown();
    }
    // START pressed, and its run ended: the messages served meanwhile.
    void start_and_end_run() {
        click("Button1");
        while (form->runInProgress()) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            serve_pending();
        }
    }
    std::size_t lines_in(const fs::path& file) const {
        std::ifstream in(file);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    TempDir dir;
    fs::path records;
};

// The record is written and the window ready again while the outbox is
// still being sent; a second START neither waits for the send nor starts
// another beside it, and the notice of the send after it is the
// transcript's last line.
TEST_F(Win32SendingTest, SendingTheOutboxDoesNotHoldTheWindow) {
    SlowSender slow(std::chrono::seconds(20));
    pelko_tstr::set_outbox_sender(slow.sender());
    start_and_end_run();
    EXPECT_EQ(lines_in(records), 1u);
    EXPECT_TRUE(form->sendInProgress());
    EXPECT_EQ(slow.in_flight, 1) << "the window served its messages while the send held";
    EXPECT_TRUE(::IsWindowEnabled(control("Button1")));

    start_and_end_run();
    EXPECT_EQ(lines_in(records), 2u);
    EXPECT_EQ(slow.calls, 0);  // the first send still holds
    ASSERT_FALSE(form->transcript().empty());
    EXPECT_EQ(form->transcript().back().find("line database"), std::string::npos);

    slow.release = true;
    form->waitForRun();
    EXPECT_FALSE(form->sendInProgress());
    EXPECT_EQ(slow.calls, 2);
    EXPECT_EQ(slow.most_at_once, 1);
    ASSERT_FALSE(form->transcript().empty());
    EXPECT_EQ(form->transcript().back(), "2 records wait for the line database: no answer");
}

// Closing the window while a send holds: the form's end waits for the send,
// and the record stays in the outbox.
TEST_F(Win32SendingTest, ClosingTheWindowWhileASendHoldsWaitsForIt) {
    SlowSender slow(std::chrono::seconds(2));
    pelko_tstr::set_outbox_sender(slow.sender());
    start_and_end_run();
    ASSERT_TRUE(form->sendInProgress());
    ::SendMessageA(form->handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(form->sendInProgress());  // nothing to wait for once the window has gone
    form.reset();
    serve_pending();
    EXPECT_EQ(slow.calls, 1);
    EXPECT_EQ(slow.in_flight, 0);
    EXPECT_EQ(lines_in(records.string() + ".outbox"), 1u);
}

// --- Log Results and the image ------------------------------------------------------------

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Win32WindowTest, LogResultsWritesTheWindowAsTheOperatorEditedIt) {
    TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    BoxAnswerer answerer(form->handle());

    // Before any START: the three findings and the empty line, 62 bytes.
    click("Button2");
    EXPECT_EQ(file_bytes(dir.path() / "PTEST.LOG"),
              "EPP NOT Checked\r\nPELKO NOT detected\r\nEPP Bios NOT detected\r\n\r\n");

    use_scenario("empty");
    click("Button1");
    form->waitForRun();
    click("Button2");
    EXPECT_EQ(file_bytes(dir.path() / "PTEST.LOG"),
              "EPP NOT Checked\r\nPELKO NOT detected\r\nEPP Bios NOT detected\r\n\r\n"
              "Loopback test\r\nNothing found on port\r\n\r\n     EPP MODE NOT FOUND\r\n"
              "1. Make sure Pelko is powered\r\n    and attached to port\r\n"
              "2. Check CMOS Setup for EPP Mode\r\n\r\n");

    // By hand: a box checked, the transcript replaced by typing.
    click("bios_checkbox");
    ::SetWindowTextA(control("Memo1"), "");
    ::SetFocus(control("Memo1"));
    type("typed");
    press(VK_RETURN);
    type(" by hand \xE9");  // e-acute in the system's 8-bit code page
    click("Button2");
    fs::current_path(old);

    EXPECT_EQ(file_bytes(dir.path() / "PTEST.LOG"),
              "EPP NOT Checked\r\nPELKO NOT detected\r\nEPP Bios detected\r\n\r\ntyped\r\n by hand \xE9\r\n");
    ASSERT_EQ(answerer.boxes.size(), 4u);  // three logs and "Nothing found on port"
    for (const SeenBox& box : answerer.boxes) EXPECT_FALSE(box.icon) << box.text;
    EXPECT_EQ(answerer.boxes.back().text, "File PTEST.LOG has been created");
}

TEST_F(Win32WindowTest, ALogThatCannotBeWrittenIsAnErrorBox) {
    TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    fs::create_directory(dir.path() / "PTEST.LOG");
    BoxAnswerer answerer(form->handle());
    click("Button2");
    fs::current_path(old);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(answerer.boxes[0].icon);
    EXPECT_THAT(answerer.boxes[0].text, ::testing::HasSubstr("PTEST.LOG"));
}

TEST_F(Win32WindowTest, TheImageOfTheWindowIsAPngOfItsClientArea) {
    use_scenario("healthy");
    click("Button1");
    form->waitForRun();
    TempDir dir;
    const fs::path file = dir.path() / "window.png";
    ASSERT_TRUE(form->grab(file.string()));
    const std::string png = file_bytes(file);
    RECT client{};
    ::GetClientRect(form->handle(), &client);

    // Signature, then IHDR with the size of the client area, 8-bit RGB.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    auto be32 = [&png](std::size_t at) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    const std::uint32_t width = be32(16), height = be32(20);
    EXPECT_EQ(width, static_cast<std::uint32_t>(client.right));
    EXPECT_EQ(height, static_cast<std::uint32_t>(client.bottom));

    // The pixels, from the stored deflate blocks of IDAT: the button face
    // around the controls, the window colour inside the pass field.
    ASSERT_EQ(png.substr(37, 4), "IDAT");
    std::string raw;
    std::size_t at = 41 + 2;  // past the zlib header
    for (bool last = false; !last;) {
        last = png[at] & 1;
        const std::size_t n = static_cast<unsigned char>(png[at + 1]) | static_cast<unsigned char>(png[at + 2]) << 8;
        raw += png.substr(at + 5, n);
        at += 5 + n;
    }
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(height) * (width * 3 + 1));
    auto pixel = [&](int x, int y) {
        const std::size_t p = static_cast<std::size_t>(y) * (width * 3 + 1) + 1 + static_cast<std::size_t>(x) * 3;
        return RGB(static_cast<unsigned char>(raw[p]), static_cast<unsigned char>(raw[p + 1]),
                   static_cast<unsigned char>(raw[p + 2]));
    };
    EXPECT_EQ(pixel(2, 2), ::GetSysColor(COLOR_BTNFACE));
    const form::Control& pass = form::control("pass_edit");
    EXPECT_EQ(pixel(pass.left + pass.width - 6, pass.top + pass.height / 2), ::GetSysColor(COLOR_WINDOW));
}

TEST_F(Win32WindowTest, TheFailureAnalysisIsTheToolTipOfTheFailFieldAndTheTranscript) {
    use_scenario("healthy");
    click("Button1");
    form->waitForRun();
    // The fail field's mark: bold text in the findings colour.
    auto marked = [this] {
        LOGFONTA font{};
        ::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(control("fail_edit"), WM_GETFONT, 0, 0)), sizeof font,
                     &font);
        const HDC dc = ::CreateCompatibleDC(nullptr);
        ::SendMessageA(form->handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                       reinterpret_cast<LPARAM>(control("fail_edit")));
        const COLORREF colour = ::GetTextColor(dc);
        ::DeleteDC(dc);
        const unsigned findings = rules::kFindingsColour;
        const bool coloured = colour == RGB(findings >> 16, (findings >> 8) & 0xFF, findings & 0xFF);
        EXPECT_EQ(font.lfWeight >= FW_BOLD, coloured) << "bold and coloured together";
        return coloured;
    };
    EXPECT_EQ(form->diagnosis_tip(), "");
    EXPECT_FALSE(marked());
    use_scenario("wrong-bytes:5:0,5,9");
    click("Button1");
    form->waitForRun();
    const std::string expected = rules::findings_tip(pelko_tstr_m::last_run);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(form->diagnosis_tip(), expected);
    EXPECT_TRUE(marked());
    // The next START takes the findings away as it begins.
    use_paced("healthy");
    click("Button1");
    EXPECT_EQ(form->diagnosis_tip(), "");
    EXPECT_FALSE(marked());
    form->waitForRun();
}

// --- The unit prompt (--ask-unit) ------------------------------------------------------

class Win32UnitPromptTest : public Win32WindowTest {
protected:
    void SetUp() override {
        Win32WindowTest::SetUp();
        records = dir.path() / "records.jsonl";
        const pelko_tstr::Options options =
            pelko_tstr::parse_command_line({"--simulate", "--ask-unit", "--report", records.string()});
        machine = &use_scenario(options.scenario);
        pelko_tstr::configure_production(options);
        form->askUnitBeforeStart(records.string());
        ::SetFocus(control("Button1"));
    }
    void TearDown() override {
        pelko_tstr::set_free_space_source(nullptr);
        pelko_tstr::configure_production(pelko_tstr::Options{});
        Win32WindowTest::TearDown();
    }
    // START by keyboard: Return on the focused START button.
    pelko_tstr_m::Win32UnitPrompt* press_start() {
        ::SetFocus(control("Button1"));
        press(VK_RETURN);
        return form->unitPrompt();
    }
    // The records' "unit" fields, in order.
    std::vector<std::string> units_recorded() const {
        std::vector<std::string> units;
        std::ifstream in(records);
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find("\"unit\":\"");
            units.push_back(at == std::string::npos ? "(none)"
                                                    : line.substr(at + 8, line.find('"', at + 8) - at - 8));
        }
        return units;
    }

    TempDir dir;
    fs::path records;
    sim::SimulatedBackend* machine = nullptr;
};

TEST_F(Win32UnitPromptTest, TheBoxIsLaidOutAsTheFormDescribesItAndTakesTheKeysAtOnce) {
    pelko_tstr_m::Win32UnitPrompt* prompt = press_start();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(text_of(prompt->handle()), pelko_tstr_m::kApplicationTitle);
    EXPECT_FALSE(::IsWindowEnabled(form->handle())) << "modal: the form takes no input meanwhile";
    EXPECT_EQ(::GetFocus(), prompt->control("unit_edit"));
    RECT client{};
    ::GetClientRect(prompt->handle(), &client);
    EXPECT_EQ(client.right, form::unit_prompt::kClientWidth);
    EXPECT_EQ(client.bottom, form::unit_prompt::kClientHeight);
    for (const form::Control& c : form::unit_prompt::kControls) {
        SCOPED_TRACE(c.name);
        const HWND hwnd = prompt->control(c.name);
        ASSERT_NE(hwnd, nullptr);
        const RECT r = client_rect_in_parent(hwnd);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);
        if (*c.caption) {
            EXPECT_EQ(text_of(hwnd), c.caption);
        }
    }
    EXPECT_THAT(text_of(prompt->control("note_label")), StartsWith(form::unit_prompt::kRecordsNote));
    press(VK_ESCAPE);
    EXPECT_EQ(form->unitPrompt(), nullptr);
    EXPECT_TRUE(::IsWindowEnabled(form->handle()));
}

TEST_F(Win32UnitPromptTest, TheAnswerDecidesWhetherAndForWhichUnitTheStartRuns) {
    const struct {
        const char* name;
        std::string typed;
        UINT end;  // a key, or 0 for a click on Cancel
        const char* unit;  // nullptr: nothing starts
    } cases[] = {
        {"typed, Return", "PK-0001", VK_RETURN, "PK-0001"},
        {"Escape", "PK-0002", VK_ESCAPE, nullptr},
        {"Cancel", "PK-0003", 0, nullptr},
        {"empty, Return", "", VK_RETURN, nullptr},
        {"longest serial", std::string(64, '9'), VK_RETURN, "9999999999999999999999999999999999999999999999999999999999999999"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pelko_tstr_m::Win32UnitPrompt* prompt = press_start();
        ASSERT_NE(prompt, nullptr);
        type(c.typed);
        if (c.end)
            press(c.end);
        else
            ::SendMessageA(prompt->control("cancel_button"), BM_CLICK, 0, 0);
        serve_pending();
        form->waitForRun();
        EXPECT_EQ(form->unitPrompt(), nullptr) << "the box has closed";
        if (c.unit) expected.push_back(c.unit);
        EXPECT_EQ(units_recorded(), expected);
    }
    EXPECT_EQ(form->beeps(), 2) << "one START for each accepted answer";
}

// A scanner's burst: every key queued before any is served, then two line
// ends (CR LF). Nothing of the serial is lost and the START runs once.
TEST_F(Win32UnitPromptTest, AScannersBurstLosesNoKeyAndStartsOnce) {
    const std::string serial = "PKT-2026-12-15-000042/A";
    pelko_tstr_m::Win32UnitPrompt* prompt = press_start();
    ASSERT_NE(prompt, nullptr);
    const HWND edit = prompt->control("unit_edit");
    for (char c : serial) ::PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
    for (int i = 0; i < 2; ++i) {
        ::PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
        ::PostMessageA(edit, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC0000001u));
    }
    serve_pending();
    form->waitForRun();
    if (pelko_tstr_m::Win32UnitPrompt* again = form->unitPrompt()) ::PostMessageA(again->handle(), WM_CLOSE, 0, 0);
    serve_pending();
    EXPECT_THAT(units_recorded(), ElementsAre(serial));
    EXPECT_EQ(form->beeps(), 1);
}

TEST_F(Win32UnitPromptTest, ARefusedAnswerStaysSelectedWithItsReason) {
    const struct {
        const char* name;
        std::string typed;
        const char* reason;
    } refused[] = {
        {"too long", std::string(65, '7'), "65 characters long"},
        {"not ASCII", "PK-\xE9" "0", "not printable ASCII"},
        {"space at the end", "PK-1 ", "begins or ends with a space"},
    };
    pelko_tstr_m::Win32UnitPrompt* prompt = press_start();
    ASSERT_NE(prompt, nullptr);
    const HWND edit = prompt->control("unit_edit");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ::SetWindowTextA(edit, "");
        type(c.typed);
        press(VK_RETURN);
        ASSERT_EQ(form->unitPrompt(), prompt) << "the box stays";
        EXPECT_THAT(text_of(prompt->control("note_label")), ::testing::HasSubstr(c.reason));
        DWORD start = 0, end = 0;
        ::SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, static_cast<DWORD>(::GetWindowTextLengthA(edit)));
        EXPECT_FALSE(form->runInProgress());
    }
    type("PK-7");  // replaces the selection
    press(VK_RETURN);
    form->waitForRun();
    EXPECT_THAT(units_recorded(), ElementsAre("PK-7"));
}

// After each START the window shows the serial as entered and the step its
// record names; a serial too long for the label loses its middle there, and
// the whole note is its tool tip.
TEST_F(Win32UnitPromptTest, TheWindowShowsTheSerialEnteredAndTheStepItsRecordNamed) {
    const HWND label = control("record_label");
    EXPECT_EQ(text_of(label), "") << "before the first START";
    const std::string longest = "A" + std::string(62, '9') + "Z";
    for (const std::string& serial : {std::string("PK-0001"), longest}) {
        SCOPED_TRACE(serial);
        pelko_tstr_m::Win32UnitPrompt* prompt = press_start();
        ASSERT_NE(prompt, nullptr);
        type(serial);
        press(VK_RETURN);
        serve_pending();
        form->waitForRun();
        ASSERT_EQ(units_recorded().back(), serial);
        const std::string whole = "Recorded: " + serial + " (test)";
        EXPECT_EQ(form->record_note(), whole);
        const std::string shown = text_of(label);
        if (serial == longest) {
            EXPECT_THAT(shown, StartsWith("Recorded: A99"));
            EXPECT_THAT(shown, ::testing::EndsWith("99Z (test)"));
            EXPECT_THAT(shown, ::testing::HasSubstr("..."));
        } else {
            EXPECT_EQ(shown, whole);
        }
        // The note fits its label in the form's face.
        const HDC dc = ::GetDC(label);
        const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(label, WM_GETFONT, 0, 0)));
        SIZE size{};
        ::GetTextExtentPoint32A(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
        ::SelectObject(dc, old);
        ::ReleaseDC(label, dc);
        RECT room{};
        ::GetClientRect(label, &room);
        EXPECT_LE(size.cx, room.right);
    }
}

// A START whose record cannot be kept does not run: an error box says why,
// the port is not touched, nothing is recorded and the note says so; once
// the cause is gone, START runs again.
TEST_F(Win32UnitPromptTest, AStartWhoseRecordCannotBeKeptDoesNotRunAndTheBoxSaysWhy) {
    const std::string shown = file_rules::shown_path(records.string());
    const struct {
        const char* name;
        std::function<void()> fault, repair;
        std::string said;
    } cases[] = {
        {"a full file system",
         [] {
             pelko_tstr::set_free_space_source(
                 [](const std::string&) { return pelko_tstr::FreeSpace{true, 3 * 1024, {}}; });
         },
         [] { pelko_tstr::set_free_space_source(nullptr); },
         "no room for a record on the file system of " + shown + " (3 KB free, 68 KB needed)"},
        {"the record file replaced by a folder",
         [this] {
             fs::rename(records, dir.path() / "kept.jsonl");
             fs::create_directory(records);
         },
         [this] {
             fs::remove(records);
             fs::rename(dir.path() / "kept.jsonl", records);
         },
         "cannot open " + shown + ": "},
    };
    std::ofstream{records, std::ios::app};  // there to be replaced
    const sim::ParallelPort& port = machine->port(sim::kLpt1Base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = units_recorded().size();
        const int beeps = form->beeps();
        const std::uint64_t accesses = port.reads() + port.writes();
        c.fault();
        BoxAnswerer answerer(form->handle());
        pelko_tstr_m::Win32UnitPrompt* prompt = press_start();
        ASSERT_NE(prompt, nullptr);
        type("PK-0010");
        press(VK_RETURN);
        serve_pending();
        for (int turn = 0; turn < 50 && answerer.boxes.empty(); ++turn) {
            ::Sleep(10);
            serve_pending();
        }
        c.repair();
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_THAT(answerer.boxes[0].text, StartsWith("START not run: its record cannot be kept: " + c.said));
        EXPECT_TRUE(answerer.boxes[0].icon) << "an error box";
        EXPECT_FALSE(form->runInProgress());
        EXPECT_EQ(form->beeps(), beeps);
        EXPECT_EQ(port.reads() + port.writes(), accesses) << "the refused START touched the port";
        EXPECT_EQ(text_of(control("record_label")), rules::kNotRunNote);
        EXPECT_EQ(units_recorded().size(), before);
    }
    pelko_tstr_m::Win32UnitPrompt* prompt = press_start();
    ASSERT_NE(prompt, nullptr);
    type("PK-0011");
    press(VK_RETURN);
    serve_pending();
    form->waitForRun();
    EXPECT_EQ(units_recorded().back(), "PK-0011");
    EXPECT_EQ(text_of(control("record_label")), "Recorded: PK-0011 (test)");
}

// --- Other resolutions -----------------------------------------------------------

// The form at 125, 150 and 200 % (and 96 dpi as the reference): every
// rectangle and the font scaled from the 96-dpi description, nothing clipped,
// nothing outside the client area.
class Win32DpiTest : public StationTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        StationTest::SetUp();
        form = std::make_unique<TForm1>(false, GetParam());
        form->show();
        serve_pending();
    }
    void TearDown() override {
        form.reset();
        serve_pending();
        StationTest::TearDown();
    }
    int scaled(int pixels) const { return ::MulDiv(pixels, GetParam(), 96); }
    std::unique_ptr<TForm1> form;
};

TEST_P(Win32DpiTest, TheFormIsScaledFromItsDescriptionAndNothingClips) {
    const int dpi = GetParam();
    EXPECT_EQ(form->dpi(), dpi);
    const HWND hwnd = form->handle();
    RECT client{};
    ::GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, scaled(pelko_tstr_m::kClientWidth));
    EXPECT_EQ(client.bottom, scaled(pelko_tstr_m::kClientHeight));

    // The font: 8 pt at this resolution, on every control.
    const auto font = reinterpret_cast<HFONT>(::SendMessageA(form->control("Button1"), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA logical{};
    ::GetObjectA(font, sizeof logical, &logical);
    EXPECT_EQ(logical.lfHeight, -scaled(pelko_tstr_m::kFontPixels));
    const HDC dc = ::GetDC(hwnd);
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc, &metrics);
    // The face drawn has the height asked for (a bitmap face left at its
    // 96-dpi size would not).
    EXPECT_NEAR(metrics.tmHeight - metrics.tmInternalLeading, scaled(pelko_tstr_m::kFontPixels), 1);
    auto text_width = [dc](const char* text) {
        SIZE size{};
        ::GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
        return static_cast<int>(size.cx);
    };

    for (const form::Control& c : form::kControls) {
        SCOPED_TRACE(c.name);
        const HWND h = form->control(c.name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageA(h, WM_GETFONT, 0, 0)), font);
        const RECT r = client_rect_in_parent(h);
        EXPECT_EQ(r.left, scaled(c.left));
        EXPECT_EQ(r.top, scaled(c.top));
        EXPECT_EQ(r.bottom, scaled(c.top + c.height));
        EXPECT_GE(r.right, scaled(c.left + c.width));
        if (c.kind == form::Kind::edit || c.kind == form::Kind::memo || c.kind == form::Kind::radio_group) {
            EXPECT_EQ(r.right, scaled(c.left + c.width)) << "only a caption makes a control wider";
        }
        EXPECT_LE(r.right, client.right);
        EXPECT_LE(r.bottom, client.bottom);
        const int width = r.right - r.left;
        switch (c.kind) {
            case form::Kind::label: EXPECT_LE(text_width(c.caption), width); break;
            case form::Kind::button: EXPECT_LE(text_width(c.caption) + 2 * scaled(3), width); break;
            case form::Kind::check_box:
                EXPECT_LE(scaled(13) + scaled(4) + text_width(c.caption), width);
                EXPECT_GE(r.bottom - r.top, metrics.tmHeight) << "a line of text fits its height";
                break;
            case form::Kind::radio_group:
                EXPECT_LE(text_width(c.caption) + scaled(16), width);
                for (int i = 0; i < c.item_count; ++i) {
                    const RECT item = client_rect_in_parent(form->item(c.name, i));
                    EXPECT_LE(scaled(13) + scaled(4) + text_width(c.items[i]), item.right - item.left) << i;
                    EXPECT_GE(item.left, r.left) << i;
                    EXPECT_LE(item.right, r.right) << i;
                    EXPECT_GE(item.top, r.top + metrics.tmHeight) << i << ": below the caption";
                    EXPECT_LE(item.bottom, r.bottom) << i;
                    EXPECT_GE(item.bottom - item.top, metrics.tmHeight) << i;
                }
                break;
            case form::Kind::edit: EXPECT_GE(r.bottom - r.top, metrics.tmHeight + 4) << "text and frame fit"; break;
            case form::Kind::memo: break;
        }
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd, dc);

    // The window's outer size is the client area and the system's frame
    // around it, centred on the work area.
    RECT frame{};
    ::GetWindowRect(hwnd, &frame);
    RECT expected{0, 0, client.right, client.bottom};
    ::AdjustWindowRectEx(&expected, static_cast<DWORD>(style_of(hwnd)), FALSE, 0);
    EXPECT_EQ(frame.right - frame.left, expected.right - expected.left);
    EXPECT_EQ(frame.bottom - frame.top, expected.bottom - expected.top);
}

TEST_P(Win32DpiTest, AScaledWindowRunsStartAndShowsItsOutcome) {
    use_scenario("healthy");
    ::SendMessageA(form->control("Button1"), BM_CLICK, 0, 0);
    form->waitForRun();
    EXPECT_EQ(text_of(form->control("pass_edit")), "5");
    EXPECT_EQ(form->transcript().back(), "Loopback test complete");
}

INSTANTIATE_TEST_SUITE_P(Resolutions, Win32DpiTest, ::testing::Values(96, 120, 144, 192),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

TEST(Win32ScreenDpi, TheFormTakesTheScreensResolutionWhenNoneIsGiven) {
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    EXPECT_EQ(pelko_tstr_m::screen_dpi(), dpi);
    TForm1 form;
    EXPECT_EQ(form.dpi(), dpi);
}

// --- Start-up errors without a console ----------------------------------------------

// The window program's start-up error where nobody reads standard error: the
// real box of the program (as main() installs it), error icon, the
// application's title, the text standard error would have had, one OK.
TEST(Win32StartupError, WithoutAConsoleTheErrorIsAMessageBox) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {{"--lpt", "5", "--simulate"}, pelko_tstr::kExitUsage,
         "pelko_tstr: --lpt takes a number from 1 to 3, not '5'\r\nTry 'pelko_tstr --help' for more information."},
        {{"--simulate", "--trace", "Z:\\no\\such\\dir\\t.txt"}, pelko_tstr::kExitFail,
         "pelko_tstr: trace not written: cannot open Z:\\no\\such\\dir\\t.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const pelko_tstr::ErrorOutlet before = pelko_tstr::set_error_outlet(
            {[] { return false; },
             [](const std::string& text) {
                 pelko_tstr_m::show_message_box(nullptr, text, pelko_tstr_m::kApplicationTitle, MB_OK | MB_ICONERROR);
             }});
        BoxAnswerer answerer(nullptr);
        ::testing::internal::CaptureStderr();
        int status = pelko_tstr::kExitPass;
        try {
            pelko_tstr::make_backend(pelko_tstr::parse_command_line(c.args), true);
        } catch (const pelko_tstr::UsageError& e) {
            status = pelko_tstr::tell_usage_error(e);
        } catch (const pelko_tstr::OutputFileError& e) {
            status = pelko_tstr::tell_startup_failure(e.what());
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        pelko_tstr::set_error_outlet(before);

        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, "");
        ASSERT_EQ(answerer.boxes.size(), 1u);
        const SeenBox& box = answerer.boxes[0];
        EXPECT_EQ(box.caption, "Pelko_Tester");
        // The static control shows the text's line end as CR LF or LF.
        std::string shown = box.text, wanted = c.text;
        for (std::string* t : {&shown, &wanted}) t->erase(std::remove(t->begin(), t->end(), '\r'), t->end());
        EXPECT_THAT(shown, StartsWith(wanted));
        EXPECT_TRUE(box.icon) << "the error icon";
        EXPECT_EQ(box.buttons, 1);
    }
}

// Where the program has a standard error (the console twin, a redirection),
// it is found and used, and no box appears.
TEST(Win32StartupError, AStandardErrorHandleIsUsedAsBefore) {
    EXPECT_TRUE(pelko_tstr::windows_standard_error()) << "this suite runs with standard error";
}

}  // namespace
}  // namespace station_test
