// Inside the history library: one SQLite connection with its prepared statements, the
// statements' shapes, the text cipher and the search scan that the object and the search
// worker share. Not for the windows.
#pragma once
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/history/TalvaneDBHistory.h"
#include "core/net/WNDES.h"

namespace talvane::history {

// A prepared statement. Binding a parameter number the statement does not use is a no-op,
// so one binder serves every shape of a query.
class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) { }
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, int64_t value);
    void Bind(int index, double value);
    void Bind(int index, std::string_view value);
    // True while a row is there; throws EDBHistoryError on failure.
    bool Step();
    // Ready to run again, bindings cleared.
    void Reset();

    int64_t Int(int column) const;
    double Real(int column) const;
    std::string Text(int column) const;

private:
    sqlite3_stmt* stmt_;
};

// Resets its statement when it leaves scope, so a cached statement never stays mid-read.
class Running {
public:
    explicit Running(Statement& stmt) : stmt_(stmt) { }
    ~Running() { stmt_.Reset(); }
    Statement* operator->() { return &stmt_; }
    Statement& operator*() { return stmt_; }

private:
    Statement& stmt_;
};

class Database {
public:
    // Throws EDBHistoryError; flags as sqlite3_open_v2 takes them.
    Database(const std::string& fileName, int flags);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void Exec(const char* sql);
    // Prepared once per connection and kept; the texts are fixed shapes, never values.
    Statement& Cached(const std::string& sql);
    [[noreturn]] void Fail(const std::string& what) const;
    sqlite3* Handle() const { return db_; }
    int64_t LastRowID() const { return sqlite3_last_insert_rowid(db_); }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<Statement>> cache_;
};

// Creates the tables and indexes when missing; throws when the file holds something else.
void CreateSchema(Database& db);

// The text key of a login name and the stored form of texts.
std::string TextKeyFor(const std::string& loginName);
std::string EncipherText(std::string_view text, const std::string& key);

// Reads stored texts under one key. A text that does not decipher reads as what the cipher
// gives, made displayable, or as empty text when it is not hex: one damaged row never
// hides the others.
class TextReader {
public:
    explicit TextReader(const std::string& key) : des_(key) { }
    std::string operator()(std::string_view hex) const;

private:
    DesDecipher des_;
};

// Which rows a message query takes: one or more branches of the Messages table, each a
// WHERE condition on numbered parameters (?1 since, ?2 login A, ?3 login B, ?4 and ?5 team
// numbers). The branches never overlap, so their counts add and their rows merge by ID.
struct Selection {
    const char* table = "Messages";
    const char* columns = "";
    std::vector<std::string> branches;
    double since = 0;
    std::string loginA, loginB;
    int64_t team1 = 0, team2 = 0;

    void BindTo(Statement& stmt) const;
};

extern const char* const kMessageColumns;
extern const char* const kSystemMessageColumns;

// The Messages rows of GetMessages (teamID with its login pair rule).
Selection MessageSelection(int32_t teamID, const std::string& loginA, TDateTime since,
    const std::string& loginB);
// The Messages rows of a search (teamID alone, and the pair for teamID 0 or less).
Selection SearchSelection(int32_t teamID, const std::string& loginA, bool allMessages,
    const std::string& loginB);

TMessageSearchResult ReadMessageRow(Statement& stmt, const TextReader& text);

// Rows of a selection that match, counted and read page by page (see GetMessages).
int64_t CountRows(Database& db, const Selection& sel);
template <class Item>
TDBHistorySearchResult<Item> ReadPage(Database& db, const Selection& sel, int32_t pageSize,
    int32_t page, const std::function<Item(Statement&)>& read);
void ReadNewest(Database& db, const Selection& sel, int64_t count,
    const std::function<void(Statement&)>& row);

// The search: every row of sel in ID order, deciphered, tested for the keyword. found gets
// each match; progress(rowsRead) runs every `every` rows. Stops early (returning false) when
// cancel is set.
bool ScanMessages(Database& db, const Selection& sel, const std::string& key,
    const std::string& keyword, const std::atomic<bool>* cancel,
    const std::function<void(TMessageSearchResult&&)>& found,
    const std::function<void(int64_t rowsRead)>& progress, int64_t every);

// Login names compare as the NOCASE columns do (ASCII letters folded).
bool SameLogin(std::string_view a, std::string_view b);

struct TTalvaneDBHistory::Connection : Database {
    using Database::Database;
};

} // namespace talvane::history
