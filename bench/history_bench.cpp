// The history database at 1,000,000 rows: the insert rate, the first and the last page and
// the newest 20 of a large conversation, and a search over every message; each against plain
// SQLite running the plain statements (OR conditions, OFFSET paging, the keyword matched in
// the database) on a copy of the same rows stored as plain text, in the same run. The
// figures are taken at a tenth of the size as well, with the process's memory, to show what
// grows with the history and what does not. Ours and plain SQLite are taken in turns (A B A B),
// each figure the median of its rounds, the ratio ours/plain the median of the rounds' ratios.
// Usage: history_bench [--small | --open]   (--open: the open at login alone; it runs first otherwise)
#include "bench/Baselines.h"
#include "store/history/HistoryStore.h"
#include "store/history/TalvaneDBHistory.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kMe = "10001";
const std::string kPeer = "10002";
const std::string kKeyword = "会议纪要";
const TDateTime kT0 = 45000.0;
const int kInserts = 2000;

// Row i of the history: a quarter is the conversation with kPeer, the rest chats with 50
// other users, 10 teams and short messages; one row in 1000 holds the keyword.
struct Row {
    int32_t team;
    std::string sender, receiver, text;
    TDateTime time;
};
Row MakeRow(int64_t i)
{
    Row r;
    r.time = kT0 + double(i) / 1000.0;
    r.text = "第" + std::to_string(i) + "条消息 hello, see you at the meeting tomorrow 明天见";
    if (i % 1000 == 7)
        r.text += kKeyword;
    std::string other = std::to_string(20000 + i % 50);
    switch (i % 4) {
    case 0:
        r.team = -1;
        r.sender = i % 8 ? kMe : kPeer;
        r.receiver = i % 8 ? kPeer : kMe;
        break;
    case 1:
        r.team = -1;
        r.sender = other;
        r.receiver = kMe;
        break;
    case 2:
        r.team = int32_t(1000 + i % 10);
        r.sender = other;
        r.receiver = kMe;
        break;
    default:
        r.team = i % 8 == 3 ? -2 : -3;
        r.sender = kMe;
        r.receiver = i % 8 == 3 ? other : "138" + std::to_string(10000000 + i % 100);
        break;
    }
    return r;
}

const char* kPlainInsert =
    "INSERT INTO Messages (TeamID,Sender,Receiver,SendDateTime,Font,Message) VALUES (?1,?2,?3,?4,?5,?6)";

void Check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Plain SQLite: the same tables and indexes, the texts as they are.
class Plain {
public:
    explicit Plain(const std::string& file)
    {
        Check(sqlite3_open(file.c_str(), &db_), db_, "open");
        history::Database schema(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        history::CreateSchema(schema);
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    ~Plain()
    {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    // One message in its own transaction, through a statement kept prepared.
    void Insert(const Row& r)
    {
        if (!insert_)
            Check(sqlite3_prepare_v2(db_, kPlainInsert, -1, &insert_, nullptr), db_, "insert");
        sqlite3_bind_int64(insert_, 1, r.team);
        sqlite3_bind_text(insert_, 2, r.sender.data(), int(r.sender.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_, 3, r.receiver.data(), int(r.receiver.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert_, 4, r.time);
        sqlite3_bind_text(insert_, 5, "宋体,9,0,0", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert_, 6, r.text.data(), int(r.text.size()), SQLITE_TRANSIENT);
        Check(sqlite3_step(insert_), db_, "insert");
        sqlite3_reset(insert_);
    }
    sqlite3* Db() const { return db_; }

    // Runs sql with the bound values, calling row for each row.
    void Query(const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
        const std::function<void(sqlite3_stmt*)>& row = {})
    {
        sqlite3_stmt* stmt = nullptr;
        Check(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), db_, sql);
        bind(stmt);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            if (row)
                row(stmt);
        Check(rc, db_, sql);
        sqlite3_finalize(stmt);
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

void BindText(sqlite3_stmt* s, int i, const std::string& t) { sqlite3_bind_text(s, i, t.data(), int(t.size()), SQLITE_TRANSIENT); }

// Appends rows [from, to) to a file through one connection in large transactions: the
// enciphered form for ours, the plain text for the baseline.
void Fill(const std::string& file, int64_t from, int64_t to, const std::string* key)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, kPlainInsert, -1, &stmt, nullptr), db, "fill");
    for (int64_t i = from; i < to; ++i) {
        if ((i - from) % 50000 == 0)
            sqlite3_exec(db, i == from ? "BEGIN" : "COMMIT; BEGIN", nullptr, nullptr, nullptr);
        Row r = MakeRow(i);
        sqlite3_bind_int64(stmt, 1, r.team);
        BindText(stmt, 2, r.sender);
        BindText(stmt, 3, r.receiver);
        sqlite3_bind_double(stmt, 4, r.time);
        BindText(stmt, 5, "宋体,9,0,0");
        BindText(stmt, 6, key ? history::EncipherText(r.text, *key) : r.text);
        Check(sqlite3_step(stmt), db, "fill");
        sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// Milliseconds one run of f takes.
double RunMs(const std::function<void()>& f)
{
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// ours and plain in turns, rounds times each.
void Compare(const char* what, int rounds, const std::function<void()>& ours, const std::function<void()>& plain)
{
    const benchsupport::TInterleaved r = benchsupport::Interleave(rounds, [&] { return RunMs(ours); }, [&] { return RunMs(plain); });
    std::printf("  %-26s ours %10.3f ms   plain SQLite %10.3f ms   ours/plain %6.2f\n", what, r.figure, r.baseline, r.ratio);
}

// The figures at the current size; `total` rows are in both files.
void Measure(history::TTalvaneDBHistory& ours, Plain& plain, int64_t total, int rounds)
{
    std::printf("%lld rows:\n", static_cast<long long>(total));
    const long rssBefore = RssKiB();
    int checksum = 0;

    // The conversation with kPeer, a quarter of the table.
    auto oursFirst = [&] { checksum += int(ours.GetMessages(-1, kPeer, 20, 1, 0, history::kHistoryAllTime, kMe).Items.size()); };
    auto oursLast = [&] { checksum += int(ours.GetMessages(-1, kPeer, 20, 1000000, 0, history::kHistoryAllTime, kMe).Items.size()); };
    auto oursNewest = [&] { checksum += int(ours.GetMessages(-1, kPeer, 20, 1, 20, history::kHistoryAllTime, kMe).Items.size()); };
    auto oursSearch = [&] { checksum += int(ours.SearchMessages(-1, "", kKeyword, true, "").size()); };

    const char* where = " FROM Messages WHERE TeamID=-1 AND SendDateTime>=?1 AND"
                        " ((Sender=?2 AND Receiver=?3) OR (Receiver=?2 AND Sender=?3))";
    auto bindPair = [&](sqlite3_stmt* s) {
        sqlite3_bind_double(s, 1, history::kHistoryAllTime);
        BindText(s, 2, kPeer);
        BindText(s, 3, kMe);
    };
    auto readRow = [&](sqlite3_stmt* s) { checksum += sqlite3_column_bytes(s, 6) > 0; };
    auto plainCount = [&] {
        int64_t n = 0;
        plain.Query((std::string("SELECT COUNT(*)") + where).c_str(), bindPair, [&](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); });
        return n;
    };
    const std::string cols = "SELECT ID,TeamID,Sender,Receiver,SendDateTime,Font,Message";
    auto plainFirst = [&] {
        plainCount();
        plain.Query((cols + where + " ORDER BY ID LIMIT 20").c_str(), bindPair, readRow);
    };
    auto plainLast = [&] {
        int64_t n = plainCount();
        int64_t offset = (n - 1) / 20 * 20;
        plain.Query((cols + where + " ORDER BY ID LIMIT 20 OFFSET ?4").c_str(),
            [&](sqlite3_stmt* s) { bindPair(s); sqlite3_bind_int64(s, 4, offset); }, readRow);
    };
    auto plainNewest = [&] { plain.Query((cols + where + " ORDER BY ID DESC LIMIT 20").c_str(), bindPair, readRow); };
    auto plainSearch = [&] {
        plain.Query((cols + " FROM Messages WHERE instr(Message, ?1) > 0 ORDER BY ID").c_str(),
            [&](sqlite3_stmt* s) { BindText(s, 1, kKeyword); }, readRow);
    };

    Compare("first page (20 rows)", rounds, oursFirst, plainFirst);
    Compare("last page (20 rows)", rounds, oursLast, plainLast);
    Compare("newest 20", rounds, oursNewest, plainNewest);
    Compare("search, every message", 3, oursSearch, plainSearch);

    // Inserts one by one, as messages arrive: each its own transaction; the rows split over
    // the rounds, both sides adding the same rows.
    const int insertRounds = 4;
    int64_t next = total, nextPlain = total;
    const benchsupport::TInterleaved ins = benchsupport::Interleave(
        insertRounds,
        [&] {
            const double ms = RunMs([&] {
                for (int i = 0; i < kInserts / insertRounds; ++i) {
                    Row r = MakeRow(next++);
                    ours.AddMessage(r.team, r.sender, r.receiver, r.time, "宋体,9,0,0", r.text);
                }
            });
            return kInserts / insertRounds / ms * 1000;
        },
        [&] {
            const double ms = RunMs([&] {
                for (int i = 0; i < kInserts / insertRounds; ++i)
                    plain.Insert(MakeRow(nextPlain++));
            });
            return kInserts / insertRounds / ms * 1000;
        });
    std::printf("  %-26s ours %10.0f rows/s  plain SQLite %10.0f rows/s  ours/plain %6.2f\n", "insert, one by one",
        ins.figure, ins.baseline, ins.ratio);
    std::printf("  memory: %ld KiB resident before these reads, %ld KiB after (checksum %d)\n", rssBefore, RssKiB(),
        checksum);
}

// CPU time of the calling thread: what the open at login costs the windows' thread (the
// writer thread it starts works on its own).
double ThreadCpuMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The open at login, in a new user folder (the file and its tables made; the process's first
// open apart, as the program's login is) and of an existing file; beside it plain SQLite
// opening the existing file and reading its schema.
void OpenFigures(const std::string& dir, int rounds)
{
    std::vector<double> fresh, again, plain, freshWall;
    const std::string file = dir + "/open.DAT";
    for (int i = 0; i < rounds; ++i) {
        std::filesystem::remove(file);
        std::filesystem::remove(file + "-wal");
        std::filesystem::remove(file + "-shm");
        {
            history::TTalvaneDBHistory h;
            const auto wall = Clock::now();
            const double cpu = ThreadCpuMs();
            h.Open(file, kMe);
            fresh.push_back(ThreadCpuMs() - cpu);
            freshWall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall).count());
        }
        {
            history::TTalvaneDBHistory h;
            const double cpu = ThreadCpuMs();
            h.Open(file, kMe);
            again.push_back(ThreadCpuMs() - cpu);
        }
        const double cpu = ThreadCpuMs();
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        plain.push_back(ThreadCpuMs() - cpu);
        sqlite3_close(db);
    }
    std::printf("open at login (CPU of the opening thread, median of %d):\n", rounds);
    std::printf("  %-26s ours %8.2f ms (wall %.2f ms; the process's first %.2f ms, wall %.2f ms)\n", "new file",
        benchsupport::Median(fresh), benchsupport::Median(freshWall), fresh[0], freshWall[0]);
    std::printf("  %-26s ours %8.2f ms  plain SQLite open %8.2f ms\n", "existing file", benchsupport::Median(again),
        benchsupport::Median(plain));
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    // --open: the open figures alone.
    if (argc > 1 && std::strcmp(argv[1], "--open") == 0) {
        char open[] = "/tmp/talvane-history-open-XXXXXX";
        if (!::mkdtemp(open))
            return 1;
        OpenFigures(open, 21);
        std::filesystem::remove_all(open);
        return 0;
    }
    const int64_t rows = small ? 20000 : 1000000;
    const int rounds = small ? 3 : 10;

    char tmpl[] = "/tmp/talvane-history-bench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    const std::string oursFile = dir + "/MessageHistory.DAT";
    const std::string plainFile = dir + "/plain.db";
    const std::string key = history::TextKeyFor(kMe);
    int rc = 0;
    try {
        OpenFigures(dir, small ? 5 : 21);
        {
            history::TTalvaneDBHistory create;
            create.Open(oursFile, kMe);  // the tables, as the program makes them
        }
        Plain plainSchema(plainFile);

        // A tenth first, then the rest: the same figures at both sizes.
        int64_t filled = 0;
        for (int64_t size : { rows / 10, rows }) {
            auto t0 = Clock::now();
            Fill(oursFile, filled, size, &key);
            Fill(plainFile, filled, size, nullptr);
            filled = size;
            std::printf("(filled in %.1f s)\n", std::chrono::duration<double>(Clock::now() - t0).count());
            history::TTalvaneDBHistory ours;
            ours.Open(oursFile, kMe);
            Plain plain(plainFile);
            Measure(ours, plain, filled, rounds);
            filled += kInserts;  // the rows the insert figure added to both
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "history_bench: %s\n", e.what());
        rc = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
