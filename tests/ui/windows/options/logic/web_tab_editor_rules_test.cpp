// The web-tab editor's rules: the checks of OK in their order, POST fields as typed, the
// panel a dialog makes or changes (a server panel keeps what the server set), the list's
// removal and order, and the edits' limits.
#include <gtest/gtest.h>

#include "ui/windows/options/logic/WebTabEditorRules.h"

using namespace talvane::windows::options;
using talvane::settings::TWebPanel;

namespace {

// A state that passes the checks of OK, so that each case below spoils just what its row names.
// Login, Post, ServerPanel and Fields stay at their defaults; the "complete" row, which changes
// nothing and expects "", shows that those defaults pass too.
TWebTabEditorState Complete()
{
    TWebTabEditorState s;
    s.Name = "Mail";
    s.URL = "http://mail.example/";
    s.Picture = "/p/WebPanel/mail.bmp";
    return s;
}

} // namespace

TEST(WebTabEditor, OkChecksRunInOrder)
{
    // The change is a plain function pointer, so its lambda may capture nothing and works only on
    // the state it is handed.
    struct Case {
        const char* why;
        void (*change)(TWebTabEditorState&);
        const char* problem;
    };
    // Rows that break two things at once pin the order: a blank name with an empty address reports
    // the name, a blank address without a picture reports the address, and POST without fields
    // under an incomplete custom login reports the fields. A server panel skips the checks of the
    // picture and of the POST fields.
    const Case cases[] = {
        { "complete", [](TWebTabEditorState&) {}, "" },
        { "blank name", [](TWebTabEditorState& s) { s.Name = "  "; s.URL = ""; }, "StrPlaseWriteWebTabName" },
        { "no address", [](TWebTabEditorState& s) { s.URL = " "; s.Picture = ""; }, "StrPlaseWriteWebTabUrl" },
        { "no picture", [](TWebTabEditorState& s) { s.Picture = ""; s.Post = true; }, "StrPlaseSelectWebTabImage" },
        { "server panel needs none", [](TWebTabEditorState& s) { s.Picture = ""; s.ServerPanel = true; }, "" },
        { "POST without fields", [](TWebTabEditorState& s) { s.Post = true; s.Login = TWebTabLogin::CustomLoginCustomPassword; }, "StrPlaceWitePostFieldInfo" },
        { "server POST passes", [](TWebTabEditorState& s) { s.Post = true; s.ServerPanel = true; }, "" },
        { "POST with a field", [](TWebTabEditorState& s) { s.Post = true; s.Fields = { { "u", "" } }; }, "" },
        { "custom name empty", [](TWebTabEditorState& s) { s.Login = TWebTabLogin::CustomLoginCustomPassword; s.CustomLoginName = " "; }, "StrPlaceWiteCuUserName" },
        { "custom password empty", [](TWebTabEditorState& s) { s.Login = TWebTabLogin::CustomLoginCustomPassword; s.CustomLoginName = "me"; }, "StrPlaceWiteCuPassword" },
        { "own name, password empty", [](TWebTabEditorState& s) { s.Login = TWebTabLogin::OwnLoginCustomPassword; s.CustomLoginName = ""; }, "StrPlaceWiteCuPassword" },
        { "own name, own password", [](TWebTabEditorState& s) { s.CustomLoginName = s.CustomPassword = ""; }, "" },
    };
    for (const Case& c : cases) {
        TWebTabEditorState s = Complete();
        c.change(s);
        // An empty result means that OK may go on; otherwise it names the first check that failed.
        EXPECT_EQ(WebTabProblem(s), c.problem) << c.why;
    }
}

TEST(WebTabEditor, PostFieldEntries)
{
    struct Case {
        const char* typed;
        bool taken;
        const char* name;
        const char* value;
    };
    // A taken entry has exactly one "=" and no comma, because PostFields joins its rows with
    // commas. Blanks around the entry go, so "  pass=  " gives the name "pass" with an empty
    // value.
    const Case cases[] = {
        { "user=[%LoginName%]", true, "user", "[%LoginName%]" },
        { "  pass=  ", true, "pass", "" },            // ends with "=": an empty value
        { "a=b=c", false, "", "" },                   // two "="
        { "novalue", false, "", "" },
        { "", false, "", "" },
        { "a=b,c=d", false, "", "" },                 // would read back as two fields
    };
    for (const Case& c : cases) {
        auto row = ParsePostFieldEntry(c.typed);
        ASSERT_EQ(row.has_value(), c.taken) << c.typed;
        // A refused entry has no row, and reading through an empty optional would be undefined.
        if (row) {
            EXPECT_EQ(row->first, c.name);
            EXPECT_EQ(row->second, c.value);
        }
    }
}

TEST(WebTabEditor, PanelsMadeAndChanged)
{
    TWebTabEditorState s = Complete();
    s.Name = "  Mail  ";
    s.TabTypeIndex = 1;
    s.ShowIndex = 1;
    s.Post = true;
    // The field without a value must survive the trip: it is stored as "p=" and read back as the
    // pair "p" and "".
    s.Fields = { { "u", "[%LoginName%]" }, { "p", "" } };
    s.Login = TWebTabLogin::OwnLoginCustomPassword;
    s.CustomPassword = "pw";
    // NewWebTab trims the name, marks the panel as custom and splits the login choice into two
    // flags: own name with custom password gives UserIMLoginName true and UserIMPassword false.
    // ShowIndex 1 means hidden.
    TWebPanel made = NewWebTab(s);
    EXPECT_TRUE(made.ISCustomWebPanel);
    EXPECT_EQ(made.Name, "Mail");
    EXPECT_EQ(made.TabType, "1");
    EXPECT_FALSE(made.Show);
    EXPECT_EQ(made.NavigateType, 1);
    EXPECT_EQ(made.PostFields, "u=[%LoginName%],p=");
    EXPECT_TRUE(made.UserIMLoginName);
    EXPECT_FALSE(made.UserIMPassword);
    EXPECT_EQ(made.Image, "/p/WebPanel/mail.bmp");

    // Read back into the dialog: the same choices.
    TWebTabEditorState back = EditorStateOf(made);
    EXPECT_FALSE(back.ServerPanel);
    EXPECT_EQ(back.TabTypeIndex, 1);
    EXPECT_EQ(back.ShowIndex, 1);
    EXPECT_EQ(back.Login, TWebTabLogin::OwnLoginCustomPassword);
    EXPECT_EQ(back.Fields, s.Fields);

    // Going back to GET keeps the rows in the panel.
    back.Post = false;
    // Only the way of sending changes, from 1 to 0. The stored rows stay, so a later return to
    // POST finds them again.
    ApplyEditorState(back, made);
    EXPECT_EQ(made.NavigateType, 0);
    EXPECT_EQ(made.PostFields, "u=[%LoginName%],p=");

    // A server panel takes the login and visibility only.
    TWebPanel server;
    // ISCustomWebPanel keeps its default here, and that alone makes EditorStateOf report a server
    // panel.
    server.Name = "News";
    server.URL = "http://news/";
    server.TabType = "7";
    // An entry without "=" reads as a name with an empty value, so this gives "a" with "" and "b"
    // with "c".
    server.PostFields = "a,b=c";
    server.NavigateType = 1;
    TWebTabEditorState edit = EditorStateOf(server);
    EXPECT_TRUE(edit.ServerPanel);
    // The stored "7" appears as index 2 in the dialog. Applying must leave "7" in the panel and
    // not write the index back.
    EXPECT_EQ(edit.TabTypeIndex, 2);
    EXPECT_EQ(edit.Login, TWebTabLogin::CustomLoginCustomPassword);
    EXPECT_EQ(edit.Fields, (std::vector<std::pair<std::string, std::string>> { { "a", "" }, { "b", "c" } }));
    // The edits touch locked and open values alike; of these only the login and ShowIndex may
    // reach the panel.
    edit.Name = "Renamed";
    edit.URL = "http://elsewhere/";
    edit.Login = TWebTabLogin::OwnLoginOwnPassword;
    edit.ShowIndex = 1;
    edit.Fields.clear();
    ApplyEditorState(edit, server);
    EXPECT_EQ(server.Name, "News");
    EXPECT_EQ(server.URL, "http://news/");
    EXPECT_EQ(server.TabType, "7");
    EXPECT_EQ(server.PostFields, "a,b=c");
    EXPECT_TRUE(server.UserIMLoginName && server.UserIMPassword);
    EXPECT_FALSE(server.Show);
}

TEST(WebTabEditor, ListRulesAndLimits)
{
    // A fresh list for every move, since MoveWebTab changes the one it gets.
    auto list = [] {
        std::vector<TWebPanel> panels(3);
        panels[0].Name = "server";
        panels[1].Name = "a";
        panels[1].ISCustomWebPanel = true;
        panels[2].Name = "b";
        panels[2].ISCustomWebPanel = true;
        return panels;
    };
    struct Move {
        size_t index;
        int delta;
        bool moved;
        const char* first;
    };
    // The order starts as server, a, b. Moving 0 by 1 or 1 by -1 swaps the first two, so a server
    // panel may change place. Steps past either end, an index outside the list and a delta of 0
    // return false and leave the first panel where it was.
    const Move moves[] = { { 0, 1, true, "a" }, { 1, -1, true, "a" }, { 0, -1, false, "server" },
        { 2, 1, false, "server" }, { 5, -1, false, "server" }, { 1, 0, false, "server" } };
    for (const Move& m : moves) {
        auto panels = list();
        EXPECT_EQ(MoveWebTab(panels, m.index, m.delta), m.moved) << m.index << " " << m.delta;
        EXPECT_EQ(panels[0].Name, m.first);
    }
    auto panels = list();
    EXPECT_FALSE(RemoveWebTab(panels, 0));   // the server's stays
    // Index 3 is the size of the list, the first one out of range.
    EXPECT_FALSE(RemoveWebTab(panels, 3));
    EXPECT_TRUE(RemoveWebTab(panels, 1));
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[1].Name, "b");

    EXPECT_EQ(CutToCharacters("abc", 2), "ab");
    // The limit counts characters, not bytes: two of these four take six bytes in UTF-8, and a cut
    // by bytes would split one.
    EXPECT_EQ(CutToCharacters("网页标签", 2), "网页");
    EXPECT_EQ(CutToCharacters("ab", 5), "ab");
    TWebTabEditorState s = Complete();
    // Both texts are longer than their limits, 60 and 309 characters. They are plain ASCII, so
    // size() counts characters as well as bytes.
    s.Name = std::string(60, 'n');
    s.URL = "http://x/" + std::string(300, 'u');
    EXPECT_EQ(NewWebTab(s).Name.size(), size_t(kWebTabNameLimit));
    EXPECT_EQ(NewWebTab(s).URL.size(), size_t(kWebTabAddressLimit));
}
