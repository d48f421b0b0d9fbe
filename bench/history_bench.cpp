// The history database at 1,000,000 rows: the insert rate, the first and the last page and
// the newest 20 of a large conversation, and a search over every message; each against plain
// SQLite running the library's own statements (its selections, paging and scan) on a copy of
// the same rows stored as plain text, in the same run: the cipher is all that differs. The
// search also stands against its floor, a minimal program that reads, deciphers and matches
// the same stored rows (goal: at most 2x it); all three must find the same rows. The
// figures are taken at a tenth of the size as well, with the process's memory, to show what
// grows with the history and what does not. Ours and plain SQLite are taken in turns (A B A B),
// each figure the median of its rounds, the ratio ours/plain the median of the rounds' ratios.
// Usage: history_bench [--small | --open]   (--open: the open at login alone; it runs first otherwise)
#include "bench/Baselines.h"
#include "store/history/HistoryStore.h"
#include "store/history/TalvaneDBHistory.h"
#include "core/net/WNDES.h"
#include "platform/Encoding.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <sqlite3.h>
#include <unistd.h>

#include <array>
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

// ours and plain in turns, rounds times each; returns ours/plain.
double Compare(const char* what, int rounds, const std::function<void()>& ours, const std::function<void()>& plain)
{
    const benchsupport::TInterleaved r = benchsupport::Interleave(rounds, [&] { return RunMs(ours); }, [&] { return RunMs(plain); });
    std::printf("  %-26s ours %10.3f ms   plain SQLite %10.3f ms   ours/plain %6.2f\n", what, r.figure, r.baseline, r.ratio);
    return r.ratio;
}

// The floor of a search: a small program that reads every stored text in ID order, turns the
// hex back into bytes, deciphers them (OpenSSL's DES-ECB, the library's when OpenSSL has no
// single DES) and looks for the keyword's GBK bytes. Returns the rows that hold it.
class SearchFloor {
public:
    SearchFloor(const std::string& file, const std::string& key, const std::string& keyword)
        : keyword_(platform::Utf8ToGbk(keyword))
    {
        uint8_t k[8] = {};
        std::memcpy(k, key.data(), std::min<size_t>(key.size(), 8));
        DesSetKey(k, schedule_);
        des_ = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
        if (!des_ && OSSL_PROVIDER_load(nullptr, "legacy")) {
            OSSL_PROVIDER_load(nullptr, "default");
            des_ = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
        }
        if (des_) {
            ctx_ = EVP_CIPHER_CTX_new();
            EVP_DecryptInit_ex(ctx_, des_, nullptr, k, nullptr);
            EVP_CIPHER_CTX_set_padding(ctx_, 0);
        }
        Check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), db_, "floor open");
        Check(sqlite3_prepare_v2(db_, "SELECT Message FROM Messages ORDER BY ID", -1, &stmt_, nullptr), db_, "floor");
    }
    ~SearchFloor()
    {
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
        EVP_CIPHER_CTX_free(ctx_);
        EVP_CIPHER_free(des_);
    }
    const char* Cipher() const { return ctx_ ? "OpenSSL" : "the library's blocks"; }

    int64_t Run()
    {
        static const auto hexTable = [] {
            std::array<uint8_t, 256> t {};
            for (int c = 0; c < 10; ++c)
                t['0' + c] = uint8_t(c);
            for (int c = 0; c < 6; ++c)
                t['A' + c] = t['a' + c] = uint8_t(10 + c);
            return t;
        }();
        int64_t hits = 0;
        while (sqlite3_step(stmt_) == SQLITE_ROW) {
            const auto* hex = sqlite3_column_text(stmt_, 0);
            const size_t n = size_t(sqlite3_column_bytes(stmt_, 0)) / 16 * 8;
            bytes_.resize(n);
            plain_.resize(n);
            for (size_t i = 0; i < n; ++i)
                bytes_[i] = uint8_t(hexTable[hex[2 * i]] << 4 | hexTable[hex[2 * i + 1]]);
            int len = 0;
            if (ctx_)
                EVP_DecryptUpdate(ctx_, plain_.data(), &len, bytes_.data(), int(n));
            else
                for (size_t i = 0; i < n; i += 8)
                    DesDecryptBlock(schedule_, bytes_.data() + i, plain_.data() + i);
            const std::string_view text(reinterpret_cast<const char*>(plain_.data()), n);
            hits += text.find(keyword_) != std::string_view::npos;
        }
        sqlite3_reset(stmt_);
        return hits;
    }

private:
    std::string keyword_;
    DesKeySchedule schedule_ {};
    EVP_CIPHER* des_ = nullptr;
    EVP_CIPHER_CTX* ctx_ = nullptr;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<uint8_t> bytes_, plain_;
};

// The figures at the current size; `total` rows are in both files. Plain SQLite runs the
// statements the library runs (its selections, paging and scan), on a connection of the
// library's kind, over the same rows stored as plain text: the cipher is all that differs.
void Measure(history::TTalvaneDBHistory& ours, const std::string& plainFile, const std::string& oursFile,
    const std::string& key, int64_t total, int rounds, int searchRounds)
{
    std::printf("%lld rows:\n", static_cast<long long>(total));
    const long rssBefore = RssKiB();
    int checksum = 0;
    history::Database plain(plainFile, SQLITE_OPEN_READWRITE);

    // The conversation with kPeer, a quarter of the table.
    auto oursFirst = [&] { checksum += int(ours.GetMessages(-1, kPeer, 20, 1, 0, history::kHistoryAllTime, kMe).Items.size()); };
    auto oursLast = [&] { checksum += int(ours.GetMessages(-1, kPeer, 20, 1000000, 0, history::kHistoryAllTime, kMe).Items.size()); };
    auto oursNewest = [&] { checksum += int(ours.GetMessages(-1, kPeer, 20, 1, 20, history::kHistoryAllTime, kMe).Items.size()); };
    std::vector<history::TMessageSearchResult> found;
    auto oursSearch = [&] { found = ours.SearchMessages(-1, "", kKeyword, true, ""); };

    const history::Selection pair = history::MessageSelection(-1, kPeer, history::kHistoryAllTime, kMe);
    const std::function<history::TMessageSearchResult(history::Statement&)> readPlain = [](history::Statement& s) {
        history::TMessageSearchResult r;
        r.ID = int32_t(s.Int(0));
        r.TeamID = int32_t(s.Int(1));
        r.Sender = s.Text(2);
        r.Receiver = s.Text(3);
        r.SendDateTime = s.Real(4);
        r.Font = s.Text(5);
        r.Message = s.Text(6);
        return r;
    };
    auto plainFirst = [&] { checksum += int(history::ReadPage(plain, pair, 20, 1, readPlain).Items.size()); };
    auto plainLast = [&] { checksum += int(history::ReadPage(plain, pair, 20, 1000000, readPlain).Items.size()); };
    auto plainNewest = [&] {
        std::vector<history::TMessageSearchResult> rows;
        history::ReadNewest(plain, pair, 20, [&](history::Statement& s) { rows.push_back(readPlain(s)); });
        checksum += int(rows.size());
    };
    // The scan's statement for a search over every message, as the library builds it.
    const history::Selection every = history::SearchSelection(-1, "", true, "");
    std::string scan;
    for (const auto& branch : every.branches)
        scan += (scan.empty() ? "" : " UNION ALL ") + std::string("SELECT ") + every.columns + " FROM " + every.table
            + " WHERE " + branch;
    scan += " ORDER BY ID ASC ";
    int64_t plainFound = 0;
    auto plainSearch = [&] {
        history::Running stmt(plain.Cached(scan));
        every.BindTo(*stmt);
        plainFound = 0;
        while (stmt->Step()) {
            std::string text = stmt->Text(6);
            if (text.find(kKeyword) != std::string::npos) {
                history::TMessageSearchResult r = readPlain(*stmt);
                r.Message = std::move(text);
                ++plainFound;
            }
        }
    };

    Compare("first page (20 rows)", rounds, oursFirst, plainFirst);
    Compare("last page (20 rows)", rounds, oursLast, plainLast);
    Compare("newest 20", rounds, oursNewest, plainNewest);
    Compare("search, every message", searchRounds, oursSearch, plainSearch);

    // The search against its floor: reading, deciphering and matching the same stored rows
    // can go no faster than this.
    SearchFloor floor(oursFile, key, kKeyword);
    int64_t floorFound = 0;
    const benchsupport::TInterleaved f = benchsupport::Interleave(
        searchRounds, [&] { return RunMs(oursSearch); }, [&] { return RunMs([&] { floorFound = floor.Run(); }); });
    std::printf("  %-26s ours %10.3f ms   read, decipher (%s), match %10.3f ms   ours/floor %6.2f (%d rounds)\n",
        "search against its floor", f.figure, floor.Cipher(), f.baseline, f.ratio, searchRounds);
    if (int64_t(found.size()) != floorFound || plainFound != floorFound) {
        std::printf("  the search found %zu rows, plain SQLite %lld, the floor %lld: they must agree\n", found.size(),
            static_cast<long long>(plainFound), static_cast<long long>(floorFound));
        std::exit(1);
    }
    benchsupport::Goal("search / its floor", f.ratio, true, 2.0);

    // Inserts one by one, as messages arrive: each its own transaction; the rows split over
    // the rounds, both sides adding the same rows.
    Plain plainInserts(plainFile);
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
                    plainInserts.Insert(MakeRow(nextPlain++));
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
    // A search reads every row: fewer rounds than the pages, but more than a handful.
    const int searchRounds = small ? 3 : 7;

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
            Measure(ours, plainFile, oursFile, key, filled, rounds, searchRounds);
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
