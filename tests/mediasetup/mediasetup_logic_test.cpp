// The wizard's rules without its window: the page machine with fake device lists, the device
// file written and read back by the client's loader, the device lists, the command line and
// the one-copy rule.
#include <gtest/gtest.h>

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSettings.h"
#include "mediasetup/logic/MediaSetupDevices.h"
#include "mediasetup/logic/MediaSetupFile.h"
#include "mediasetup/logic/MediaSetupFlow.h"
#include "mediasetup/logic/MediaSetupStart.h"
#include "platform/IniFile.h"
#include "platform/XmlDocument.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/SocketTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace talvane::mediasetup;
namespace fs = std::filesystem;

namespace {

// Reads in binary, so comparisons see the exact bytes on disk. A file that cannot be opened gives
// an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces the whole content. The stream is a temporary, so the file is flushed and closed before
// the caller's next statement reads it.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Clicks: 'N' next, 'B' back.
struct FlowCase {
    const char* name;
    bool cameras, audio;
    // Read from left to right, starting on the first page of a fresh flow.
    const char* clicks;
    TPage page;
    std::vector<TNotice> notices;   // in the order they came
};

} // namespace

TEST(MediaSetupFlow, PagesFollowTheDevicesFound)
{
    using P = TPage;
    using N = TNotice;
    // Each row starts anew. In "back one page", NNN goes through SelCamera and SetCamera to
    // AudioSetAttension, and B returns to SetCamera. In the last row six N reach TestMic, and four
    // B pass TestSpeaker, SelAudioDevice and AudioSetAttension to end on SetCamera.
    const FlowCase cases[] = {
        { "all devices: the eight pages in order", true, true, "NNNNNNN", P::Competed, {} },
        { "last page: next stays", true, true, "NNNNNNNNN", P::Competed, {} },
        { "first page: back stays", true, true, "B", P::First, {} },
        { "back one page", true, true, "NNNB", P::SetCamera, {} },
        { "no camera: notice, then the sound advice", false, true, "N", P::AudioSetAttension, { N::NoVideoDevice } },
        { "no camera: back from the advice to the start", false, true, "NB", P::First, { N::NoVideoDevice } },
        { "no camera: on through the sound pages", false, true, "NNNNN", P::Competed, { N::NoVideoDevice } },
        { "no sound: notice, then the last page", true, false, "NNNN", P::Competed, { N::NoAudioDevice } },
        { "no sound: back skips the sound pages", true, false, "NNNNB", P::AudioSetAttension, { N::NoAudioDevice } },
        { "nothing at all", false, false, "NN", P::Competed, { N::NoVideoDevice, N::NoAudioDevice } },
        { "nothing: back twice to the start", false, false, "NNBB", P::First, { N::NoVideoDevice, N::NoAudioDevice } },
        { "sound pages back to the camera picture", true, true, "NNNNNNBBBB", P::SetCamera, {} },
    };
    for (const FlowCase& t : cases) {
        SCOPED_TRACE(t.name);
        // Counts how often the flow asks for cameras, because CamerasMissing may only be true once
        // it has asked.
        int cameraLooks = 0;
        TMediaSetupFlow flow([&] { ++cameraLooks; return t.cameras; }, [&] { return t.audio; });
        std::vector<TNotice> notices;
        for (const char* c = t.clicks; *c; ++c) {
            // A click yields at most one notice, and None stands for a quiet click. Leaving None
            // out keeps the expected lists down to what the user would see.
            TNotice n = *c == 'N' ? flow.Next() : flow.Back();
            if (n != N::None)
                notices.push_back(n);
        }
        // Names are compared instead of enum values so that a failure prints a readable page.
        EXPECT_EQ(PageName(flow.Page()), PageName(t.page));
        EXPECT_EQ(notices, t.notices);
        EXPECT_EQ(flow.CamerasMissing(), cameraLooks > 0 && !t.cameras);
    }
}

// The last page does not say everything is set up when a kind of device was not found.
TEST(MediaSetupFlow, TheLastPageTellsWhatWasNotFound)
{
    // Covers the four combinations of found and missing; two missing kinds have a closing of their
    // own, not one of the single ones.
    struct Case {
        bool cameras, audio;
        TClosing closing;
    } cases[] = { { true, true, TClosing::AllSet }, { false, true, TClosing::NoCamera }, { true, false, TClosing::NoAudio },
        { false, false, TClosing::NoDevice } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cameras) + std::to_string(c.audio));
        TMediaSetupFlow flow([&] { return c.cameras; }, [&] { return c.audio; });
        // Before the first click the flow knows of no missing device, so even the row without any
        // device starts as AllSet. The real answer appears only after the pages have been walked.
        EXPECT_EQ(flow.Closing(), TClosing::AllSet) << "nothing looked for yet";
        // The number of clicks differs with the devices, two with none and seven with all, so the
        // loop goes by the page. It ends only because Next always moves towards the last one.
        while (flow.Page() != TPage::Competed)
            flow.Next();
        EXPECT_EQ(flow.Closing(), c.closing);
    }
}

TEST(MediaSetupFlow, EachPageRunsOnlyItsOwnMedia)
{
    // The whole state is compared at once, so a flag that is on where it should be off fails too.
    // Preview, tone and microphone each run on exactly one page; back is off only on the first
    // page, and finish is on only on the last, where next stays on.
    struct Case {
        TPage page;
        TPageState state;
    };
    using P = TPage;
    // Page, back, next, finish, preview, tone, microphone.
    const Case cases[] = {
        { P::First, { P::First, false, true, false, false, false, false } },
        { P::SelCamera, { P::SelCamera, true, true, false, false, false, false } },
        { P::SetCamera, { P::SetCamera, true, true, false, true, false, false } },
        { P::AudioSetAttension, { P::AudioSetAttension, true, true, false, false, false, false } },
        { P::SelAudioDevice, { P::SelAudioDevice, true, true, false, false, false, false } },
        { P::TestSpeaker, { P::TestSpeaker, true, true, false, false, true, false } },
        { P::TestMic, { P::TestMic, true, true, false, false, false, true } },
        { P::Competed, { P::Competed, true, true, true, false, false, false } },
    };
    TMediaSetupFlow flow([] { return true; }, [] { return true; });
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(PageName(t.page)));
        // Stops at the first wrong page, as every later row would otherwise be compared with the
        // wrong state.
        ASSERT_EQ(flow.Page(), t.page);
        EXPECT_EQ(flow.State(), t.state);
        flow.Next();
    }
}

// The three lists have different names, and the microphones a different length, so a list taken
// from the wrong kind cannot pass.
TEST(MediaSetupDevices, EachKindFromItsOwnList)
{
    TDeviceSource source;
    source.Cameras = [] { return std::vector<std::string> { "cam" }; };
    source.Microphones = [] { return std::vector<std::string> { "rec 1", "rec 2" }; };
    source.Speakers = [] { return std::vector<std::string> { "play 1" }; };
    EXPECT_EQ(CameraNames(source), std::vector<std::string> { "cam" });
    EXPECT_EQ(MicrophoneNames(source), (std::vector<std::string> { "rec 1", "rec 2" }));
    EXPECT_EQ(SpeakerNames(source), std::vector<std::string> { "play 1" });

    // The synthetic switch wins although all three lists are still set, and each kind then shows
    // one fixed name.
    source.Synthetic = true;
    EXPECT_EQ(CameraNames(source), std::vector<std::string> { kSyntheticCamera });
    EXPECT_EQ(MicrophoneNames(source), std::vector<std::string> { kSyntheticMicrophone });
    EXPECT_EQ(SpeakerNames(source), std::vector<std::string> { kSyntheticSpeaker });

    // Nothing is set here. Calling an empty std::function throws, so the lookups have to check
    // first and return an empty list.
    TDeviceSource none;
    EXPECT_TRUE(CameraNames(none).empty());
    EXPECT_TRUE(MicrophoneNames(none).empty());
    EXPECT_TRUE(SpeakerNames(none).empty());
}

class MediaSetupFile : public ::testing::Test {
protected:
    void SetUp() override { dir_ = folder_.Path(); }

    // The numbers as the client reads them, with these device lists.
    std::vector<int> ClientReads(std::vector<std::string> cameras, std::vector<std::string> mics,
        std::vector<std::string> speakers)
    {
        talvane::TTalvaneClientOptions o;
        // Keeps device detection out of the client's start, so the numbers come from the explicit
        // load below.
        o.DetectDevicesOnCreate = false;
        talvane::TClientMediaParts parts;
        // Copies the lists into the function, so it does not depend on the parameters. Any kind
        // that is neither camera nor microphone gets the speakers.
        parts.DeviceNames = [=](talvane::TMediaDeviceKind kind) {
            return kind == talvane::TMediaDeviceKind::Camera ? cameras
                : kind == talvane::TMediaDeviceKind::Microphone ? mics : speakers;
        };
        o.Media = parts;
        // No path is handed over: the client finds the file by itself, so the tests must save into
        // the folder where it looks.
        talvane::TTalvaneClient client(o);
        client.Settings().LoadDeviceSettings();
        // The order is camera, microphone, speaker, the same as in the expected lists.
        return { client.Settings().VideoDeviceIndex, client.Settings().MicDeviceIndex, client.Settings().SpeakerDeviceIndex };
    }

    testsupport::TProgramFolder folder_ { "mediasetup" };
    std::string dir_;
};

TEST_F(MediaSetupFile, TheClientReadsWhatTheWizardSaved)
{
    const std::string path = dir_ + kMediaSetupsFile;
    struct Case {
        const char* name;
        const char* before;   // nullptr: no file
        TMediaSetupChoice choice;
        std::vector<int> read;
    };
    // All rows are read with two cameras, three microphones and one speaker. The last row saves -1
    // three times, yet the client reads 0, 0, 0, as it falls back to the first device of each
    // kind.
    const Case cases[] = {
        { "the shipped file", "<?xml version=\"1.0\" encoding=\"gb2312\"?><mediasetups><VideoDevice DeviceID=\"0\"/>"
          "<MicDevice DeviceID=\"0\"/><SpeakerDevice DeviceID=\"0\"/></mediasetups>",
          { { 1, "cam B" }, { 2, "mic C" }, { 0, "spk A" } }, { 1, 2, 0 } },
        { "no file: made anew", nullptr, { { 0, "cam A" }, { 1, "mic B" }, { 0, "spk A" } }, { 0, 1, 0 } },
        { "a missing element is added", "<mediasetups><MicDevice DeviceID=\"0\"/></mediasetups>",
          { { 1, "cam B" }, { 0, "mic A" }, { 0, "spk A" } }, { 1, 0, 0 } },
        { "nothing chosen: -1, read as the first", nullptr, { { -1, "" }, { -1, "" }, { -1, "" } }, { 0, 0, 0 } },
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Clears the file of the row before; without this the rows that start with no file would
        // find one. Removing a missing file is no error.
        fs::remove(path);
        if (t.before)
            WriteFile(path, t.before);
        SaveDeviceSettings(path, t.choice);
        EXPECT_EQ(ClientReads({ "cam A", "cam B" }, { "mic A", "mic B", "mic C" }, { "spk A" }), t.read);
    }
    // The names follow the devices when their numbers shift.
    SaveDeviceSettings(path, { { 1, "cam B" }, { 2, "mic C" }, { 0, "spk A" } });
    EXPECT_EQ(ClientReads({ "cam B" }, { "mic C", "mic A", "mic B" }, { "spk Z", "spk A" }), (std::vector<int> { 0, 0, 1 }));
}

TEST_F(MediaSetupFile, OnlyTheChoiceChanges)
{
    const std::string path = dir_ + kMediaSetupsFile;
    // The file carries things the wizard does not own: a root attribute, a comment, a foreign
    // element, an extra attribute and a child element. Saving has to edit in place, not write a
    // fresh file, or these would be lost.
    WriteFile(path, "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<mediasetups Version=\"2\">\n"
                    "  <!-- kept -->\n  <Other Value=\"x\"/>\n"
                    "  <VideoDevice DeviceID=\"0\" Extra=\"y\" DeviceName=\"old\"/>\n"
                    "  <MicDevice DeviceID=\"0\"/>\n  <SpeakerDevice DeviceID=\"0\"><Child/></SpeakerDevice>\n"
                    "</mediasetups>\n");
    // The camera goes to -1 beside an old name, and the microphone's name is not ASCII, so it has
    // to pass through the file's gb2312 encoding and come back unchanged.
    SaveDeviceSettings(path, { { -1, "" }, { 1, "麦克风 二" }, { 0, "spk" } });
    platform::XmlDocument doc;
    doc.LoadFromFile(path);
    platform::XmlElement root = doc.Root();
    EXPECT_EQ(root.Name(), "mediasetups");
    EXPECT_EQ(root.AttributeOr("Version", ""), "2");
    EXPECT_EQ(root.Child("Other").AttributeOr("Value", ""), "x");
    platform::XmlElement video = root.Child("VideoDevice");
    EXPECT_EQ(video.AttributeOr("DeviceID", ""), "-1");
    EXPECT_EQ(video.AttributeOr("Extra", ""), "y");
    // A name left over from the earlier device would contradict the -1, and the client goes by
    // names.
    EXPECT_FALSE(video.Attribute("DeviceName")) << "no name beside -1";
    EXPECT_EQ(root.Child("MicDevice").AttributeOr("DeviceName", ""), "麦克风 二");
    EXPECT_TRUE(root.Child("SpeakerDevice").Child("Child"));
    EXPECT_EQ(doc.Encoding(), "gb2312");
    // Looks at the raw bytes, since the comment is plain ASCII and reads the same in gb2312.
    EXPECT_NE(ReadFile(path).find("<!-- kept -->"), std::string::npos);
}

TEST_F(MediaSetupFile, AFileThatIsNoXmlIsLeftAsItIs)
{
    const std::string path = dir_ + kMediaSetupsFile;
    WriteFile(path, "<mediasetups><VideoDevice");
    // The parse error has to come before anything is written, and the unchanged bytes below show
    // that it does.
    EXPECT_THROW(SaveDeviceSettings(path, {}), platform::XmlError);
    EXPECT_EQ(ReadFile(path), "<mediasetups><VideoDevice");
}

TEST(MediaSetupStart, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string language, home;
        bool help, error;
    };
    // Quotes around a path are stripped, and --home takes the next word whatever it looks like, so
    // "--home --help" names a folder and shows no help. A second plain word is an error.
    const Case cases[] = {
        { { "mediasetup" }, "", "", false, false },
        { { "mediasetup", "/p/Languages/CHT.ini" }, "/p/Languages/CHT.ini", "", false, false },
        { { "mediasetup", "\"/p q/Languages/CHT.ini\"" }, "/p q/Languages/CHT.ini", "", false, false },
        { { "mediasetup", "/l.ini", "--home", "/h" }, "/l.ini", "/h", false, false },
        { { "mediasetup", "--home" }, "", "", false, true },
        { { "mediasetup", "--other" }, "", "", false, true },
        { { "mediasetup", "a.ini", "b.ini" }, "a.ini", "", false, true },
        { { "mediasetup", "--help" }, "", "", true, false },
        { { "mediasetup", "-h" }, "", "", true, false },
        { { "mediasetup", "/l.ini", "--help" }, "/l.ini", "", true, false },
        { { "mediasetup", "--home", "--help" }, "", "--help", false, false },   // a folder's name
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.args.back());
        TWizardArguments a = ParseWizardArguments(t.args);
        EXPECT_EQ(a.Error.empty(), !t.error) << a.Error;
        // After an error only the error text counts, so the paths in those rows are not compared.
        if (!t.error) {
            EXPECT_EQ(a.LanguageFile, t.language);
            EXPECT_EQ(a.Home, t.home);
            EXPECT_EQ(a.Help, t.help);
        }
    }
    // Each option the parser accepts has to be named in the usage text too.
    const std::string usage = WizardUsage();
    for (const char* option : { "LANGUAGE-FILE", "--home DIR", "--help", "-h" })
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(MediaSetupStart, FoldersDefaultToTheProgramFolderBesideTheWizard)
{
    struct Case {
        TWizardArguments arguments;
        std::string executable, home, language;
    };
    // Home always ends in one slash, whether "/srv/copy" or "/srv/copy/" was given. The default
    // language file follows that home and not the executable's folder, while a language file that
    // was named is used as it stands, whatever the home.
    const Case cases[] = {
        // Started on its own: the texts of the folder it lies in.
        { {}, "/opt/ostrelo/", "/opt/ostrelo/", "/opt/ostrelo/Languages/CHT.ini" },
        { { .Home = "/srv/copy" }, "/opt/ostrelo/", "/srv/copy/", "/srv/copy/Languages/CHT.ini" },
        { { .Home = "/srv/copy/" }, "/opt/ostrelo/", "/srv/copy/", "/srv/copy/Languages/CHT.ini" },
        { { .LanguageFile = "/l/EN.ini" }, "/opt/ostrelo/", "/opt/ostrelo/", "/l/EN.ini" },
        { { .LanguageFile = "/l/EN.ini", .Home = "/h" }, "/opt/ostrelo/", "/h/", "/l/EN.ini" },
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.home + " " + t.language);
        const TWizardFolders f = WizardFolders(t.arguments, t.executable);
        EXPECT_EQ(f.Home, t.home);
        EXPECT_EQ(f.LanguageFile, t.language);
    }
}

TEST(MediaSetupStart, OneWizardAtATime)
{
    // A private runtime folder keeps the test apart from a wizard that the same user may have
    // running.
    sockettest::TempDir run;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    // The XDG rules ask for a runtime folder that only its owner can enter.
    fs::permissions(run.Path(), fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", run.Path().c_str(), 1);
    {
        bool first = false;
        std::string error;
        auto one = AcquireWizardInstance(&first, &error);
        ASSERT_TRUE(one) << error;
        EXPECT_TRUE(first);
        // Starts as the opposite of the expected value, so a call that leaves the flag alone fails
        // the test.
        bool second = true;
        EXPECT_FALSE(AcquireWizardInstance(&second, &error));
        EXPECT_FALSE(second) << "a second wizard ends";
        // Releases the lock while the process lives on, so it is bound to the returned object and
        // not to the end of the program.
        one.reset();
        auto again = AcquireWizardInstance(&first, &error);
        EXPECT_TRUE(again && first) << "the lock goes with the wizard";
    }
    // A variable that was not set is removed again, not set to empty, as later tests could tell
    // the two apart.
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(MediaSetupTexts, TheLanguageFileHoldsTheWizardsTexts)
{
    platform::IniFile file;
    // Reads the file from the source tree. Without it every check below would fail, so the test
    // stops here.
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    struct Case {
        const char* key;
        const char* text;
    };
    // Some texts appear under two keys, such as NextStr and BTNext.Caption. The form changes these
    // captions while it runs, so both have to agree or a button would come back with another text.
    const Case cases[] = {
        { "ApplicationTitle", "音频视频调节向导" },
        { "Caption", "音频视频调节向导" },
        { "HintStr", "提示" },
        { "NoVideoDevice", "没有在您的机器上检测到任何视频捕获设备！" },
        { "NoAudioDevice", "没有在您的机器上检测到任何声音设备！" },
        { "NextStr", "下一步(&N)" },
        { "OKStr", "完成" },
        { "StopStr", "停止(&S)" },
        { "TestSpeaker", "单击测试扬声器(&T)" },
        { "BTPrev.Caption", "上一步(&B)" },
        { "BTNext.Caption", "下一步(&N)" },
        { "BTCancel.Caption", "取消" },
        { "BTTestSpeaker.Caption", "单击测试扬声器(&T)" },
        { "GroupBox1.Caption", "扬声器音量(&V)" },
        { "GroupBox2.Caption", "麦克风量(&M)" },
    };
    for (const Case& t : cases)
        EXPECT_EQ(file.ReadString("TmediasetupForm", t.key), t.text) << t.key;
    // The labels are only checked for being filled, so their wording can change without touching
    // this test.
    for (int i = 1; i <= 22; ++i) {
        const std::string key = "Label" + std::to_string(i) + ".Caption";
        EXPECT_FALSE(file.ReadString("TmediasetupForm", key).empty()) << key;
    }
    EXPECT_FALSE(file.ReadString("TmediasetupForm", "SaveFailed").empty());
}
