// A mission view that records what a mission did to its block, for the mission tests.
#pragma once
#include "ui/conversation/logic/MissionBlocks.h"

#include <string>
#include <vector>

namespace missiontest {

struct Call {
    std::string what, id, value;   // what: append, html, style, picture, end, keep
};

// Calls go into one list in the order they arrive, and the getters search it, so a test can check
// both the final state and the sequence. Attention is only counted and leaves no entry.
class RecordingView : public talvane::conversation::IMissionView {
public:
    // An append has no element, so its id stays empty and Last finds it only when no id is given.
    void AppendHtml(const std::string& html) override { calls.push_back({ "append", "", html }); }
    void SetInnerHtml(const std::string& id, const std::string& html) override { calls.push_back({ "html", id, html }); }
    void SetStyle(const std::string& id, const std::string& p, const std::string& v) override
    {
        // Property and value share one string, as in "width:40%"; Style splits them again at the
        // first colon after the property.
        calls.push_back({ "style", id, p + ":" + v });
    }
    void SetPicture(const std::string& id, const std::string& file) override { calls.push_back({ "picture", id, file }); }
    void EndBlock(const std::string& id, const std::string& status) override { calls.push_back({ "end", id, status }); }
    void KeepText(const std::string& id, const std::string& suffix) override { calls.push_back({ "keep", id, suffix }); }
    void Attention() override { ++attention; }

    // The last value of a kind of call (of one element, when id is given).
    std::string Last(const std::string& what, const std::string& id = {}) const
    {
        // The search runs from the newest call back, so a later change hides earlier ones.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->what == what && (id.empty() || it->id == id))
                return it->value;
        // Also what a recorded empty value gives; use Count to tell the two apart.
        return {};
    }
    std::string Html(const std::string& id) const { return Last("html", id); }
    std::string Style(const std::string& id, const std::string& property) const
    {
        // The colon is part of the compared prefix, so asking for "border" doesn't match a
        // recorded "border-width:1px".
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->what == "style" && it->id == id && it->value.rfind(property + ":", 0) == 0)
                return it->value.substr(property.size() + 1);
        return {};
    }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.what == what;
        return n;
    }
    int Appends() const { return Count("append"); }
    std::string LastAppend() const { return Last("append"); }

    std::vector<Call> calls;
    int attention = 0;
};

} // namespace missiontest
