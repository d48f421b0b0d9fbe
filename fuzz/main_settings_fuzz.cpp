// The main window's settings readers over arbitrary file contents. Each reader must load
// something (never crash, never throw past its contract), and what the writer then saves
// must read back to the same values. The first byte picks the file, the rest is its content.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/BackgroundWrites.h"
#include "store/settings/MainSettings.h"
#include "core/chat/TalvaneFontText.h"

using namespace talvane;
using namespace talvane::settings;

namespace {

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const TSettingsFolders& Folders()
{
    static TSettingsFolders folders = [] {
        static char tmpl[] = "/tmp/talvane-settings-fuzz-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
        });
        TSettingsFolders f;
        f.ProgramFolder = dir + "/";
        f.UserFolder = dir + "/Users/fuzz/";
        std::filesystem::create_directories(f.UserFolder);
        return f;
    }();
    return folders;
}

void Check(bool same)
{
    if (!same) __builtin_trap();
}

// Reads, writes back what was read, reads again: the same values.
template <class T>
void RoundTrip(T (*load)(const TSettingsFolders&, TLoadReport&), void (*save)(const TSettingsFolders&, const T&))
{
    TLoadReport report;
    T first = load(Folders(), report);
    save(Folders(), first);
    Check(load(Folders(), report) == first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const TSettingsFolders& f = Folders();
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int which = data[0] % 14;
    // The last run's saves are queued for the writer thread: they land first, or they would
    // land on this run's files, which are written here directly.
    platform::FlushWrites();
    // Each run starts from no user files, so the copy rule runs too.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(f.UserFolder, ec)) std::filesystem::remove_all(e.path(), ec);
    TLoadReport report;
    switch (which) {
    case 0: {
        Write(f.ProgramFile(kDefaultConfigFile), content);
        TDefaultConfig first = LoadDefaultConfig(f, "fuzz-machine", report);
        SaveDefaultConfig(f, first, "fuzz-machine");
        Check(LoadDefaultConfig(f, "fuzz-machine", report) == first);
        TDefaultConfig clamped = first;
        ClampGeometry(clamped, TWorkArea{1920, 1040}, TFrameHalves{4, 15});
        break;
    }
    case 1:
        Write(f.ProgramFile(kAutoUpdateConfigFile), content);
        RoundTrip(LoadAutoUpdateConfig, SaveAutoUpdateConfig);
        break;
    case 2: {
        Write(f.ProgramFile(kSearchEngineFile), content);
        TSearchEngines engines = LoadSearchEngines(f, report);
        try {
            SaveSearchEngines(f, engines);
            Check(LoadSearchEngines(f, report) == engines);
        } catch (const SettingsError&) {
        }
        break;
    }
    case 3:
        Write(f.UserFile(kStyleConfigFile), content);
        RoundTrip(LoadStyleConfig, SaveStyleConfig);
        break;
    case 4: {
        Write(f.UserFile(kGroupConfigFile), content);
        TGroupConfig groups = LoadGroupConfig(f, report);
        SaveGroups(f, groups.Groups, TGroupMemberFilter{nullptr, "", 1});
        SaveShowGroup(f, groups.ShowGroup);
        Check(LoadGroupConfig(f, report) == groups);
        break;
    }
    case 5:
        Write(f.UserFile(kSafeConfigFile), content);
        RoundTrip(LoadSafeConfig, SaveSafeConfig);
        break;
    case 6:
        Write(f.UserFile(kReceiveFileConfigFile), content);
        RoundTrip(LoadReceiveFileConfig, SaveReceiveFileConfig);
        break;
    case 7:
        Write(f.UserFile(kHintAndSoundConfigFile), content);
        RoundTrip(LoadHintAndSoundConfig, SaveHintAndSoundConfig);
        break;
    case 8:
        Write(f.UserFile(kHotKeyConfigFile), content);
        RoundTrip(LoadHotKeyConfig, SaveHotKeyConfig);
        break;
    case 9:
    case 10: {
        Write(which == 9 ? f.UserFile(kInputConfigFile) : f.ProgramFile(kInputConfigFile), content);
        TInputConfig input = LoadInputConfig(f, TFontData{}, TFaceGroupNames{}, report);
        SaveCustomFaces(f, input);
        SaveInputFont(f, input.InputFont);
        TInputConfig again = LoadInputConfig(f, TFontData{}, TFaceGroupNames{}, report);
        Check(again.InputFont == input.InputFont && again.Faces.Count() <= input.Faces.Count());
        std::filesystem::remove(f.ProgramFile(kInputConfigFile), ec);
        break;
    }
    case 11:
        Write(f.UserFile(kOfflineAutoResponseConfigFile), content);
        RoundTrip(LoadOfflineAutoResponseConfig, SaveOfflineAutoResponseConfig);
        break;
    case 12: {
        Write(f.UserFile(kSystemMessagesCounterFile), content);
        TSystemMessagesCounter counter(f, [] { return TCalendarDate{2009, 3, 11}; });
        int before = counter.GetSystemMessageCounter(1);
        counter.IncSystemMessageCounter(1);
        Check(counter.GetSystemMessageCounter(1) == (before == INT32_MAX ? before : before + 1));
        break;
    }
    case 13: {
        Write(f.UserFile(kWebPanelsFile), content);
        TWebPanelList panels;
        LoadWebPanels(f, "fuzz", panels, report);
        Check(SaveWebPanels(f, "fuzz", panels));
        TWebPanelList again;
        LoadWebPanels(f, "fuzz", again, report);
        Check(again.Count() == panels.Count());
        for (size_t i = 0; i < panels.Count(); ++i) Check(*again.At(i) == *panels.At(i));
        break;
    }
    }
    // The font text of the input file and of chat messages.
    TFontData font;
    if (StringToFont(content, font, true)) {
        TFontData again;
        Check(StringToFont(FontToString(font, true), again, true) && again == font);
    }
    // This run's saves land before it ends: the writer frees their bytes within the run, so
    // libFuzzer sees no more allocations than frees and skips its leak scan of the heap.
    platform::FlushWrites();
    return 0;
}
