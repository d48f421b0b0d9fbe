/*
 * Reads and writes the download manager's XML files and holds the quoting used for the folder
 * history. LoadCategories comes first, because LoadMissions needs its tree to turn stored category
 * numbers into pointers, and that tree must then outlive the missions. Both trees and lists are
 * built by the small node helpers, which replace missing or unreadable numbers with fallbacks
 * instead of failing. Errors from the XML layer pass through to the caller, except in
 * LoadDirHistory, which logs them and returns an empty list. The object itself keeps just the
 * folder, so each call works from the disk.
 */
#include "ui/windows/download/logic/DownloaderFiles.h"

#include "platform/Log.h"
#include "platform/XmlDocument.h"

#include <filesystem>
#include <set>

namespace talvane::windows {

namespace {

const char* const kDefaultMissions =
    "<?xml version=\"1.0\"?><Missions>   <DownloadingMissions>   </DownloadingMissions>   <DownloadedMissions>   "
    "</DownloadedMissions>   <DeletedMissions>   </DeletedMissions></Missions>";
const char* const kDefaultDirHistory = "<?xml version=\"1.0\"?><DirNode></DirNode>";
// The order fixes the ids: DefaultCategories numbers the names from 1, so 音乐 gets 3. With another
// order, missions saved under the old numbers would land in the wrong category once the tree is
// recreated from the defaults.
const char* const kDefaultNames[] = { "软件", "电影", "音乐", "视频", "游戏" };

// A failure is logged and otherwise ignored, so one folder that cannot be made does not stop
// LoadCategories from making the rest. A folder that already exists is no error.
void MakeDownloadFolder(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        platform::Log(platform::LogLevel::Warning, "download", "cannot create " + path + ": " + ec.message());
}

// A new file is written to disk at once, so the caller gets the same document on the first run as
// on later ones. An existing file is never replaced by the initial text here, even when it cannot
// be parsed: the load error goes to the caller.
platform::XmlDocument LoadOrCreateDownloadFile(const std::string& path, const char* initial)
{
    platform::XmlDocument doc;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        doc.LoadFromFile(path);
        return doc;
    }
    doc.LoadFromString(initial);
    doc.SaveToFile(path);
    return doc;
}

// The fallback covers both an absent attribute and one that is not a number, so a damaged value
// costs one field and not the whole mission or category.
int64_t MissionIntAttribute(const platform::XmlElement& e, const char* name, int64_t fallback)
{
    const auto v = e.Attribute(name);
    if (!v)
        return fallback;
    return platform::ParseSettingsInt(*v).value_or(fallback);
}

// Walks depth first and adds each category to the tree before its children are read. The set holds
// the ids used so far across the whole tree, not per level, because missions refer to a category
// by id alone.
void ReadCategoryChildren(const platform::XmlElement& element, TTalvaneDownloaderCategory& parent,
    TTalvaneDownloaderCategory& root, std::set<int32_t>& seen)
{
    for (const platform::XmlElement& child : element.Children()) {
        if (child.Name() != "Category")
            continue;
        int32_t id = int32_t(MissionIntAttribute(child, "ID", -1));
        // The insert both tests and records the id. The first holder keeps it, and a later one is
        // renumbered: a second 12 becomes 13 if that is free, and a second 3 becomes 6 or higher.
        // A missing or negative id starts the search at 6.
        if (id < 0 || !seen.insert(id).second) {
            const int32_t fresh = NewCategoryID(root, uint64_t(id < 0 ? 6 : id));
            platform::Log(platform::LogLevel::Info, "download",
                "category id " + std::to_string(id) + " taken twice; the later one becomes " + std::to_string(fresh));
            id = fresh;
            // The fresh id must be recorded too, since a category further down the file may carry
            // that very number and then has to be renumbered in its turn.
            seen.insert(id);
        }
        TTalvaneDownloaderCategory* c = parent.AddChild(id, child.AttributeOr("Name", ""), child.AttributeOr("Path", ""));
        ReadCategoryChildren(child, *c, root, seen);
    }
}

// The nesting of the elements is the only record of who is whose parent. ReadCategoryChildren
// rebuilds the Parent links from it, and the order of siblings is kept.
void WriteCategoryChildren(platform::XmlElement element, const TTalvaneDownloaderCategory& parent)
{
    for (const auto& c : parent.Children) {
        platform::XmlElement e = element.AddChild("Category");
        e.SetAttribute("Name", c->Name);
        e.SetAttribute("Path", c->Path);
        e.SetAttribute("ID", std::to_string(c->ID));
        WriteCategoryChildren(e, *c);
    }
}

// Builds one mission from its node. An absent size becomes -1, which FormatByteSize shows as
// unknown, while absent counters start at 0.
std::unique_ptr<TTalvaneDownloaderMission> ReadMissionNode(const platform::XmlElement& e, TTalvaneDownloaderCategory& root)
{
    auto m = std::make_unique<TTalvaneDownloaderMission>();
    m->FMissionType = uint8_t(MissionIntAttribute(e, "FMissionType", mtStopped));
    m->FURL = e.AttributeOr("FURL", "");
    const int32_t categoryID = int32_t(MissionIntAttribute(e, "FCategory", -1));
    // The mission points into the category tree and does not own the category. When no category
    // has the number, the number itself is kept in StoredCategoryID, so the reference is not lost
    // on loading.
    m->FCategory = root.Find(categoryID);
    if (!m->FCategory)
        m->StoredCategoryID = categoryID;
    m->FLocalDir = e.AttributeOr("FLocalDir", "");
    m->FLocalFileName = e.AttributeOr("FLocalFileName", "");
    m->FFileSize = MissionIntAttribute(e, "FFileSize", -1);
    m->FReceivedSize = MissionIntAttribute(e, "FReceivedSize", 0);
    m->FAddDate = DateTimeFromText(e.AttributeOr("FAddDate", ""));
    m->FLastReceivedSize = MissionIntAttribute(e, "FLastReceivedSize", 0);
    m->FLastStartTicket = MissionIntAttribute(e, "FLastStartTicket", 0);
    m->FStartTicket = MissionIntAttribute(e, "FStartTicket", 0);
    m->FUsedTicket = MissionIntAttribute(e, "FUsedTicket", 0);
    m->FStatusText = m->FURL + "\r\n";
    m->FFromURL = e.AttributeOr("FFromURL", "");
    return m;
}

// The attribute names must match those in ReadMissionNode exactly, because a name that differs
// reads back as its fallback without an error.
void WriteMissionNode(platform::XmlElement parent, const TTalvaneDownloaderMission& m)
{
    platform::XmlElement e = parent.AddChild("Mission");
    e.SetAttribute("FMissionType", std::to_string(m.FMissionType));
    e.SetAttribute("FURL", m.FURL);
    e.SetAttribute("FCategory", std::to_string(m.CategoryID()));
    e.SetAttribute("FLocalDir", m.FLocalDir);
    e.SetAttribute("FLocalFileName", m.FLocalFileName);
    e.SetAttribute("FFileSize", std::to_string(m.FFileSize));
    e.SetAttribute("FReceivedSize", std::to_string(m.FReceivedSize));
    e.SetAttribute("FAddDate", DateTimeText(m.FAddDate));
    e.SetAttribute("FLastReceivedSize", std::to_string(m.FLastReceivedSize));
    e.SetAttribute("FLastStartTicket", std::to_string(m.FLastStartTicket));
    e.SetAttribute("FStartTicket", std::to_string(m.FStartTicket));
    e.SetAttribute("FUsedTicket", std::to_string(m.FUsedTicket));
    e.SetAttribute("FStatusText", m.FStatusText);
    e.SetAttribute("FFromURL", m.FFromURL);
}

} // namespace

TDownloaderFiles::TDownloaderFiles(std::string folder) : folder_(std::move(folder))
{
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
}

// Only builds the tree in memory. LoadCategories makes the folders and saves the file. The root
// has id 0 and the names follow from 1, a range NewCategoryID does not hand out.
std::unique_ptr<TTalvaneDownloaderCategory> TDownloaderFiles::DefaultCategories() const
{
    auto root = std::make_unique<TTalvaneDownloaderCategory>();
    root->ID = 0;
    root->Name = kRootName;
    root->Path = folder_ + "TCDownload";
    int32_t id = 1;
    for (const char* name : kDefaultNames)
        root->AddChild(id++, name, folder_ + "TCDownload/" + name);
    return root;
}

std::unique_ptr<TTalvaneDownloaderCategory> TDownloaderFiles::LoadCategories() const
{
    const std::string path = PathOf(kCategoriesFile);
    std::error_code ec;
    // Folders are made only on this path. For an existing file the stored paths are taken as they
    // are, and nothing is created on disk.
    if (!std::filesystem::exists(path, ec)) {
        auto root = DefaultCategories();
        for (const auto& [c, depth] : root->Flatten())
            MakeDownloadFolder(c->Path);
        SaveCategories(*root);
        return root;
    }
    platform::XmlDocument doc;
    doc.LoadFromFile(path);
    platform::XmlElement top = doc.Root();
    auto root = std::make_unique<TTalvaneDownloaderCategory>();
    root->Name = top.AttributeOr("Name", kRootName);
    root->Path = top.AttributeOr("Path", folder_ + "TCDownload");
    root->ID = int32_t(MissionIntAttribute(top, "ID", 0));
    // The root's id counts as used from the start, so a child that repeats it is renumbered and
    // Find with that id still leads to the root.
    std::set<int32_t> seen { root->ID };
    ReadCategoryChildren(top, *root, *root, seen);
    return root;
}

void TDownloaderFiles::SaveCategories(const TTalvaneDownloaderCategory& root) const
{
    platform::XmlDocument doc;
    doc.New("CategoryNode");
    platform::XmlElement top = doc.Root();
    top.SetAttribute("Name", root.Name);
    top.SetAttribute("Path", root.Path);
    top.SetAttribute("ID", std::to_string(root.ID));
    WriteCategoryChildren(top, root);
    doc.SaveToFile(PathOf(kCategoriesFile));
}

// The list a mission joins depends on its container alone, not on its stored type. A missing
// container leaves its list empty, and elements other than Mission are passed over.
TDownloaderLists TDownloaderFiles::LoadMissions(TTalvaneDownloaderCategory& root) const
{
    platform::XmlDocument doc = LoadOrCreateDownloadFile(PathOf(kMissionsFile), kDefaultMissions);
    TDownloaderLists lists;
    const platform::XmlElement top = doc.Root();
    const std::pair<const char*, TMissionList*> containers[] = {
        { "DeletedMissions", &lists.Deleted },
        { "DownloadedMissions", &lists.Finished },
        { "DownloadingMissions", &lists.Downloading },
    };
    for (const auto& [name, list] : containers) {
        const platform::XmlElement container = top.Child(name);
        if (!container)
            continue;
        for (const platform::XmlElement& e : container.Children()) {
            if (e.Name() != "Mission")
                continue;
            auto m = ReadMissionNode(e, root);
            // No transfer is running after a load. Left as downloading, the mission would get a
            // speed from MissionSpeed based on a tick saved in an earlier run.
            if (list == &lists.Downloading)
                m->FMissionType = mtStopped;
            list->push_back(std::move(m));
        }
    }
    return lists;
}

// Starts from the document on disk and replaces only the contents of the three containers, so
// other elements under the root survive. The price is that a file that cannot be parsed makes the
// save fail as well.
void TDownloaderFiles::SaveMissions(const TDownloaderLists& lists) const
{
    platform::XmlDocument doc = LoadOrCreateDownloadFile(PathOf(kMissionsFile), kDefaultMissions);
    platform::XmlElement top = doc.Root();
    const std::pair<const char*, const TMissionList*> containers[] = {
        { "DownloadingMissions", &lists.Downloading },
        { "DownloadedMissions", &lists.Finished },
        { "DeletedMissions", &lists.Deleted },
    };
    for (const auto& [name, list] : containers) {
        platform::XmlElement container = top.EnsureChild(name);
        // The old nodes must go first, or each save would append the whole list again.
        container.RemoveChildren();
        for (const auto& m : *list)
            WriteMissionNode(container, *m);
    }
    doc.SaveToFile(PathOf(kMissionsFile));
}

// The history is a convenience, so an unreadable file gives an empty list and a log line. The next
// SaveDirHistory then replaces the file, as it builds a new document.
std::vector<std::string> TDownloaderFiles::LoadDirHistory() const
{
    try {
        platform::XmlDocument doc = LoadOrCreateDownloadFile(PathOf(kDirHistoryFile), kDefaultDirHistory);
        return ParseDelimitedText(doc.Root().Text());
    } catch (const platform::XmlError& e) {
        platform::Log(platform::LogLevel::Warning, "download", std::string("folder history unreadable: ") + e.what());
        return {};
    }
}

void TDownloaderFiles::SaveDirHistory(const std::vector<std::string>& folders) const
{
    platform::XmlDocument doc;
    doc.New("DirNode");
    doc.Root().SetText(DelimitedText(folders));
    doc.SaveToFile(PathOf(kDirHistoryFile));
}

// For example, the folders /a b and /c become "/a b",/c with the quotes around the first only.
std::string DelimitedText(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        const std::string& item = items[i];
        bool quote = false;
        // The cast matters where char is signed: the bytes of a Chinese folder name would be
        // negative, pass the comparison and be taken for control characters.
        for (char ch : item)
            if (static_cast<unsigned char>(ch) <= 0x20 || ch == ',' || ch == '"')
                quote = true;
        if (!quote) {
            out += item;
            continue;
        }
        out += '"';
        for (char ch : item) {
            if (ch == '"')
                out += '"';
            out += ch;
        }
        out += '"';
    }
    return out;
}

// Each round reads one item, then skips blanks and at most one comma. So a,,b gives three items
// with an empty one in the middle, while a comma at the very end adds nothing. Empty or blank text
// gives an empty list.
std::vector<std::string> ParseDelimitedText(std::string_view text)
{
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = text.size();
    auto isBlank = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
    while (i < n) {
        while (i < n && isBlank(text[i]))
            ++i;
        if (i >= n)
            break;
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    // Two quotes in a row inside a quoted item stand for one, and a single quote
                    // ends the item. If the closing quote is missing, the item runs to the end of
                    // the text.
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            // Text that directly follows a closing quote still belongs to the item, so "a"b reads
            // as ab.
            while (i < n && text[i] != ',' && !isBlank(text[i]))
                item += text[i++];
        } else {
            while (i < n && text[i] != ',' && !isBlank(text[i]))
                item += text[i++];
        }
        out.push_back(std::move(item));
        while (i < n && isBlank(text[i]))
            ++i;
        if (i < n && text[i] == ',')
            ++i;
    }
    return out;
}

} // namespace talvane::windows
