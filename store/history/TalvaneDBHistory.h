// The user's local message history: chat, team, short and system messages in the user's
// MessageHistory.DAT (SQLite, WAL journal), texts stored DES-enciphered as hex under a key
// made from the login name.
//
// Thread rules: a TTalvaneDBHistory belongs to the thread that created it (the main thread);
// every method runs there (asserted in debug builds). Queued messages are stored by a writer
// thread of its own, a burst in one transaction; every read, delete and direct insert first
// stores what is queued (on the calling thread), so it sees every message queued before it.
// A window's recent history is read on the writer thread too (ReadNewestLater), after the
// messages queued before it, and handed back to the main thread.
// Long searches run on THistorySearch (HistorySearch.h), which reads through a connection of
// its own once the queue is stored.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/common/TalvaneRecords.h"
#include "core/common/TalvaneTypes.h"

namespace talvane::history {

// A read, delete or open that failed; what() says what and the database's reason.
class EDBHistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Team numbers of the Messages table besides positive team numbers.
inline constexpr int32_t kHistoryUserMessage = -1;   // chat between two users
inline constexpr int32_t kHistoryUserSMS = -2;       // short message with a user of the network
inline constexpr int32_t kHistoryMobileSMS = -3;     // short message with a typed mobile number

// The history file's name inside the user's folder.
inline constexpr const char* kHistoryFileName = "MessageHistory.DAT";

struct TMessageSearchResult {
    int32_t ID = 0;          // row ID: insertion order, never reused; deletes go by it
    int32_t TeamID = 0;
    std::string Sender;
    std::string Receiver;
    TDateTime SendDateTime = 0;
    std::string Font;
    std::string Message;     // plain text
};

struct TSystemMessageSearchResult {
    int32_t ID = 0;
    uint32_t MessageID = 0;  // the server's identifier
    uint8_t MessageType = 0;
    uint8_t PositionType = 0;
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    std::string Title;
    std::string Content;
    std::string Url;
    int32_t AutoCloseTime = 0;   // seconds; 0 or less never closes
    TDateTime SendDateTime = 0;  // local time the row was stored
};

// One page of rows in ascending ID order, or the newest N (newest first, counters 0).
// All counters are 0 when nothing matches.
template <class Item>
struct TDBHistorySearchResult {
    int32_t RecordCount = 0;  // rows that match
    int32_t PageCount = 0;
    int32_t PageIndex = 0;    // the 1-based page returned, after clamping
    std::vector<Item> Items;
};

class TTalvaneDBHistory {
public:
    TTalvaneDBHistory();
    ~TTalvaneDBHistory();
    TTalvaneDBHistory(const TTalvaneDBHistory&) = delete;
    TTalvaneDBHistory& operator=(const TTalvaneDBHistory&) = delete;

    // The history file of a user: <program folder>Users/<login>/MessageHistory.DAT.
    static std::string FileNameFor(const std::string& loginName);

    // Opens fileName (":memory:" for a private database), creating the file and its tables
    // when missing, and makes the text key from loginName; it stays until Close, so a later
    // change of the current user cannot make this object decipher with another key. A
    // previous file is closed first. Throws EDBHistoryError (the object is then closed).
    void Open(const std::string& fileName, const std::string& loginName);
    // At logout. Never throws.
    void Close();
    bool Active() const;
    const std::string& FileName() const { return fileName_; }

    // Inserts never throw: a message the disk refused must still reach its window. False
    // when the row was not stored (also when closed); LastInsertError() says why, and the
    // program log has it too.
    bool AddMessage(int32_t teamID, const std::string& sender, const std::string& receiver,
        TDateTime sendDateTime, const std::string& font, const std::string& message);
    bool AddSMSMessage(const std::string& sender, const std::string& receiver, int32_t teamID,
        const std::string& message, TDateTime sendDateTime);
    // Stored with the current local time.
    bool AddSystemMessage(uint32_t messageID, uint8_t messageType, uint8_t positionType,
        int32_t left, int32_t top, int32_t width, int32_t height, const std::string& title,
        const std::string& content, const std::string& url, int32_t autoCloseTime);
    // The records of the client's events: a user message (received, sent or failed) under
    // -1, a team message under its team with the own login as receiver, a system message.
    bool AddMessage(const TTalvaneMessage& message);
    bool AddMessage(const TTalvaneTeamMessage& message, const std::string& ownLogin);
    bool AddSystemMessage(const TTalvaneSystemMessage& message);
    const std::string& LastInsertError() const { return lastInsertError_; }
    // The same rows queued for the writer thread: a flood of messages costs the main thread
    // no disk work. False when closed; a row the disk refuses is logged by the writer.
    bool QueueMessage(const TTalvaneMessage& message);
    bool QueueMessage(const TTalvaneTeamMessage& message, const std::string& ownLogin);
    // Stores what is queued now, on this thread.
    void StoreQueued();
    // Transactions the writer thread committed (tests, benches).
    uint64_t QueuedBatches() const;

    // The newest topCount messages of a GetMessages selection, read and deciphered on the
    // writer thread once the messages queued before the call are stored (later ones may be
    // there too). done runs on the main thread (platform::Queue) with the rows, newest
    // first, or with the reason the read failed; it runs once for every read started, Close
    // reading those still waiting first. onWriter, when given, works the rows over on the
    // writer thread before they are handed back. False (done never runs) when closed or
    // topCount is below 1.
    using TNewestDone = std::function<void(std::vector<TMessageSearchResult>&& newestFirst, const std::string& error)>;
    using TNewestShape = std::function<void(std::vector<TMessageSearchResult>& newestFirst)>;
    bool ReadNewestLater(int32_t teamID, const std::string& loginA, int32_t topCount,
        TDateTime since, const std::string& loginB, TNewestDone done, TNewestShape onWriter = {});
    // Reads started and not yet read (tests).
    size_t ReadsWaiting() const;
    // While the lock is held the writer thread starts no batch and no read (tests: a read
    // kept under way). Released before Close, which waits for the writer.
    std::unique_lock<std::mutex> HoldWriter();

    // Deletes and reads throw EDBHistoryError (also when closed).
    void DeleteMessage(int32_t id);
    void DeleteSystemMessage(int32_t id);
    // The chat messages (-1) with loginName in either direction; short messages stay.
    void DeleteUserMessages(const std::string& loginName);
    void DeleteTeamMessages(int32_t teamID);  // also -3: every typed-number short message
    void DeleteAllSystemMessages();

    // Positive team numbers that have history, ascending.
    std::vector<int32_t> GetTeamIDs();
    // Senders of the newest 1000 chat messages (-1) received by ownLogin: each once
    // (ignoring case), newest first, at most 20.
    std::vector<std::string> GetRecentSenders(const std::string& ownLogin);

    // Messages of teamID sent at or after since. For teamID below 1 (except -3) only those
    // between loginA and loginB in either direction; -2 takes their chat messages (-1) as
    // well; -3 takes every typed-number short message. With topCount > 0: the newest
    // topCount, newest first, counters 0. Otherwise page `page` (clamped to 1..PageCount) of
    // pageSize rows in ascending order; a pageSize below 1 throws.
    TDBHistorySearchResult<TMessageSearchResult> GetMessages(int32_t teamID,
        const std::string& loginA, int32_t pageSize, int32_t page, int32_t topCount,
        TDateTime since, const std::string& loginB);
    TDBHistorySearchResult<TSystemMessageSearchResult> GetSystemMessages(int32_t page,
        int32_t pageSize, TDateTime since);

    // Messages whose plain text holds keyword (case-sensitive; an empty keyword finds
    // nothing), in table order. With allMessages every row; otherwise the rows of teamID,
    // and for teamID 0 or less only those between loginA and loginB (-2 takes their chat
    // messages as well, as GetMessages does). Reads and deciphers
    // every row of its range on this thread: a window searches through THistorySearch.
    std::vector<TMessageSearchResult> SearchMessages(int32_t teamID, const std::string& loginA,
        const std::string& keyword, bool allMessages, const std::string& loginB);

private:
    friend class THistorySearch;
    struct Connection;
    struct Writer;
    struct QueuedRow;
    struct QueuedRead;

    Connection& Need(const char* what);
    bool Insert(const char* what, const std::function<void(Connection&)>& run);
    void CheckThread() const;
    bool Queue(QueuedRow row);
    // The connection for this thread, with the queued rows stored first.
    std::unique_lock<std::mutex> Settled() const;
    void StoreRows(std::vector<QueuedRow>& rows) const;
    void RunRead(QueuedRead& read) const;
    void WriterLoop();

    // Held by whichever thread uses the connection.
    mutable std::mutex dbMutex_;
    std::unique_ptr<Writer> writer_;
    std::unique_ptr<Connection> db_;
    std::string fileName_;
    std::string textKey_;
    std::string lastInsertError_;
    std::thread::id owner_;
};

// The date from which the windows read everything: 1 January 1900.
inline constexpr TDateTime kHistoryAllTime = 2.0;

} // namespace talvane::history
