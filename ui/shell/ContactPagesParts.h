// What the contact pages' files share: their includes, small helpers and the pages' inner
// types (the search results the filter reads, a walk over the friend list, an organisation tree
// being filled). Internal to ContactPages.cpp and ContactPageEvents.cpp.
#pragma once
#include "ui/shell/ContactPages.h"

#include <QPointer>

#include "ui/shell/contacts/ContactPresence.h"
#include "ui/shell/contacts/ContactText.h"

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"
#include "core/users/TalvaneClientUsers.h"
#include "ui/controls/AfterDueTimers.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QElapsedTimer>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

using namespace talvane;
using namespace talvane::ui;
using namespace talvane::contacts;

namespace talvane::shell {

namespace {

inline void NotBuilt(const char* what)
{
    // What the pages do by themselves logs once; what the user asked for also shows the notice.
    static constexpr std::string_view kByThemselves[] = { "RefreshOwnProfile", "SaveGroups", "SaveStyle", "QueueRequest",
        "PlaySoundFile", "ShowNotifyAlert", "ShowOnlineOfflineAlert", "ShowAddFriendRequest", "ShowJoinTeamRequest" };
    const bool asked = std::find(std::begin(kByThemselves), std::end(kByThemselves), what) == std::end(kByThemselves);
    talvane::ui::NotBuiltYet("contacts", what, asked);
}

// A client call that fails (not logged in, no right) ends the action; the message loop
// would drop it, a slot must not let it through.
inline void Guarded(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "contacts", std::string("action ended: ") + e.what());
    }
}

enum class TStripPicture { Cancel, ViewStyle, FindTeam, SearchFriend, CreateTeam };

// The filter strip's pictures, drawn in the strip's dark blue so they read on any colour.
inline QIcon StripIcon(TStripPicture picture)
{
    QPixmap pixmap(28, 28);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x1F, 0x4E, 0x8C);
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    auto person = [&](QPointF at, qreal size) {
        p.setBrush(ink);
        p.drawEllipse(QRectF(at.x() - size * 0.22, at.y(), size * 0.44, size * 0.44));
        p.drawChord(QRectF(at.x() - size * 0.4, at.y() + size * 0.48, size * 0.8, size * 0.8), 0, 180 * 16);
        p.setBrush(Qt::NoBrush);
    };
    switch (picture) {
    case TStripPicture::Cancel:
        p.drawLine(QPointF(3.5, 3.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 3.5), QPointF(3.5, 10.5));
        break;
    case TStripPicture::ViewStyle:
        for (qreal y : { 3.5, 7.0, 10.5 })
            p.drawLine(QPointF(2.5, y), QPointF(11.5, y));
        break;
    case TStripPicture::FindTeam:
        person(QPointF(4.5, 1.5), 7);
        person(QPointF(9.5, 1.5), 7);
        break;
    case TStripPicture::SearchFriend:
        p.drawEllipse(QRectF(1.5, 1.5, 7.5, 7.5));
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8.2, 8.2), QPointF(12.2, 12.2));
        break;
    case TStripPicture::CreateTeam:
        person(QPointF(5.5, 1.5), 8);
        p.drawLine(QPointF(10.5, 8.5), QPointF(10.5, 13.0));
        p.drawLine(QPointF(8.25, 10.75), QPointF(12.75, 10.75));
        break;
    }
    p.end();
    return QIcon(pixmap);
}

template <class F, class... Args>
inline void Call(const F& f, const char* what, Args&&... args)
{
    if (f)
        f(std::forward<Args>(args)...);
    else
        NotBuilt(what);
}

// Binds fn to a client event; a handler set before stays and is called first.
template <class Event, class Fn>
inline void Chain(Event& event, std::weak_ptr<bool> alive, Fn fn)
{
    Event previous = event;
    event = [previous, alive, fn](auto&&... args) {
        if (previous)
            previous(args...);
        if (!alive.expired())
            fn(args...);
    };
}

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

inline bool SameLogin(const std::string& a, const std::string& b) { return SameTextNoCase(a, b); }

inline QImage LoadPicture(const std::string& folder, const char* relative)
{
    QImage img = talvane::ui::FilePicture(Q(folder + relative));
    if (img.isNull())
        throw std::runtime_error(std::string("cannot load the picture ") + relative);
    return img;
}

inline int CountLines(const std::string& text)
{
    int n = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!TrimText(line).empty())
            ++n;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return n;
}

} // namespace

// The search page's rows as the filter sees them.
class TContactPages::TSearchResults : public IFilterResults {
public:
    explicit TSearchResults(TContactPages& pages) : pages_(pages) {}
    int Count() const override { return pages_.search_->Items().Count(); }
    std::string LoginAt(int row) const override { return S(pages_.search_->Items().Get(row)); }
    void DeleteAt(int row) override { pages_.search_->Items().Delete(row); }
    bool Holds(const std::string& login) const override { return pages_.search_->Items().IndexOf(Q(login)) >= 0; }
    void Add(TTalvaneUser& user) override
    {
        pages_.UpdateContactListItem(pages_.search_->Items().Add(Q(user.LoginName)), user, false);
    }
    void AddingStarted() override { pages_.search_->FlashCaptionOnOnline = false; }
    void Finished() override
    {
        pages_.RefreshGroupCounters();
        pages_.search_->FlashCaptionOnOnline = pages_.Settings.FlashCaptionOnOnline;
    }

private:
    TContactPages& pages_;
};

// Where a fill reading the friend list in place stands between two steps: the index it
// goes on from and the name it read last. A removal before that index moves the later
// entries down, so the name is looked up again when it is no longer where it was.
struct TContactPages::TListWalk {
    bool Backward = false;   // last to first: Next counts the entries still to read
    size_t Next = 0;
    bool Read = false;
    std::string LastRead;
};

// An organisation tree being filled.
struct TContactPages::TOrgBuild {
    uint64_t Generation = 0;
    bool ExpandToMe = false;
    std::vector<std::function<void()>> Then;
    std::vector<std::string> Branches;   // IDs still to add
    size_t NextBranch = 0;
    bool Arranged = false;
    // The people are read from the friend list itself, not from a copy of their names:
    // copying tens of thousands of them held the thread for tens of milliseconds.
    TListWalk People;
    bool Reserved = false;
    // The organisation reads its list last to first, then the entries added behind the one
    // that was last at the start (a person taken out and put back goes to the end).
    TListWalk Added;
    // The friends' tree instead: its branches are there, and each friend goes under the
    // custom group mapped to its login name, else under the friends.
    bool Friends = false;
    std::unordered_map<std::string, std::string> FriendGroups;
};

} // namespace talvane::shell
