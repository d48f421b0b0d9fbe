/*
 * Runs the history's SQL on SQLite. A Selection carries WHERE branches and the values of
 * parameters 1 to 5; the functions here turn it into a count, a page, the newest rows or a full
 * scan. Statements are cached by their SQL text, so values are bound and not written into the
 * text. Message texts are stored as enciphered hex and pass through TextReader, which is why a
 * keyword cannot be matched in SQL and ScanMessages reads every row of its range. Failures to
 * open, prepare or step throw EDBHistoryError.
 */
#include "store/history/HistoryStore.h"

#include <algorithm>
#include <limits>

#include "platform/Encoding.h"
#include "platform/Log.h"
#include "core/net/TalvaneClientCrypto.h"
#include "core/net/WNDES.h"

namespace talvane::history {

// ---- statements ----

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The count is the highest parameter number in the SQL, and a higher index is skipped silently.
// That lets Selection::BindTo serve statements that use fewer values: with "TeamID=?4" alone the
// count is 4, so the binding of 5 falls away.
void Statement::Bind(int index, int64_t value)
{
    if (index <= sqlite3_bind_parameter_count(stmt_))
        sqlite3_bind_int64(stmt_, index, value);
}

void Statement::Bind(int index, double value)
{
    if (index <= sqlite3_bind_parameter_count(stmt_))
        sqlite3_bind_double(stmt_, index, value);
}

void Statement::Bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need only last for this call.
    if (index <= sqlite3_bind_parameter_count(stmt_))
        sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

bool Statement::Step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3* db = sqlite3_db_handle(stmt_);
    // The message belongs to the connection and later calls may overwrite it, so it is copied
    // before the reset.
    std::string why = sqlite3_errmsg(db);
    sqlite3_reset(stmt_);
    throw EDBHistoryError("History: " + why);
}

void Statement::Reset()
{
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values. Without this a cached statement could run with a value
    // left from its previous use.
    sqlite3_clear_bindings(stmt_);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::Real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::Text(int column) const
{
    // Fetched before the byte count, because the conversion to text can change the length. An SQL
    // NULL gives a null pointer and reads as an empty string.
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text)
        return {};
    return std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt_, column)));
}

// ---- connection ----

Database::Database(const std::string& fileName, int flags)
{
    int rc = sqlite3_open_v2(fileName.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // SQLite usually hands out a handle even when opening fails, and the destructor does not
        // run after a throwing constructor, so it is closed here. Closing a null handle does
        // nothing.
        sqlite3_close(db_);
        db_ = nullptr;
        throw EDBHistoryError("History: cannot open " + fileName + ": " + why);
    }
    sqlite3_extended_result_codes(db_, 1);
    // A checkpoint of another connection may hold the file briefly.
    sqlite3_busy_timeout(db_, 2000);
}

Database::~Database()
{
    // The statements go first: sqlite3_close refuses a connection that still has unfinalized
    // statements and would leave it open.
    cache_.clear();
    sqlite3_close(db_);
}

void Database::Exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string why = message ? message : sqlite3_errmsg(db_);
        // The message was allocated by SQLite and must go back through sqlite3_free, which accepts
        // null.
        sqlite3_free(message);
        throw EDBHistoryError("History: " + why);
    }
}

Statement& Database::Cached(const std::string& sql)
{
    auto it = cache_.find(sql);
    if (it != cache_.end())
        return *it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        Fail("cannot prepare a statement");
    // The statement is allocated apart from the cache entry, so the reference does not depend on
    // where the entry itself lies.
    return *cache_.emplace(sql, std::make_unique<Statement>(stmt)).first->second;
}

void Database::Fail(const std::string& what) const
{
    throw EDBHistoryError("History: " + what + ": " + sqlite3_errmsg(db_));
}

void CreateSchema(Database& db)
{
    // WAL: a search worker reads while the main thread stores what arrives. NORMAL keeps
    // every commit through a program crash without a disk flush per message.
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("PRAGMA synchronous=NORMAL");
    // AUTOINCREMENT: a row ID is never handed out twice, so a window still holding a
    // deleted row's ID cannot delete a newer row by it.
    db.Exec(
        "CREATE TABLE IF NOT EXISTS Messages ("
        " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
        " TeamID INTEGER NOT NULL,"
        " Sender TEXT NOT NULL COLLATE NOCASE,"
        " Receiver TEXT NOT NULL COLLATE NOCASE,"
        " SendDateTime REAL NOT NULL,"
        " Font TEXT NOT NULL DEFAULT '',"
        " Message TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE IF NOT EXISTS SystemMessages ("
        " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
        " MessageID INTEGER NOT NULL,"
        " MessageType INTEGER NOT NULL,"
        " PositionType INTEGER NOT NULL,"
        " \"Left\" INTEGER NOT NULL,"
        " \"Top\" INTEGER NOT NULL,"
        " Width INTEGER NOT NULL,"
        " Height INTEGER NOT NULL,"
        " Title TEXT NOT NULL DEFAULT '',"
        " Content TEXT NOT NULL DEFAULT '',"
        " Url TEXT NOT NULL DEFAULT '',"
        " AutoCloseTime INTEGER NOT NULL,"
        " SendDateTime REAL NOT NULL);"
        // A conversation in ID order with its times beside it: pages, counts and the
        // newest rows of one conversation read this index alone, however large the table.
        "CREATE INDEX IF NOT EXISTS MessagesByConversation"
        " ON Messages (TeamID, Sender, Receiver, ID, SendDateTime);"
        "CREATE INDEX IF NOT EXISTS MessagesByTeam ON Messages (TeamID, ID, SendDateTime);"
        "CREATE INDEX IF NOT EXISTS MessagesByReceiver ON Messages (TeamID, Receiver, ID, Sender);"
        "PRAGMA user_version=1;");
}

// ---- texts ----

std::string TextKeyFor(const std::string& loginName) { return Md5HexOf(loginName).substr(8, 8); }

std::string EncipherText(std::string_view text, const std::string& key)
{
    // The cipher pads with NUL and strips it again: trailing NULs never survive, and the
    // cipher refuses them.
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    return DesEncipherHex(std::string(text), key);
}

// Deciphers to GBK bytes and returns UTF-8. Neither a damaged text nor a bad character throws
// these errors on to the caller, so one such row does not stop a page or a search.
std::string TextReader::operator()(std::string_view hex) const
{
    std::string gbk;
    try {
        gbk = des_.DecryptFromHex(hex);
    } catch (const DesError&) {
        platform::LogCaught(platform::LogLevel::Warning, "history", "deciphering a stored text; it shows empty");
        return {};
    }
    try {
        return platform::GbkToUtf8(gbk);
    } catch (const platform::EncodingError&) {
        return platform::GbkToUtf8Lenient(gbk);     // what GBK cannot read shows as a stand-in, nothing lost
    }
}

// ---- selections ----

const char* const kMessageColumns = "ID,TeamID,Sender,Receiver,SendDateTime,Font,Message";
// "Left" is quoted because LEFT is an SQL keyword.
const char* const kSystemMessageColumns =
    "ID,MessageID,MessageType,PositionType,\"Left\",\"Top\",Width,Height,Title,Content,Url,"
    "AutoCloseTime,SendDateTime";

// The parameter numbers are a fixed agreement with the branches: 1 is the time, 2 and 3 the
// logins, 4 and 5 the team numbers. The queries below use 6 for a row limit and 7 for an offset or
// a boundary ID, so new branches must keep off those two.
void Selection::BindTo(Statement& stmt) const
{
    stmt.Bind(1, since);
    stmt.Bind(2, loginA);
    stmt.Bind(3, loginB);
    stmt.Bind(4, team1);
    stmt.Bind(5, team2);
}

// Folds A to Z only, as SQLite's NOCASE collation on Sender and Receiver does; other bytes must be
// equal. The two must agree, since AddPairBranches decides by this whether both directions are the
// same rows.
bool SameLogin(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

namespace {

// The pair's rows of one team number: A to B, and B to A unless that is the same pair.
void AddPairBranches(Selection& sel, const char* team, const char* tail)
{
    std::string head = std::string("TeamID=") + team;
    sel.branches.push_back(head + " AND Sender=?2 AND Receiver=?3" + tail);
    // UNION ALL keeps duplicates: for "Bob" writing to "bob" the swapped branch would match the
    // same rows and list each of them twice.
    if (!SameLogin(sel.loginA, sel.loginB))
        sel.branches.push_back(head + " AND Sender=?3 AND Receiver=?2" + tail);
}

} // namespace

namespace {

// Leaves the branches empty. The caller must add at least one, or the SQL built from the selection
// cannot be prepared.
Selection MessagesOf(int32_t teamID, const std::string& loginA, const std::string& loginB)
{
    Selection sel;
    sel.columns = kMessageColumns;
    sel.loginA = loginA;
    sel.loginB = loginB;
    sel.team1 = teamID;
    return sel;
}

} // namespace

// For a team or kHistoryMobileSMS one branch takes all rows of that number and the logins play no
// part. Other numbers select the pair in both directions, and kHistoryUserSMS adds the pair's rows
// of kHistoryUserMessage through parameter 5. The time limit is inclusive and stands in each
// branch.
Selection MessageSelection(int32_t teamID, const std::string& loginA, TDateTime since,
    const std::string& loginB)
{
    Selection sel = MessagesOf(teamID, loginA, loginB);
    sel.since = since;
    if (teamID >= 1 || teamID == kHistoryMobileSMS) {
        sel.branches.push_back("TeamID=?4 AND SendDateTime>=?1");
        return sel;
    }
    AddPairBranches(sel, "?4", " AND SendDateTime>=?1");
    if (teamID == kHistoryUserSMS) {
        sel.team2 = kHistoryUserMessage;
        AddPairBranches(sel, "?5", " AND SendDateTime>=?1");
    }
    return sel;
}

Selection SearchSelection(int32_t teamID, const std::string& loginA, bool allMessages,
    const std::string& loginB)
{
    Selection sel = MessagesOf(teamID, loginA, loginB);
    // The branch "1" is true for each row and uses no parameter, so BindTo then binds nothing.
    if (allMessages)
        sel.branches.push_back("1");
    else if (teamID >= 1)
        sel.branches.push_back("TeamID=?4");
    else {
        AddPairBranches(sel, "?4", "");
        // A user's short messages come with the chat, as the user's pages show them.
        if (teamID == kHistoryUserSMS) {
            sel.team2 = kHistoryUserMessage;
            AddPairBranches(sel, "?5", "");
        }
    }
    return sel;
}

namespace {

// Reads by position in the order of kMessageColumns, so the two must change together. Column 6,
// the enciphered text, is left to the caller: a scan has already deciphered it when it gets here.
TMessageSearchResult ReadMessageFields(Statement& stmt)
{
    TMessageSearchResult r;
    r.ID = int32_t(stmt.Int(0));
    r.TeamID = int32_t(stmt.Int(1));
    r.Sender = stmt.Text(2);
    r.Receiver = stmt.Text(3);
    r.SendDateTime = stmt.Real(4);
    r.Font = stmt.Text(5);
    return r;
}

} // namespace

TMessageSearchResult ReadMessageRow(Statement& stmt, const TextReader& text)
{
    TMessageSearchResult r = ReadMessageFields(stmt);
    r.Message = text(stmt.Text(6));
    return r;
}

// ---- paging ----

namespace {

// "SELECT <what> FROM T WHERE b1 [extra] UNION ALL ... ORDER BY ID <dir> <tail>": SQLite
// merges the branches in ID order from their indexes, so nothing is sorted.
std::string Compound(const Selection& sel, const char* what, const char* extra, const char* order,
    const char* tail)
{
    std::string sql;
    for (const auto& branch : sel.branches) {
        if (!sql.empty())
            sql += " UNION ALL ";
        // The extra condition goes into each branch, so a boundary ID narrows every one of them
        // before the merge.
        sql += std::string("SELECT ") + what + " FROM " + sel.table + " WHERE " + branch + extra;
    }
    // ORDER BY and the tail apply to the whole union, not to its last branch, and ID must
    // therefore be among the selected columns.
    return sql + " ORDER BY ID " + order + " " + tail;
}

// The ID of the row `offset` places from the oldest (ascending) or newest end.
int64_t BoundaryID(Database& db, const Selection& sel, bool ascending, int64_t offset)
{
    Running stmt(db.Cached(Compound(sel, "ID", "", ascending ? "ASC" : "DESC", "LIMIT 1 OFFSET ?7")));
    sel.BindTo(*stmt);
    stmt->Bind(7, offset);
    if (!stmt->Step())
        throw EDBHistoryError("History: the rows changed while a page was read");
    return stmt->Int(0);
}

// A read transaction: the count and the page see the same rows.
class ReadTransaction {
public:
    // A plain BEGIN takes its snapshot at the first read. SQLite refuses a BEGIN inside an open
    // transaction, so the caller must not have one.
    explicit ReadTransaction(Database& db) : db_(db) { db_.Exec("BEGIN"); }
    // Calls SQLite directly and ignores the result: Exec may throw, and a throw from a destructor
    // ends the program.
    ~ReadTransaction() { sqlite3_exec(db_.Handle(), "COMMIT", nullptr, nullptr, nullptr); }

private:
    Database& db_;
};

} // namespace

// Adds up one subquery per branch. The branches must not overlap, or a row counts twice; Compound
// would list it twice as well, so the count and the rows still match, as ReadPage needs.
int64_t CountRows(Database& db, const Selection& sel)
{
    std::string sql = "SELECT ";
    for (size_t i = 0; i < sel.branches.size(); ++i) {
        if (i)
            sql += "+";
        sql += std::string("(SELECT COUNT(*) FROM ") + sel.table + " WHERE " + sel.branches[i] + ")";
    }
    Running stmt(db.Cached(sql));
    sel.BindTo(*stmt);
    // A SELECT without FROM yields exactly one row, so the result needs no check.
    stmt->Step();
    return stmt->Int(0);
}

// Counts first, then fetches one page in ascending ID order. Pages start at 1, and a number out of
// range is moved to the nearest page: with 25 rows and a page size of 10 there are (25 + 9) / 10 =
// 3 pages, so page 0 gives page 1 and page 9 gives page 3.
template <class Item>
TDBHistorySearchResult<Item> ReadPage(Database& db, const Selection& sel, int32_t pageSize,
    int32_t page, const std::function<Item(Statement&)>& read)
{
    TDBHistorySearchResult<Item> result;
    if (pageSize < 1)
        throw EDBHistoryError("History: the page size must be at least 1, not " + std::to_string(pageSize));
    // Declared before the statement below, so it is destroyed after it and the COMMIT comes last.
    ReadTransaction transaction(db);
    const int64_t total = CountRows(db, sel);
    // Without rows there is no page to clamp to, since std::clamp needs pages to be at least 1.
    if (total == 0)
        return result;
    const int64_t pages = (total + pageSize - 1) / pageSize;
    const int64_t index = std::clamp<int64_t>(page, 1, pages);
    result.RecordCount = int32_t(total);
    result.PageCount = int32_t(pages);
    result.PageIndex = int32_t(index);

    // Rows [first, end) of the ascending order; reached from whichever end is nearer, so
    // no read steps over more than half of the rows.
    const int64_t first = pageSize * (index - 1);
    const int64_t end = std::min<int64_t>(first + pageSize, total);
    // With 25 rows, page 2 of 10 has first 10 and end 20. Only 5 rows lie behind it, so it is read
    // from the newest end: the boundary is the row 5 places from the newest, the 20th, and the
    // rows 20 down to 11 follow. A page touching either end needs no lookup, as the smallest or
    // largest integer lets every ID through.
    const bool fromOldest = first <= total - end;
    int64_t boundary;
    if (fromOldest)
        boundary = first == 0 ? std::numeric_limits<int64_t>::min() : BoundaryID(db, sel, true, first);
    else
        boundary = end == total ? std::numeric_limits<int64_t>::max() : BoundaryID(db, sel, false, total - end);

    Running stmt(db.Cached(Compound(sel, sel.columns, fromOldest ? " AND ID>=?7" : " AND ID<=?7",
        fromOldest ? "ASC" : "DESC", "LIMIT ?6")));
    sel.BindTo(*stmt);
    stmt->Bind(6, end - first);
    stmt->Bind(7, boundary);
    result.Items.reserve(size_t(end - first));
    while (stmt->Step())
        result.Items.push_back(read(*stmt));
    // Rows read from the newest end arrive in descending order and are turned round, so callers
    // see ascending IDs either way.
    if (!fromOldest)
        std::reverse(result.Items.begin(), result.Items.end());
    return result;
}

// The template's body is only in this file, so each item type needs its instantiation here, or its
// callers do not link.
template TDBHistorySearchResult<TMessageSearchResult> ReadPage(Database&, const Selection&, int32_t,
    int32_t, const std::function<TMessageSearchResult(Statement&)>&);
template TDBHistorySearchResult<TSystemMessageSearchResult> ReadPage(Database&, const Selection&,
    int32_t, int32_t, const std::function<TSystemMessageSearchResult(Statement&)>&);

// Calls row from the newest row to the oldest. SQLite takes a negative limit as no limit.
void ReadNewest(Database& db, const Selection& sel, int64_t count,
    const std::function<void(Statement&)>& row)
{
    Running stmt(db.Cached(Compound(sel, sel.columns, "", "DESC", "LIMIT ?6")));
    sel.BindTo(*stmt);
    stmt->Bind(6, count);
    while (stmt->Step())
        row(*stmt);
}

// ---- search ----

bool ScanMessages(Database& db, const Selection& sel, const std::string& key,
    const std::string& keyword, const std::atomic<bool>* cancel,
    const std::function<void(TMessageSearchResult&&)>& found,
    const std::function<void(int64_t rowsRead)>& progress, int64_t every)
{
    // An empty keyword would be found in every text; it counts instead as a completed search with
    // no matches and no progress call.
    if (keyword.empty())
        return true;
    Running stmt(db.Cached(Compound(sel, sel.columns, "", "ASC", "")));
    sel.BindTo(*stmt);
    const TextReader read(key);
    int64_t rows = 0;
    while (stmt->Step()) {
        // Looked at once per row, before the costly deciphering. A cancelled scan returns false
        // and skips the final progress call; rows already passed to found stay with the caller.
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        // UTF-8 is self-synchronising: a byte match is a match of whole characters.
        std::string text = read(stmt->Text(6));
        // The match is exact, upper and lower case included. The other columns are read only for a
        // row that matches.
        if (text.find(keyword) != std::string::npos) {
            TMessageSearchResult r = ReadMessageFields(*stmt);
            r.Message = std::move(text);
            found(std::move(r));
        }
        // Needs every to be at least 1, as it is the divisor. With 256 and 600 rows, progress
        // hears 256, 512 and then 600 from the call after the loop.
        if (++rows % every == 0 && progress)
            progress(rows);
    }
    if (progress)
        progress(rows);
    return true;
}

} // namespace talvane::history
