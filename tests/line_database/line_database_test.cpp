#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "line_database.h"
#include "record_file.h"
#include "record_outbox.h"
#include "record_row.h"
#include "records.h"
#include "sending.h"

namespace {

namespace fs = std::filesystem;
using line_database::record_row;

const std::string kRecord =
    R"("host":"h","station":"ST1","speed":3,"clean":false,"kind":"wrong bytes","iterations":[{"scan_ms":4.5},{"x":1},{"scan_ms":6}])";

std::string record(const std::string& time, const std::string& extra = "") {
    return "{\"time\":\"" + time + "\"," + kRecord + extra + "}";
}

// Whether --summary's reader counts the line as a START record.
bool summary_counts_start(const std::string& line) {
    pelko_summary::Records records;
    std::istringstream in(line + "\n");
    pelko_summary::read_records(in, "f", records, {});
    return records.starts.size() == 1;
}

struct Hostile {
    const char* what;
    std::string line;
    bool kept;      // stored at all (a JSON object)
    bool is_start;  // as a START record
};

TEST(RecordRow, TheDatabaseTakesAsStartRecordsExactlyTheLinesSummaryDoes) {
    const std::string nul_unit = record("2026-12-15T10:00:00+01:00", R"(,"unit":"A\u0000B")");
    const Hostile cases[] = {
        {"a real START", record("2026-12-15T10:00:00+01:00"), true, true},
        {"hour 24", record("2026-12-15T24:00:00+01:00"), true, false},
        {"February 30", record("2026-02-30T10:00:00+01:00"), true, false},
        {"speed 1E0", "{\"time\":\"2026-12-15T10:00:00+01:00\",\"station\":\"S\",\"speed\":1E0,\"clean\":true,\"kind\":\"clean\"}",
         true, false},
        {"scan time 1e999", "{\"time\":\"2026-12-15T10:00:00+01:00\",\"station\":\"S\",\"speed\":1,\"clean\":true,"
                            "\"kind\":\"clean\",\"iterations\":[{\"scan_ms\":1e999}]}", false, false},
        {"\\u0000 in the unit", nul_unit, true, true},
        {"a byte-order mark", "\xEF\xBB\xBF" + record("2026-12-15T10:00:00+01:00"), true, true},
        {"a NUL-padded tail", record("2026-12-15T10:00:00+01:00") + std::string(4, '\0'), true, true},
        {"NUL bytes first", std::string(3, '\0') + record("2026-12-15T10:00:00+01:00"), false, false},
        {"a line \\.", "\\.", false, false},
        {"a raw 0x1E", "{\"time\":\"2026-12-15T10:00:00+01:00\",\"station\":\"S\",\"kind\":\"a\x1e\"}", false, false},
        {"cut short", record("2026-12-15T10:00:00+01:00").substr(0, 40), false, false},
        {"an array", "[1,2]", false, false},
        {"a survey's record", R"({"time":"2026-12-15T10:00:00+01:00","station":"S","survey":"chain","seq":7})", true, false},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason;
        const auto row = record_row(c.line, "f", 1, reason);
        EXPECT_EQ(row.has_value(), c.kept) << reason;
        EXPECT_EQ(row && row->is_start, c.is_start);
        EXPECT_EQ(row && row->is_start, summary_counts_start(c.line));
        if (row) EXPECT_EQ(row->json.find('\0'), std::string::npos);
    }
}

TEST(RecordRow, FillsTheColumnsFromTheReader) {
    std::string reason;
    const auto row = record_row(record("2026-12-15T00:30:00+01:00",
                                       R"(,"unit":"PK-1","operator":"ann","duration_ms":812,"diagnosis":{"kind":"stuck-1"},"id":"0123456789abcdef0123456789abcdef","seq":41)"),
                                "st1.jsonl", 9, reason);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->is_start);
    EXPECT_EQ(row->id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(row->seq, 41);
    EXPECT_EQ(row->station, "ST1");
    EXPECT_EQ(row->unit, "PK-1");
    EXPECT_EQ(row->operator_name, "ann");
    EXPECT_EQ(row->step, "test");  // a unit's record without a step
    EXPECT_EQ(row->utc, 1797291000LL);  // 2026-12-14T23:30:00Z
    EXPECT_EQ(row->day, "2026-12-15");                     // the station's own date
    EXPECT_EQ(row->speed, 3);
    EXPECT_FALSE(row->clean);
    EXPECT_EQ(row->kind, "wrong bytes");
    EXPECT_EQ(row->diagnosis_kind, "stuck-1");
    EXPECT_EQ(row->cause, "stuck-1");
    EXPECT_FALSE(row->station_fault);
    EXPECT_EQ(row->duration_ms, 812);
    EXPECT_EQ(row->scans, (std::vector<double>{4.5, 6}));
    EXPECT_EQ(row->line_no, 9u);

    const auto no_unit = record_row(record("2026-12-15T10:00:00+01:00", R"(,"kind":"nothing found")"), "f", 1, reason);
    ASSERT_TRUE(no_unit);
    EXPECT_FALSE(no_unit->unit);
    EXPECT_EQ(no_unit->step, "self-check");
    EXPECT_TRUE(no_unit->station_fault);

    const auto nul = record_row(record("2026-12-15T10:00:00+01:00", R"(,"unit":"A\u0000B")"), "f", 1, reason);
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->unit, "A\xEF\xBF\xBD" "B");  // a text column holds no NUL
}

// The column the views count simulated STARTs by: the reader's decision,
// the one --summary counts apart and --no-simulated leaves out.
TEST(RecordRow, SimulatedIsTheReadersDecision) {
    const struct {
        const char* name;
        const char* extra;
        bool simulated;
    } cases[] = {
        {"true", R"(,"simulated":true)", true},
        {"absent", "", false},
        {"false", R"(,"simulated":false)", false},
        {"not a boolean", R"(,"simulated":"yes")", false},
        {"the last of repeated keys", R"(,"simulated":true,"simulated":false)", false},
        {"not at the top level", R"(,"boxes":{"simulated":true})", false},
    };
    for (const auto& c : cases) {
        std::string reason;
        const auto row = record_row(record("2026-12-15T10:00:00+01:00", c.extra), "f", 1, reason);
        ASSERT_TRUE(row) << c.name;
        ASSERT_TRUE(row->is_start) << c.name;
        EXPECT_EQ(row->simulated, c.simulated) << c.name;
    }
}

TEST(RecordRow, ALineWithoutAnIdIsKnownByItsText) {
    std::string reason;
    const std::string a = record("2026-12-15T10:00:00+01:00"), b = record("2026-12-15T10:00:01+01:00");
    EXPECT_EQ(record_row(a, "x", 1, reason)->id, record_row(a, "y", 7, reason)->id);
    EXPECT_NE(record_row(a, "x", 1, reason)->id, record_row(b, "x", 1, reason)->id);
    EXPECT_EQ(record_row(a, "x", 1, reason)->id.rfind("line:", 0), 0u);
}

TEST(Conninfo, APasswordIsRefusedAndNeverRepeated) {
    if (!line_database::available()) GTEST_SKIP() << "built without the PostgreSQL client: every connection string is refused";
    struct Case {
        const char* conninfo;
        bool refused;
    };
    const Case cases[] = {
        {"host=db1 dbname=pelko_line user=station", false},
        {"host=/run/postgresql dbname=line sslmode=verify-full passfile=/etc/pelko/pgpass", false},
        {"service=pelko_line", false},
        {"postgresql://station@db1:5433/pelko_line?sslmode=require", false},
        {"host=db1 password=Sekr1t", true},
        {"host=db1 password='Sekr1t'", true},
        {"postgresql://station:Sekr1t@db1/pelko_line", true},
        {"postgresql://station@db1/pelko_line?password=Sekr1t", true},
        {"host='Sekr1t", true},  // not a connection string at all
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conninfo);
        const std::string problem = line_database::conninfo_problem(c.conninfo);
        EXPECT_EQ(!problem.empty(), c.refused) << problem;
        EXPECT_EQ(problem.find("Sekr1t"), std::string::npos);
    }
    EXPECT_NE(line_database::conninfo_problem("host=db1 password=x").find("~/.pgpass"), std::string::npos);
}

class Outbox : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pelko_outbox_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "st.jsonl").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> waiting() const { return pelko_tstr::outbox_read(file_).lines; }
    fs::path dir_;
    std::string file_;
};

TEST_F(Outbox, HoldsTheRecordAsWrittenUntilItIsTakenOut) {
    EXPECT_TRUE(pelko_tstr::outbox_read(file_).ok);
    EXPECT_TRUE(waiting().empty());
    pelko_tstr::append_record_line(file_, "{\"station\":\"ST1\",\"n\":1}\n", nullptr, {}, true);
    pelko_tstr::append_record_line(file_, "{\"station\":\"ST1\",\"n\":2}\n", nullptr, {}, false);
    pelko_tstr::append_record_line(file_, "{\"station\":\"ST1\",\"n\":3}\n", nullptr, {}, true);
    std::ifstream in(file_);
    std::vector<std::string> written;
    for (std::string l; std::getline(in, l);) written.push_back(l);
    ASSERT_EQ(written.size(), 3u);
    // The outbox holds the records with their identity, as in the file.
    EXPECT_EQ(waiting(), (std::vector<std::string>{written[0], written[2]}));

    // A record appended after the outbox was read stays when the sent ones go.
    const std::vector<std::string> sent = waiting();
    pelko_tstr::append_record_line(file_, "{\"station\":\"ST1\",\"n\":4}\n", nullptr, {}, true);
    EXPECT_EQ(pelko_tstr::outbox_remove(file_, {sent.begin(), sent.end()}), "");
    ASSERT_EQ(waiting().size(), 1u);
    EXPECT_NE(waiting()[0].find("\"n\":4"), std::string::npos);
}

TEST_F(Outbox, ADatabaseThatCannotBeReachedLeavesEveryRecordWaiting) {
    if (!line_database::available()) GTEST_SKIP() << "built without the PostgreSQL client: nothing is ever sent";
    pelko_tstr::append_record_line(file_, "{\"station\":\"ST1\",\"n\":1}\n", nullptr, {}, true);
    pelko_tstr::append_record_line(file_, "{\"station\":\"ST1\",\"n\":2}\n", nullptr, {}, true);
    const std::vector<std::string> before = waiting();
    const std::string nowhere = "host=" + (dir_ / "no-server").string() + " dbname=x connect_timeout=2";
    const line_database::Waiting w = line_database::send_waiting(file_, nowhere);
    EXPECT_EQ(w.sent, 0u);
    EXPECT_EQ(w.waiting, 2u);
    EXPECT_EQ(w.notice(), "2 records wait for the line database: cannot connect (No such file or directory)");
    EXPECT_EQ(waiting(), before);

    std::ostringstream out, err;
    EXPECT_EQ(line_database::run_upload({file_}, nowhere, out, err), 1);
    EXPECT_NE(err.str().find("cannot reach the line database"), std::string::npos);
}

}  // namespace
