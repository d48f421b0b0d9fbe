// A history file is the user's to copy, restore or damage: whatever rows it holds (odd
// numbers, quotes, case variants, texts that are not hex or not ours), every read must end in
// rows or EDBHistoryError, and the pages of a conversation must add up to exactly its rows
// in ascending order, the same rows the newest-N form gives.
//
// The same rows then sit in a history file that the client's history object opens: its
// pages, newest rows (on its writer thread), team and sender lists, system messages (the rows
// again, with the text as every text column and the numbers taken from the time) and
// searches (in place and on the search worker) must end in rows or EDBHistoryError.
//
// Input: the first byte picks the page size (1 to 8); then rows separated by line feeds, each
// "team<TAB>sender<TAB>receiver<TAB>time<TAB>stored text".
#include "store/history/HistorySearch.h"
#include "store/history/HistoryStore.h"
#include "store/history/TalvaneDBHistory.h"
#include "fuzz/FuzzSettle.h"
#include "platform/MainThread.h"

#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace talvane;
using namespace talvane::history;

namespace {

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t cut = text.find(sep, start);
        parts.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            return parts;
        start = cut + 1;
    }
}

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

std::vector<int32_t> IDs(const std::vector<history::TMessageSearchResult>& rows)
{
    std::vector<int32_t> ids;
    for (const auto& r : rows)
        ids.push_back(r.ID);
    return ids;
}

// Every page of sel, joined, against the newest-N form reversed.
void CheckPaging(Database& db, const Selection& sel, int32_t pageSize, const TextReader& text)
{
    const auto read = [&](Statement& s) { return ReadMessageRow(s, text); };
    auto first = ReadPage<history::TMessageSearchResult>(db, sel, pageSize, -5, read);
    const int64_t total = CountRows(db, sel);
    Require(first.RecordCount == total);
    std::vector<int32_t> paged;
    for (int32_t page = 1; page <= first.PageCount; ++page) {
        auto r = ReadPage<history::TMessageSearchResult>(db, sel, pageSize, page, read);
        Require(r.PageIndex == page && r.PageCount == first.PageCount);
        Require(!r.Items.empty() && r.Items.size() <= size_t(pageSize));
        Require(page == r.PageCount || r.Items.size() == size_t(pageSize));
        for (int32_t id : IDs(r.Items))
            paged.push_back(id);
    }
    Require(std::is_sorted(paged.begin(), paged.end()));
    Require(std::adjacent_find(paged.begin(), paged.end()) == paged.end());
    std::vector<int32_t> newest;
    ReadNewest(db, sel, total + 1, [&](Statement& s) { newest.push_back(int32_t(s.Int(0))); });
    std::reverse(newest.begin(), newest.end());
    Require(newest == paged);
    auto last = ReadPage<history::TMessageSearchResult>(db, sel, pageSize, 1000000, read);
    Require(last.PageIndex == first.PageCount);
}


std::string HistoryFile()
{
    static const std::string path = [] {
        platform::SetMainThread();
        // In memory where the machine has it: each input writes a fresh file, and a disk's
        // syncs made that most of an input's time.
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/talvane-history-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl.data());
        if (!made) std::abort();
        return std::string(made) + "/History.db";
    }();
    return path;
}

// The client's history object over a file holding the rows.
void ThroughHistoryObject(const std::vector<std::vector<std::string>>& rows, int32_t pageSize)
{
    const std::string file = HistoryFile();
    std::error_code ec;
    for (const char* tail : { "", "-wal", "-shm" }) std::filesystem::remove(file + tail, ec);
    {
        Database db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        CreateSchema(db);
        Statement& insert = db.Cached(
            "INSERT INTO Messages (TeamID,Sender,Receiver,SendDateTime,Font,Message) VALUES (?1,?2,?3,?4,?2,?5)");
        Statement& system = db.Cached("INSERT INTO SystemMessages (MessageID,MessageType,PositionType,\"Left\",\"Top\","
            "Width,Height,Title,Content,Url,AutoCloseTime,SendDateTime) VALUES (?1,?1,?1,?1,?1,?1,?1,?2,?2,?2,?1,?3)");
        for (const auto& f : rows) {
            {
                Running stmt(insert);
                stmt->Bind(1, std::string_view(f[0]));
                stmt->Bind(2, std::string_view(f[1]));
                stmt->Bind(3, std::string_view(f[2]));
                stmt->Bind(4, std::strtod(f[3].c_str(), nullptr));
                stmt->Bind(5, std::string_view(f[4]));
                stmt->Step();
            }
            Running stmt(system);
            stmt->Bind(1, std::string_view(f[0]));
            stmt->Bind(2, std::string_view(f[4]));
            stmt->Bind(3, std::strtod(f[3].c_str(), nullptr));
            stmt->Step();
        }
    }
    TTalvaneDBHistory history;
    try {
        history.Open(file, "10001");
    } catch (const EDBHistoryError&) {
        return;
    }
    const std::string& a = rows[0][1];
    const std::string& b = rows[0][2];
    bool read = false;
    history.ReadNewestLater(-2, a, 1 + pageSize, 0.0, b, [&](std::vector<TMessageSearchResult>&&, const std::string&) { read = true; });
    for (int32_t team : { -1, -2, -3, 0, 1 }) {
        try {
            (void)history.GetMessages(team, a, pageSize, 2, 0, 0.0, b);
            (void)history.GetMessages(team, a, pageSize, 1, pageSize, 0.0, b);
            (void)history.SearchMessages(team, a, rows[0][4].substr(0, 2), false, b);
        } catch (const EDBHistoryError&) {
        }
    }
    try {
        (void)history.GetSystemMessages(1, pageSize, 0.0);
        (void)history.GetTeamIDs();
        (void)history.GetRecentSenders(b);
        (void)history.SearchMessages(0, a, "a", true, b);
    } catch (const EDBHistoryError&) {
    }
    // The search worker over the same file, its events handed to this thread.
    bool finished = false;
    {
        THistorySearch search([](std::function<void()> fn) { platform::Queue(std::move(fn)); });
        search.OnFound = [](std::vector<TMessageSearchResult>&& found) { (void)found.size(); };
        search.OnFinished = [&](THistorySearch::TEnd, const std::string&) { finished = true; };
        try {
            search.Start(history, 0, a, rows[0][4].substr(0, 1), true, b);
            platform::ProcessMessagesFor(5000, [&] { return finished; });
        } catch (const EDBHistoryError&) {
        }
    }
    platform::ProcessMessagesFor(5000, [&] { return read; });
    history.Close();
    fuzzsession::Settle();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int32_t pageSize = 1 + data[0] % 8;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        Database db(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        CreateSchema(db);
        Statement& insert = db.Cached(
            "INSERT INTO Messages (TeamID,Sender,Receiver,SendDateTime,Font,Message) VALUES (?1,?2,?3,?4,'',?5)");
        std::vector<std::vector<std::string>> rows;
        for (const auto& line : Split(input, '\n')) {
            auto f = Split(line, '\t');
            f.resize(5);
            rows.push_back(f);
            Running stmt(insert);
            // A team that is no number is stored as the text it is, as a damaged file may hold.
            char* end = nullptr;
            long long team = std::strtoll(f[0].c_str(), &end, 10);
            if (!f[0].empty() && *end == '\0')
                stmt->Bind(1, int64_t(team));
            else
                stmt->Bind(1, std::string_view(f[0]));
            stmt->Bind(2, std::string_view(f[1]));
            stmt->Bind(3, std::string_view(f[2]));
            stmt->Bind(4, std::strtod(f[3].c_str(), nullptr));
            stmt->Bind(5, std::string_view(f[4]));
            stmt->Step();
        }
        const TextReader text(TextKeyFor("10001"));
        const auto& a = rows[0][1];
        const auto& b = rows[0][2];
        char* end = nullptr;
        const int32_t firstTeam = int32_t(std::strtol(rows[0][0].c_str(), &end, 10));
        for (int32_t team : { -1, -2, -3, 0, firstTeam }) {
            for (double since : { 0.0, history::kHistoryAllTime }) {
                CheckPaging(db, MessageSelection(team, a, since, b), pageSize, text);
            }
            ScanMessages(db, SearchSelection(team, a, false, b), TextKeyFor("10001"), rows[0][4].substr(0, 3),
                nullptr, [](history::TMessageSearchResult&&) { }, nullptr, 64);
        }
        ScanMessages(db, SearchSelection(0, a, true, b), TextKeyFor("10001"), "a", nullptr,
            [](history::TMessageSearchResult&&) { }, nullptr, 64);
        ThroughHistoryObject(rows, pageSize);
    } catch (const history::EDBHistoryError&) {
    }
    return 0;
}
