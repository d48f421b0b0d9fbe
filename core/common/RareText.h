// A text that most records leave empty: one pointer in the record until it is first set,
// where a std::string takes four. A user record carries seventeen of them and an
// organisation tens of thousands of records, whose first touch of fresh pages was most of
// the time spent making them. Reads as a const std::string&; assigns, compares and joins as
// one. Not thread-safe, like the record that holds it.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace talvane {

class TRareText {
public:
    TRareText() = default;
    TRareText(std::string text) { Assign(std::move(text)); }
    TRareText(const char* text) { Assign(std::string(text)); }
    TRareText(const TRareText& other) { Assign(other.str()); }
    TRareText(TRareText&&) noexcept = default;
    TRareText& operator=(const TRareText& other)
    {
        if (this != &other) Assign(other.str());
        return *this;
    }
    TRareText& operator=(TRareText&&) noexcept = default;
    TRareText& operator=(std::string text)
    {
        Assign(std::move(text));
        return *this;
    }
    TRareText& operator=(const char* text)
    {
        Assign(std::string(text));
        return *this;
    }

    const std::string& str() const { return text_ ? *text_ : Empty(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    bool empty() const { return !text_ || text_->empty(); }
    size_t size() const { return str().size(); }
    size_t length() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    void clear()
    {
        if (text_) text_->clear();
    }

    friend bool operator==(const TRareText& a, const TRareText& b) { return a.str() == b.str(); }
    friend bool operator==(const TRareText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const TRareText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const TRareText& a, const char* b) { return a.str() == b; }
    friend std::string operator+(const TRareText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const TRareText& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const TRareText& b) { return a + b.str(); }
    friend std::string operator+(std::string&& a, const TRareText& b) { return std::move(a) + b.str(); }
    friend std::string operator+(const char* a, const TRareText& b) { return a + b.str(); }

private:
    // A text once set keeps its string, emptied rather than freed, so a reference taken
    // from it stays good as a std::string member's would.
    void Assign(std::string text)
    {
        if (text_)
            *text_ = std::move(text);
        else if (!text.empty())
            text_ = std::make_unique<std::string>(std::move(text));
    }
    static const std::string& Empty()
    {
        static const std::string empty;
        return empty;
    }

    std::unique_ptr<std::string> text_;
};

} // namespace talvane
