// The main window of the test station in Qt: TForm1 and its one instance
// Form1, built from the description of the form in form.h.
#pragma once

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "form.h"
#include "window_services.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QThread;

namespace pelko_tstr {
class BackgroundSending;
}

namespace pelko_tstr_m {

class GuiThreadWindow;
class UnitPrompt;

// "MS Sans Serif" at 11 pixels where it is installed, otherwise the closest
// sans-serif family that is.
QFont station_font();

// Shows `text` in a modal box with one OK button, centred on the screen, with
// the application title as caption; returns when the operator closed it. An
// error (the window's general error handling) carries the error icon.
void show_message_box(const QString& text, bool error = false);

// A group box of radio buttons with one selected item, arranged in columns
// the way the classic radio group does it (items fill a column top to bottom,
// then the next one).
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);

    int itemIndex() const;
    void setItemIndex(int index);
    int columns() const { return columns_; }
    const std::vector<QRadioButton*>& buttons() const { return buttons_; }
    // Places the items for the group's current size and font.
    void arrange();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The arrow keys on an item step through the items in item order and
    // wrap around (window_rules::radio_item_after).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:

    int columns_;
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};

}  // namespace pelko_tstr_m

class TForm1 : public QWidget, public pelko_tstr_m::WindowServices {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    // Waits for a START still running, serving its calls meanwhile.
    ~TForm1() override;

    // Published controls, in declaration order.
    QPushButton* Button1;
    pelko_tstr_m::RadioGroup* lpt_radio;
    QLineEdit* pass_edit;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* fail_edit;
    pelko_tstr_m::RadioGroup* speed_radio;
    QCheckBox* epp_checkbox;
    QCheckBox* smc_checkbox;
    QCheckBox* connected_checkbox;
    QCheckBox* fennock_check;
    QPlainTextEdit* Memo1;
    QCheckBox* bios_checkbox;
    QPushButton* Button2;
    // Under the transcript: the unit and step the last START's record named
    // (window_rules::record_note), cut to the label's width with the whole
    // note as its tool tip.
    QLabel* record_label;

    // So that nobody takes a simulated pass for a hardware pass, the title of
    // a simulated run starts with kSimulationMark (the part of a narrow title
    // bar that is never cut) and ends with the note, the scenario; empty for
    // real hardware.
    void setSimulationNote(const QString& note);

    // --ask-unit: each START first asks for the unit's serial (UnitPrompt,
    // whose note names `records_file`); the START then runs for that unit,
    // and a cancelled or empty answer starts nothing.
    void askUnitBeforeStart(const QString& records_file);
    // The prompt while it is open, else null.
    pelko_tstr_m::UnitPrompt* unitPrompt() const { return unit_prompt_; }

    // Replaces the message box, errors included (tests answer it without a
    // modal loop).
    std::function<void(const QString&)> message_hook;
    // Where a failure to keep a START's records (--report, --vcd) goes
    // instead of an error box once the run has ended, and the reason a START
    // was not run (its record could not be kept): for --grab, which no
    // operator answers.
    std::function<void(const QString&)> recording_failure_hook;
    int beeps() const { return beeps_; }

    // Moves the window's frame to the centre of `available` (a screen's
    // available area), never above or left of it (window_rules).
    void centreOn(const QRect& available);

    // --- WindowServices ---
    int lpt_item() const override;
    int speed_item() const override;
    void clear_transcript() override;
    void append_line(std::string_view line) override;
    std::vector<std::string> transcript() const override;
    void set_counts(const std::string& pass, const std::string& fail) override;
    bool checked(pelko_tstr_m::Box box) const override;
    void set_checked(pelko_tstr_m::Box box, bool on) override;
    void message(const std::string& text) override;
    void error_message(const std::string& text) override;
    void beep() override;

    // A START runs on a worker thread while the window stays alive: busy
    // cursor, the buttons, the radio groups and the check boxes disabled and
    // the transcript read-only until it ends (window_rules). Closing the
    // window during a run ends the run at its next register access, as
    // SIGTERM does, and the window closes once it has ended.
    bool runInProgress() const { return run_thread_ != nullptr; }
    // With a line database (--database), a START's record is written before
    // the window is ready again, and the outbox is then sent on a thread of
    // its own: the window is not held while the server does not answer. What
    // still waits is told as the transcript's last line when the send ends.
    // True while a send runs or its notice is still to be shown.
    bool sendInProgress() const;
    // Serves the event loop until the START in progress and the sending of
    // its records have ended (at once when there is neither): for tests and
    // scripts that press START and then read the window.
    void waitForRun();

public slots:
    void Button1Click();  // START
    void Button2Click();  // Log Results

    // After a START: the failure analysis of the run as the tool tip of the
    // fail field and the transcript, and the fail field marked; no tip and no
    // mark after a clean run (window_rules::findings_tip).
    void showDiagnosis();
signals:
    // A START has ended and the window is ready for the next click.
    void runFinished();
    // A send of the outbox has ended, its notice in the transcript.
    void recordsSent();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCheckBox* box_control(pelko_tstr_m::Box box) const;
    void endRun();
    // The notice of the send that ended, as the transcript's last line.
    void showSendNotice();
    // A modal box with the error icon or none, or the message hook.
    void showBox(const std::string& text, bool error);
    // Locks or unlocks the controls that a run locks (window_rules).
    void lockForRun(bool locked);
    // The transcript's caret stays where it is while lines are added.
    void holdCaret(bool hold);
    void setFindings(const QString& tip);
    // The record label's note: after a START, what its record named; empty
    // text for none.
    void showRecord();
    void setRecordNote(const std::string& whole, const std::string& shown);
    int beeps_ = 0;

    QThread* run_thread_ = nullptr;
    std::unique_ptr<pelko_tstr_m::GuiThreadWindow> run_window_;
    // Joined first of all in the destructor: its notice reaches the window
    // through the event loop, never once the window has gone.
    std::unique_ptr<pelko_tstr::BackgroundSending> sending_;
    QWidget* focus_before_run_ = nullptr;  // a control that had the focus and was locked
    QWidget* focus_on_start_ = nullptr;    // where the focus went then
    QPalette fail_palette_;                // the fail field unmarked
    bool close_pending_ = false;
    bool ask_unit_ = false;
    QString records_file_;
    pelko_tstr_m::UnitPrompt* unit_prompt_ = nullptr;
    bool unit_given_ = false;  // the prompt was answered: the next Button1Click runs
    // Whether the worker's run ended without an error; read after the join.
    bool run_completed_ = false;
};

// The program's one main window, created by the start-up.
extern TForm1* Form1;
