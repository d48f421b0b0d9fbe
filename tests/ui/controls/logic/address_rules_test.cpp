// What the user card opens for a web address or an e-mail address.
#include <gtest/gtest.h>

#include "ui/controls/logic/TalvaneAddressRules.h"

using namespace talvane::ui;

TEST(AddressRules, WebAddressGetsASchemeOnlyWhenItHasNone)
{
    struct Case {
        const char* address;
        const char* opened;
    } cases[] = {
        {"www.example.com", "http://www.example.com"},
        {"  www.example.com/a b  ", "http://www.example.com/a b"},
        {"http://example.com", "http://example.com"},
        {"HTTP://example.com", "HTTP://example.com"},
        {"https://example.com", "https://example.com"},
        {"HtTpS://example.com/x", "HtTpS://example.com/x"},
        {"ftp://files.example.com", "ftp://files.example.com"},  // the opener decides about it
        {"example.com:8080/path", "http://example.com:8080/path"},
        {"javascript:alert(1)", "http://javascript:alert(1)"},
        {"://nothing", "http://://nothing"},
        {"1http://x", "http://1http://x"},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(WebAddressToOpen(c.address), c.opened) << c.address;
}

TEST(AddressRules, MailAddress)
{
    EXPECT_EQ(MailAddressToOpen(" someone@example.com "), "mailto:someone@example.com");
    EXPECT_EQ(MailAddressToOpen("  "), "");
}
