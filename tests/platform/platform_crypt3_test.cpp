#include "platform/Crypt3.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Crypt3, KnownResults)
{
    struct Case { const char* password; const char* salt; const char* result; };
    const Case cases[] = {
        // Traditional DES: two salt characters, eight password characters count.
        { "password", "ab", "abJnggxhB/yWI" },
        { "passwordlonger", "ab", "abJnggxhB/yWI" },
        { "password", "abJnggxhB/yWI", "abJnggxhB/yWI" }, // an earlier result as salt checks it
        // MD5-crypt with the salt given as a whole earlier result (checked against openssl passwd -1).
        { "password", "$1$Qw7zKp2R$Tn4vXe9bLm3cHs8dYf6gJa", "$1$Qw7zKp2R$y3oQd2LUL46d/z7rdn/JT1" },
        { "password", "$1$Qw7zKp2R$", "$1$Qw7zKp2R$y3oQd2LUL46d/z7rdn/JT1" },
        // SHA-256-crypt (openssl passwd -5).
        { "password", "$5$abc$", "$5$abc$6va2Z4O.keO7R84v9g0B9d2NkB7NOyTy0sMeQ5Z3LLA" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Crypt3(c.password, c.salt), c.result) << c.salt;
}

TEST(Crypt3, GbkPasswordBytesPassThrough)
{
    const std::string gbk = "\xD6\xD0\xCE\xC4"; // 中文 in code page 936
    const std::string a = Crypt3(gbk, "$1$Qw7zKp2R$");
    EXPECT_EQ(a.substr(0, 12), "$1$Qw7zKp2R$");
    EXPECT_NE(a, Crypt3("\xD6\xD0\xCE\xC5", "$1$Qw7zKp2R$"));
}

TEST(Crypt3, RefusedInputsRaise)
{
    const std::string badSalts[] = { "", "!!", "*0", "$9$nonesuch$" };
    for (const auto& salt : badSalts)
        EXPECT_THROW(Crypt3("password", salt), Crypt3Error) << salt;
    EXPECT_THROW(Crypt3(std::string("pass\0word", 9), "ab"), Crypt3Error);
}
