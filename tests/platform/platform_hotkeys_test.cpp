// Global hot keys over X11 key grabs, against a private X server: presses typed through
// XTest reach the main thread with every lock-key state, and a combination another client
// holds is refused without leaving half a registration behind.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>
#include <vector>

#include "platform/HotKeys.h"
#include "platform/MainThread.h"
#include "platform/X11Errors.h"
#include "tests/support/XvfbServer.h"

using platform::CreateX11HotKeys;
using platform::hkAlt;
using platform::hkControl;
using platform::IHotKeys;
using testsupport::XvfbServer;

// Uses no fixture, so it also runs where Xvfb is missing. Nothing is expected to serve display
// 4985, and the factory must answer with null and a readable reason.
TEST(HotKeysNoDisplay, GivesAReasonNotACrash)
{
    std::string error;
    EXPECT_EQ(CreateX11HotKeys(":4985", &error), nullptr);
    EXPECT_NE(error.find("no X display"), std::string::npos) << error;
}

// Each test gets its own X server with two sides on it: typist_ is a plain client that fakes the
// key presses, and keys_ is the object under test. Ids it reports are collected in heard_ when the
// test pumps the main thread's messages through Heard.
class HotKeysX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp at once and the test body does not run, but TearDown still
        // does, with typist_ and keys_ null.
        if (!XvfbServer::Available())
            GTEST_SKIP() << "Xvfb is not installed";
        platform::SetMainThread();
        std::string error;
        server_ = XvfbServer::Start("640x480x24", {}, &error);
        ASSERT_TRUE(server_) << error;
        typist_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(typist_);
        keys_ = Make();
    }

    void TearDown() override
    {
        // Goes first, while the server still runs. The callback writes to heard_, which is
        // declared after keys_ and so would be destroyed before it if the members were left to
        // clean up.
        keys_.reset();
        if (typist_)
            XCloseDisplay(typist_);
        platform::ProcessMessages();   // nothing queued may outlive the object it names
    }

    std::unique_ptr<IHotKeys> Make()
    {
        std::string error;
        auto keys = CreateX11HotKeys(server_->Display(), &error);
        // Not an ASSERT, since those return without a value and this method has one to return.
        EXPECT_TRUE(keys) << error;
        // Every object made here reports into the same heard_, so tests with two owners give them
        // different ids to tell them apart.
        if (keys)
            keys->OnHotKey = [this](int id) { heard_.push_back(id); };
        return keys;
    }

    void Tap(KeySym sym)
    {
        // Finds the key that carries the symbol. No Shift is added, so XK_z and a registered 'Z'
        // mean the same key.
        KeyCode code = XKeysymToKeycode(typist_, sym);
        XTestFakeKeyEvent(typist_, code, True, CurrentTime);
        XTestFakeKeyEvent(typist_, code, False, CurrentTime);
        // Returns only when the server has handled the faked events, so a following LockState sees
        // their effect.
        XSync(typist_, False);
    }

    // Types the key with the modifier keys held.
    void Chord(std::vector<KeySym> held, KeySym key)
    {
        // The modifiers go down first because a grab is matched against the modifier state at the
        // moment the key is pressed.
        for (KeySym s : held)
            XTestFakeKeyEvent(typist_, XKeysymToKeycode(typist_, s), True, CurrentTime);
        Tap(key);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            XTestFakeKeyEvent(typist_, XKeysymToKeycode(typist_, *it), False, CurrentTime);
        XSync(typist_, False);
    }

    // What the main thread heard within a short while.
    std::vector<int> Heard(size_t expect)
    {
        // With expect 1 this returns as soon as one id is in, or after 3000 ms. With expect 0 the
        // condition stays false, so the full 300 ms pass, giving an unwanted report time to show
        // up.
        platform::ProcessMessagesFor(expect ? 3000 : 300, [&] { return expect && heard_.size() >= expect; });
        auto out = heard_;
        // The next call then reports only what came after this one.
        heard_.clear();
        return out;
    }

    // Meant for comparison with an earlier reading, not for its absolute value.
    unsigned LockState()
    {
        unsigned state = 0;
        XkbGetIndicatorState(typist_, XkbUseCoreKbd, &state);
        return state;
    }

    std::unique_ptr<XvfbServer> server_;
    Display* typist_ = nullptr;
    std::unique_ptr<IHotKeys> keys_;
    std::vector<int> heard_;
};

TEST_F(HotKeysX11Test, PressReportsItsIdWithEveryLockKeyState)
{
    ASSERT_TRUE(keys_->Register(7, hkAlt, 'Z'));
    ASSERT_TRUE(keys_->Register(9, hkAlt | hkControl, '3'));

    struct Case {
        const char* name;
        std::vector<KeySym> locks;   // tapped before the chord, tapped again after it
    } cases[] = {
        { "no lock key", {} },
        { "Caps Lock on", { XK_Caps_Lock } },
        { "Num Lock on", { XK_Num_Lock } },
        { "both on", { XK_Caps_Lock, XK_Num_Lock } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned before = LockState();
        // A tap toggles a lock key, so the second tap after the chords restores the state the next
        // case starts from.
        for (KeySym s : c.locks)
            Tap(s);
        if (!c.locks.empty()) {
            // Without this check a lock key that did nothing would let the case pass as a repeat
            // of the first one.
            EXPECT_NE(LockState(), before) << "the lock key did not latch";
        }
        Chord({ XK_Alt_L }, XK_z);
        EXPECT_EQ(Heard(1), std::vector<int> { 7 });
        Chord({ XK_Control_L, XK_Alt_L }, XK_3);
        EXPECT_EQ(Heard(1), std::vector<int> { 9 });
        for (KeySym s : c.locks)
            Tap(s);
        EXPECT_EQ(LockState(), before);
    }
}

// Alt+Z must match exactly: no modifier, another modifier, an extra modifier and another key are
// each tried, and one wait at the end covers all four.
TEST_F(HotKeysX11Test, OtherCombinationsOfTheKeyStaySilent)
{
    ASSERT_TRUE(keys_->Register(7, hkAlt, 'z'));
    Tap(XK_z);
    Chord({ XK_Control_L }, XK_z);
    Chord({ XK_Control_L, XK_Alt_L }, XK_z);
    Chord({ XK_Alt_L }, XK_x);
    EXPECT_TRUE(Heard(0).empty());
}

TEST_F(HotKeysX11Test, HeldKeyReportsOncePerPress)
{
    ASSERT_TRUE(keys_->Register(1, hkAlt, 'Q'));
    KeyCode alt = XKeysymToKeycode(typist_, XK_Alt_L), q = XKeysymToKeycode(typist_, XK_q);
    XTestFakeKeyEvent(typist_, alt, True, CurrentTime);
    for (int i = 0; i < 3; ++i)   // what auto-repeat sends once detectable
        XTestFakeKeyEvent(typist_, q, True, CurrentTime);
    XTestFakeKeyEvent(typist_, q, False, CurrentTime);
    XTestFakeKeyEvent(typist_, alt, False, CurrentTime);
    XSync(typist_, False);
    EXPECT_EQ(Heard(1), std::vector<int> { 1 });
    // Heard(1) returns at the first report, so repeats that come later are caught only by this
    // second wait.
    EXPECT_TRUE(Heard(0).empty());
}

TEST_F(HotKeysX11Test, CombinationHeldByAnotherClientIsRefusedWhole)
{
    // A foreign client holds Alt+Z with Num Lock only: one variant of ours is refused.
    Display* other = XOpenDisplay(server_->Display().c_str());
    ASSERT_TRUE(other);
    KeyCode z = XKeysymToKeycode(other, XK_z);
    XGrabKey(other, z, Mod1Mask | Mod2Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Requests from different connections have no fixed order, so the foreign grab must be in
    // place at the server before Register is tried.
    XSync(other, False);

    EXPECT_FALSE(keys_->Register(4, hkAlt, 'Z'));
    // Nothing of ours stayed grabbed: a third client gets the plain variant.
    Display* third = platform::x11::OpenDisplay(server_->Display().c_str());
    ASSERT_TRUE(third);
    {
        // A refused grab comes back as an X error, and Xlib's default handler would end the
        // process on it. The trap turns it into a result to test.
        platform::x11::ErrorTrap trap(third);
        XGrabKey(third, z, Mod1Mask, DefaultRootWindow(third), False, GrabModeAsync, GrabModeAsync);
        EXPECT_FALSE(trap.Failed());
    }
    // Closing the connection drops its grab on plain Alt+Z, which would otherwise stand in the way
    // of the second Register below.
    platform::x11::CloseDisplay(third);
    Chord({ XK_Alt_L }, XK_z);
    EXPECT_TRUE(Heard(0).empty());

    XCloseDisplay(other);   // its grab goes with it
    // The same id and combination work now, so the earlier refusal left nothing behind for id 4.
    EXPECT_TRUE(keys_->Register(4, hkAlt, 'Z'));
    Chord({ XK_Alt_L }, XK_z);
    EXPECT_EQ(Heard(1), std::vector<int> { 4 });
}

TEST_F(HotKeysX11Test, SecondOwnerIsRefusedUntilTheFirstLetsGo)
{
    auto second = Make();
    ASSERT_TRUE(second);
    ASSERT_TRUE(keys_->Register(1, hkAlt, 'M'));
    EXPECT_FALSE(second->Register(2, hkAlt, 'M'));
    keys_->Unregister(1);
    keys_->Unregister(1);   // twice is fine
    // Follows Unregister directly, with no pumping between, so the key must be free by the time
    // Unregister returns.
    EXPECT_TRUE(second->Register(2, hkAlt, 'M'));
    Chord({ XK_Alt_L }, XK_m);
    EXPECT_EQ(Heard(1), std::vector<int> { 2 });
}

TEST_F(HotKeysX11Test, RegisteringAnIdAgainReleasesItsOldKey)
{
    ASSERT_TRUE(keys_->Register(1, hkAlt, 'A'));
    ASSERT_TRUE(keys_->Register(1, hkAlt, 'B'));
    auto other = Make();
    // Only another owner can show that Alt+A is free, as its grab would be refused while the first
    // one held it.
    EXPECT_TRUE(other->Register(5, hkAlt, 'A')) << "the old key was still held";
    Chord({ XK_Alt_L }, XK_b);
    EXPECT_EQ(Heard(1), std::vector<int> { 1 });
}

TEST_F(HotKeysX11Test, CodesOutsideLettersAndDigitsAreRefused)
{
    // '@' and '[' are the direct neighbours of 'A' and 'Z' in ASCII, so a range check that is off
    // by one at either end fails here.
    for (uint32_t code : { 0u, uint32_t(' '), uint32_t('@'), uint32_t('['), 0x4E2Du })
        EXPECT_FALSE(keys_->Register(1, hkAlt, code)) << code;
}

TEST_F(HotKeysX11Test, DestroyedBeforeThePressIsHandledCallsNothing)
{
    ASSERT_TRUE(keys_->Register(1, hkAlt, 'K'));
    Chord({ XK_Alt_L }, XK_k);
    // Give the thread time to queue the press, then drop the object before pumping.
    for (int i = 0; i < 50; ++i)
        usleep(2000);
    keys_.reset();
    // Heard pumps the queue, so a call left over from the destroyed object would put id 1 into
    // heard_.
    EXPECT_TRUE(Heard(0).empty());
}
