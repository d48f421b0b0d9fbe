/*
 * Stores chat and system messages in one SQLite database, and reads, searches and deletes them.
 * Queued messages gather in a list that a writer thread empties in bursts. Direct inserts, deletes
 * and immediate reads run on the caller's thread and first store whatever is still queued, so they
 * come after every row queued earlier. Both threads share one connection, guarded by dbMutex_
 * while the writer runs. Open has to come before any of this, and Close ends the thread. Inserts
 * report failure through their result, while deletes and immediate reads throw.
 */
#include "store/history/TalvaneDBHistory.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>

#include "store/history/HistoryStore.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"  // NowAsDateTime

namespace talvane::history {

namespace {

// StoreRows and AddMessage both bind these parameters by number, so a change to the column order
// has to reach both.
const char* const kInsertMessage =
    "INSERT INTO Messages (TeamID,Sender,Receiver,SendDateTime,Font,Message) VALUES (?1,?2,?3,?4,?5,?6)";
// Left is quoted because LEFT is also an SQL keyword.
const char* const kInsertSystemMessage =
    "INSERT INTO SystemMessages (MessageID,MessageType,PositionType,\"Left\",\"Top\",Width,Height,"
    "Title,Content,Url,AutoCloseTime,SendDateTime) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";

// How long the writer lets a flood's rows gather before it stores them.
constexpr std::chrono::milliseconds kGatherRows { 2 };

} // namespace

// A message waiting for the writer thread.
struct TTalvaneDBHistory::QueuedRow {
    int32_t TeamID = 0;
    std::string Sender, Receiver;
    TDateTime SendDateTime = 0;
    // Still the plain text: StoreRows enciphers it when the row is stored, not when it is queued.
    std::string Font, Message;
};

// A read waiting for the writer thread.
struct TTalvaneDBHistory::QueuedRead {
    Selection Sel;
    int32_t TopCount = 0;
    TNewestDone Done;
    // Optional. It runs on the writer thread with the connection held, so it must not call a
    // method that takes dbMutex_: the mutex is not recursive and the thread would block on itself.
    TNewestShape OnWriter;
};

// What the two threads share. The locks nest in the order Hold, dbMutex_, Mutex; another order
// could deadlock. Mutex guards Rows, Reads and Stop and is not held during database work, so
// queueing a message does not wait for the disk.
struct TTalvaneDBHistory::Writer {
    std::mutex Mutex;
    std::condition_variable Wake;
    std::vector<QueuedRow> Rows;
    std::vector<QueuedRead> Reads;
    bool Stop = false;
    // Bursts stored by the writer thread. Rows that Settled stores do not count. Atomic because
    // QueuedBatches reads it without Mutex.
    std::atomic<uint64_t> Batches { 0 };
    // Rises when a read is queued and falls once it has run or failed, before its callback is
    // called, so zero does not mean that the callbacks are through.
    std::atomic<size_t> ReadsWaiting { 0 };
    // Held by the writer for each round; whoever takes it through HoldWriter keeps the writer from
    // storing or reading.
    std::mutex Hold;
    std::thread Thread;
};

TTalvaneDBHistory::TTalvaneDBHistory() : owner_(std::this_thread::get_id()) { }

// Close checks the thread, so the object has to be destroyed on the thread that made it.
TTalvaneDBHistory::~TTalvaneDBHistory() { Close(); }

// The program folder is joined without a slash, so it has to end in one itself.
std::string TTalvaneDBHistory::FileNameFor(const std::string& loginName)
{
    return GetProgramFolder() + "Users/" + UserFolderName(loginName) + "/" + kHistoryFileName;
}

// An assert only: with NDEBUG defined nothing is checked, and keeping to the owner thread is up to
// the caller.
void TTalvaneDBHistory::CheckThread() const
{
    assert(std::this_thread::get_id() == owner_ && "the history belongs to the thread that made it");
}

// Closes whatever was open first. The new connection stays in a local until its schema and both
// inserts have proved usable, so an exception leaves the object closed rather than half open.
void TTalvaneDBHistory::Open(const std::string& fileName, const std::string& loginName)
{
    CheckThread();
    Close();
    // With NOMUTEX SQLite does not serialize calls on the connection, which is why dbMutex_ has to
    // once the writer runs.
    auto db = std::make_unique<Connection>(fileName,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    CreateSchema(*db);
    // A file whose tables lack our columns fails here, not at the first message.
    db->Cached(kInsertMessage);
    db->Cached(kInsertSystemMessage);
    fileName_ = fileName;
    textKey_ = TextKeyFor(loginName);
    db_ = std::move(db);
    writer_ = std::make_unique<Writer>();
    // Started last, because WriterLoop uses writer_, db_ and textKey_ from its first round.
    writer_->Thread = std::thread([this] { WriterLoop(); });
}

// Each round waits for work, takes both lists and stores the rows before running the reads. Stop
// alone does not end the loop: it returns only when both lists are empty, so a read queued before
// Close still gets its answer.
void TTalvaneDBHistory::WriterLoop()
{
    Writer& w = *writer_;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(w.Mutex);
            w.Wake.wait(lock, [&] { return w.Stop || !w.Rows.empty() || !w.Reads.empty(); });
            if (w.Rows.empty() && w.Reads.empty())
                return;
            // The rows of a flood gather a moment: woken for each, this thread took the
            // caller's core from it once a message and stored one row a transaction. Rows
            // queued meanwhile wake nobody (see Queue).
            if (!w.Stop)
                w.Wake.wait_for(lock, kGatherRows, [&] { return w.Stop; });
        }
        std::lock_guard<std::mutex> hold(w.Hold);
        // The rows are taken with the connection held: the main thread may have stored them
        // meanwhile, and then there is nothing to do.
        std::lock_guard<std::mutex> db(dbMutex_);
        std::vector<QueuedRow> rows;
        std::vector<QueuedRead> reads;
        {
            // Both lists are taken under one lock, so a read can't be picked up while a row queued
            // before it stays behind.
            std::lock_guard<std::mutex> lock(w.Mutex);
            rows.swap(w.Rows);
            reads.swap(w.Reads);
        }
        if (!rows.empty()) {
            StoreRows(rows);
            ++w.Batches;
        }
        // Every row queued before these reads is stored now: taken with them, or stored
        // earlier by whoever held the connection.
        for (QueuedRead& read : reads)
            RunRead(read);
    }
}

// Runs on the writer thread with dbMutex_ held. The callback goes through platform::Queue instead
// of being called here, so it does not run under the connection's lock.
void TTalvaneDBHistory::RunRead(QueuedRead& read) const
{
    std::vector<TMessageSearchResult> rows;
    std::string error;
    try {
        const TextReader text(textKey_);
        ReadNewest(*db_, read.Sel, read.TopCount, [&](Statement& s) { rows.push_back(ReadMessageRow(s, text)); });
        if (read.OnWriter)
            read.OnWriter(rows);
    } catch (const std::exception& e) {
        // The failure may have come midway or from OnWriter, so partial rows are dropped: done
        // gets either the rows and an empty error, or no rows and the error text.
        rows.clear();
        error = e.what();
        platform::Log(platform::LogLevel::Warning, "history", std::string("reading the newest messages: ") + error);
    }
    --writer_->ReadsWaiting;
    platform::Queue([done = std::move(read.Done), rows = std::move(rows), error = std::move(error)]() mutable {
        done(std::move(rows), error);
    });
}

// Returns false without ever calling done when the history is closed, topCount is below 1 or done
// is empty. The selection is built here, so the writer works on its own copies of the logins.
bool TTalvaneDBHistory::ReadNewestLater(int32_t teamID, const std::string& loginA, int32_t topCount,
    TDateTime since, const std::string& loginB, TNewestDone done, TNewestShape onWriter)
{
    CheckThread();
    if (!db_ || !writer_ || topCount < 1 || !done)
        return false;
    QueuedRead read { MessageSelection(teamID, loginA, since, loginB), topCount, std::move(done), std::move(onWriter) };
    {
        std::lock_guard<std::mutex> lock(writer_->Mutex);
        writer_->Reads.push_back(std::move(read));
        // Raised under the same lock as the push: the writer can't take the read and lower the
        // unsigned count before it was raised.
        ++writer_->ReadsWaiting;
    }
    writer_->Wake.notify_one();
    return true;
}

size_t TTalvaneDBHistory::ReadsWaiting() const { return writer_ ? writer_->ReadsWaiting.load() : 0; }

// Blocks until the writer's current round ends. Release the lock before Close, which waits for the
// writer and then destroys this mutex. Queueing and direct calls still work meanwhile. Without a
// writer the lock is empty.
std::unique_lock<std::mutex> TTalvaneDBHistory::HoldWriter()
{
    CheckThread();
    if (!writer_)
        return {};
    return std::unique_lock<std::mutex>(writer_->Hold);
}

// The caller must hold dbMutex_. If BEGIN fails, each insert commits by itself. The list ends up
// empty whatever happened, so no row is tried twice.
void TTalvaneDBHistory::StoreRows(std::vector<QueuedRow>& rows) const
{
    // One transaction for the burst; a row the database refuses is logged and the others
    // are kept.
    const bool batched = sqlite3_exec(db_->Handle(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const QueuedRow& r : rows) {
        try {
            Running stmt(db_->Cached(kInsertMessage));
            stmt->Bind(1, int64_t(r.TeamID));
            stmt->Bind(2, r.Sender);
            stmt->Bind(3, r.Receiver);
            stmt->Bind(4, r.SendDateTime);
            stmt->Bind(5, r.Font);
            stmt->Bind(6, EncipherText(r.Message, textKey_));
            stmt->Step();
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Error, "history", std::string("storing a message: ") + e.what());
        }
    }
    if (batched && sqlite3_exec(db_->Handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The error text is read before ROLLBACK, which would replace it with its own outcome.
        platform::Log(platform::LogLevel::Error, "history",
            std::string("storing " + std::to_string(rows.size()) + " messages: ") + sqlite3_errmsg(db_->Handle()));
        sqlite3_exec(db_->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    rows.clear();
}

// Returns the connection's lock with the queued rows already stored. The writer takes its rows
// only under the same lock, so none can be in its hands and not yet stored at this point. When
// closed, it returns just the lock and leaves the error to Need.
std::unique_lock<std::mutex> TTalvaneDBHistory::Settled() const
{
    std::unique_lock<std::mutex> db(dbMutex_);
    if (!writer_ || !db_)
        return db;
    std::vector<QueuedRow> rows;
    {
        std::lock_guard<std::mutex> lock(writer_->Mutex);
        rows.swap(writer_->Rows);
    }
    if (!rows.empty())
        StoreRows(rows);
    return db;
}

void TTalvaneDBHistory::StoreQueued()
{
    CheckThread();
    // The returned lock is dropped at once; only the storing matters here.
    Settled();
}

uint64_t TTalvaneDBHistory::QueuedBatches() const { return writer_ ? writer_->Batches.load() : 0; }

// True means queued, not stored: a row the database refuses later is only logged and does not
// reach lastInsertError_.
bool TTalvaneDBHistory::Queue(QueuedRow row)
{
    CheckThread();
    if (!db_ || !writer_) {
        lastInsertError_ = "storing a message: History: not open";
        platform::Log(platform::LogLevel::Error, "history", lastInsertError_);
        return false;
    }
    bool first;
    {
        std::lock_guard<std::mutex> lock(writer_->Mutex);
        first = writer_->Rows.empty();
        writer_->Rows.push_back(std::move(row));
    }
    // The writer waits only for an empty list's first row.
    if (first)
        writer_->Wake.notify_one();
    return true;
}

bool TTalvaneDBHistory::QueueMessage(const TTalvaneMessage& m)
{
    return Queue({ kHistoryUserMessage, m.Sender, m.Receiver, m.SendDateTime, m.FontStr, m.MessageStr });
}

// A team message has no single receiver, so the own login fills that column.
bool TTalvaneDBHistory::QueueMessage(const TTalvaneTeamMessage& m, const std::string& ownLogin)
{
    return Queue({ m.TeamID, m.Sender, ownLogin, m.SendDateTime, m.FontStr, m.MessageStr });
}

void TTalvaneDBHistory::Close()
{
    CheckThread();
    if (writer_) {
        // The writer ends with its burst and the reads waiting; what is left is stored here.
        {
            std::lock_guard<std::mutex> lock(writer_->Mutex);
            // Set under Mutex, so the writer can't miss it between testing its condition and
            // falling asleep.
            writer_->Stop = true;
        }
        writer_->Wake.notify_one();
        // The caller must hold neither Hold nor dbMutex_ here, or the writer could not finish its
        // round and the join would never return.
        writer_->Thread.join();
        Settled();
        writer_.reset();
    }
    if (db_) {
        // Keeps the planner's statistics current for the next session; failures are harmless.
        sqlite3_exec(db_->Handle(), "PRAGMA optimize", nullptr, nullptr, nullptr);
        db_.reset();
    }
    // Cleared only now, since storing the last rows and running the last reads still needed the
    // key.
    textKey_.clear();
}

bool TTalvaneDBHistory::Active() const { return db_ != nullptr; }

TTalvaneDBHistory::Connection& TTalvaneDBHistory::Need(const char* what)
{
    CheckThread();
    if (!db_)
        throw EDBHistoryError(std::string("History: not open (") + what + ")");
    return *db_;
}

// ---- inserts ----

bool TTalvaneDBHistory::Insert(const char* what, const std::function<void(Connection&)>& run)
{
    CheckThread();
    try {
        auto held = Settled();
        run(Need(what));
        lastInsertError_.clear();
        return true;
    } catch (const std::exception& e) {
        lastInsertError_ = std::string(what) + ": " + e.what();
        platform::Log(platform::LogLevel::Error, "history", lastInsertError_);
        return false;
    }
}

bool TTalvaneDBHistory::AddMessage(int32_t teamID, const std::string& sender,
    const std::string& receiver, TDateTime sendDateTime, const std::string& font,
    const std::string& message)
{
    return Insert("storing a message", [&](Connection& db) {
        Running stmt(db.Cached(kInsertMessage));
        stmt->Bind(1, int64_t(teamID));
        stmt->Bind(2, sender);
        stmt->Bind(3, receiver);
        stmt->Bind(4, sendDateTime);
        stmt->Bind(5, font);
        stmt->Bind(6, EncipherText(message, textKey_));
        stmt->Step();
    });
}

bool TTalvaneDBHistory::AddSMSMessage(const std::string& sender, const std::string& receiver,
    int32_t teamID, const std::string& message, TDateTime sendDateTime)
{
    return AddMessage(teamID, sender, receiver, sendDateTime, std::string(), message);
}

bool TTalvaneDBHistory::AddSystemMessage(uint32_t messageID, uint8_t messageType,
    uint8_t positionType, int32_t left, int32_t top, int32_t width, int32_t height,
    const std::string& title, const std::string& content, const std::string& url,
    int32_t autoCloseTime)
{
    return Insert("storing a system message", [&](Connection& db) {
        Running stmt(db.Cached(kInsertSystemMessage));
        stmt->Bind(1, int64_t(messageID));
        stmt->Bind(2, int64_t(messageType));
        stmt->Bind(3, int64_t(positionType));
        stmt->Bind(4, int64_t(left));
        stmt->Bind(5, int64_t(top));
        stmt->Bind(6, int64_t(width));
        stmt->Bind(7, int64_t(height));
        stmt->Bind(8, EncipherText(title, textKey_));
        stmt->Bind(9, EncipherText(content, textKey_));
        stmt->Bind(10, EncipherText(url, textKey_));
        stmt->Bind(11, int64_t(autoCloseTime));
        stmt->Bind(12, NowAsDateTime());
        stmt->Step();
    });
}

bool TTalvaneDBHistory::AddMessage(const TTalvaneMessage& message)
{
    return AddMessage(kHistoryUserMessage, message.Sender, message.Receiver, message.SendDateTime,
        message.FontStr, message.MessageStr);
}

bool TTalvaneDBHistory::AddMessage(const TTalvaneTeamMessage& message, const std::string& ownLogin)
{
    return AddMessage(message.TeamID, message.Sender, ownLogin, message.SendDateTime, message.FontStr,
        message.MessageStr);
}

bool TTalvaneDBHistory::AddSystemMessage(const TTalvaneSystemMessage& message)
{
    return AddSystemMessage(message.MessageID, message.MessageType, message.PositionType, message.Left,
        message.Top, message.Width, message.Height, message.Title, message.Content, message.Url,
        message.AutoCloseTime);
}

// ---- deletes ----

namespace {

void Run(Database& db, const char* sql, const std::function<void(Statement&)>& bind)
{
    Running stmt(db.Cached(sql));
    bind(*stmt);
    stmt->Step();
}

} // namespace

void TTalvaneDBHistory::DeleteMessage(int32_t id)
{
    auto held = Settled();
    Run(Need("deleting a message"), "DELETE FROM Messages WHERE ID=?1",
        [&](Statement& s) { s.Bind(1, int64_t(id)); });
}

void TTalvaneDBHistory::DeleteSystemMessage(int32_t id)
{
    auto held = Settled();
    Run(Need("deleting a system message"), "DELETE FROM SystemMessages WHERE ID=?1",
        [&](Statement& s) { s.Bind(1, int64_t(id)); });
}

void TTalvaneDBHistory::DeleteUserMessages(const std::string& loginName)
{
    auto held = Settled();
    Run(Need("deleting a user's messages"),
        "DELETE FROM Messages WHERE ID IN (SELECT ID FROM Messages WHERE TeamID=-1 AND Sender=?1"
        " UNION ALL SELECT ID FROM Messages WHERE TeamID=-1 AND Receiver=?1)",
        [&](Statement& s) { s.Bind(1, loginName); });
}

void TTalvaneDBHistory::DeleteTeamMessages(int32_t teamID)
{
    auto held = Settled();
    Run(Need("deleting a team's messages"), "DELETE FROM Messages WHERE TeamID=?1",
        [&](Statement& s) { s.Bind(1, int64_t(teamID)); });
}

void TTalvaneDBHistory::DeleteAllSystemMessages()
{
    auto held = Settled();
    Run(Need("deleting the system messages"), "DELETE FROM SystemMessages", [](Statement&) { });
}

// ---- reads ----

std::vector<int32_t> TTalvaneDBHistory::GetTeamIDs()
{
    auto held = Settled();
    // One index seek per team, not a walk over every team message.
    Running stmt(Need("reading the teams").Cached(
        "WITH RECURSIVE Teams(ID) AS (SELECT MIN(TeamID) FROM Messages WHERE TeamID>0"
        " UNION ALL SELECT (SELECT MIN(TeamID) FROM Messages WHERE TeamID>Teams.ID) FROM Teams"
        " WHERE Teams.ID IS NOT NULL) SELECT ID FROM Teams WHERE ID IS NOT NULL"));
    std::vector<int32_t> ids;
    while (stmt->Step())
        ids.push_back(int32_t(stmt->Int(0)));
    return ids;
}

std::vector<std::string> TTalvaneDBHistory::GetRecentSenders(const std::string& ownLogin)
{
    auto held = Settled();
    constexpr size_t kMaxSenders = 20;
    Running stmt(Need("reading the recent senders")
                     .Cached("SELECT Sender FROM Messages WHERE TeamID=-1 AND Receiver=?1 ORDER BY ID DESC LIMIT 1000"));
    stmt->Bind(1, ownLogin);
    std::vector<std::string> senders;
    while (senders.size() < kMaxSenders && stmt->Step()) {
        std::string sender = stmt->Text(0);
        bool listed = std::any_of(senders.begin(), senders.end(),
            [&](const std::string& s) { return SameLogin(s, sender); });
        if (!listed)
            senders.push_back(std::move(sender));
    }
    return senders;
}

TDBHistorySearchResult<TMessageSearchResult> TTalvaneDBHistory::GetMessages(int32_t teamID,
    const std::string& loginA, int32_t pageSize, int32_t page, int32_t topCount, TDateTime since,
    const std::string& loginB)
{
    auto held = Settled();
    Connection& db = Need("reading messages");
    Selection sel = MessageSelection(teamID, loginA, since, loginB);
    const TextReader text(textKey_);
    if (topCount > 0) {
        TDBHistorySearchResult<TMessageSearchResult> result;
        ReadNewest(db, sel, topCount, [&](Statement& s) { result.Items.push_back(ReadMessageRow(s, text)); });
        return result;
    }
    return ReadPage<TMessageSearchResult>(db, sel, pageSize, page,
        [&](Statement& s) { return ReadMessageRow(s, text); });
}

TDBHistorySearchResult<TSystemMessageSearchResult> TTalvaneDBHistory::GetSystemMessages(int32_t page,
    int32_t pageSize, TDateTime since)
{
    auto held = Settled();
    Connection& db = Need("reading system messages");
    Selection sel;
    sel.table = "SystemMessages";
    sel.columns = kSystemMessageColumns;
    sel.since = since;
    sel.branches.push_back("SendDateTime>=?1");
    const TextReader text(textKey_);
    return ReadPage<TSystemMessageSearchResult>(db, sel, pageSize, page, [&](Statement& s) {
        TSystemMessageSearchResult r;
        r.ID = int32_t(s.Int(0));
        r.MessageID = uint32_t(s.Int(1));
        r.MessageType = uint8_t(s.Int(2));
        r.PositionType = uint8_t(s.Int(3));
        r.Left = int32_t(s.Int(4));
        r.Top = int32_t(s.Int(5));
        r.Width = int32_t(s.Int(6));
        r.Height = int32_t(s.Int(7));
        r.Title = text(s.Text(8));
        r.Content = text(s.Text(9));
        r.Url = text(s.Text(10));
        r.AutoCloseTime = int32_t(s.Int(11));
        r.SendDateTime = s.Real(12);
        return r;
    });
}

std::vector<TMessageSearchResult> TTalvaneDBHistory::SearchMessages(int32_t teamID,
    const std::string& loginA, const std::string& keyword, bool allMessages, const std::string& loginB)
{
    auto held = Settled();
    Connection& db = Need("searching messages");
    std::vector<TMessageSearchResult> found;
    ScanMessages(db, SearchSelection(teamID, loginA, allMessages, loginB), textKey_, keyword, nullptr,
        [&](TMessageSearchResult&& r) { found.push_back(std::move(r)); }, nullptr, 1 << 30);
    return found;
}

} // namespace talvane::history
