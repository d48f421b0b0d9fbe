// What the contact-page benches share: a client object whose lists are filled by hand (no
// session: the pages only read the lists) with friends or an organisation, names drawn from
// common Chinese surnames and given names so that the filter's initials have real work.
#pragma once
#include "tests/support/ProgramFolder.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"

#include <memory>
#include <random>
#include <string>

namespace uibench {

inline std::string RandomName(std::mt19937& rng)
{
    static const char* kSurnames[] = { "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭" };
    static const char* kGiven[] = { "伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛", "明", "超", "秀", "霞", "平" };
    std::string name = kSurnames[rng() % 16];
    name += kGiven[rng() % 20];
    if (rng() % 2)
        name += kGiven[rng() % 20];
    return name;
}

// count friends "u<n>" (the own login "me" first), a quarter online, some away; with
// branches > 0 an organisation of that many branches, eight wide, and everyone placed.
inline void FillClient(talvane::TTalvaneClient& c, int count, int branches, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    talvane::TClientStateForTests::SetLoginName(c, "me");
    talvane::TClientStateForTests::SetServerKind(c, branches > 0 ? 1 : 0);
    for (int b = 0; b < branches; ++b) {
        auto info = std::make_unique<talvane::TTalvaneBranchInfo>();
        info->ID = std::to_string(b + 1);
        info->ParentID = b == 0 ? "0" : std::to_string((b - 1) / 8 + 1);
        info->Caption = "部门" + std::to_string(b);
        std::string id = info->ID;
        talvane::TClientStateForTests::Branches(c).Add(id, std::move(info));
    }
    auto add = [&](const std::string& login, const std::string& name) {
        auto u = std::make_unique<talvane::TTalvaneUser>(login, &c);
        u->DisplayName = name;
        u->Watchword = rng() % 4 == 0 ? "今天" + RandomName(rng) + "值班" : "";
        unsigned s = rng() % 8;
        u->LoginState = s < 2 ? talvane::stOnline : s == 2 ? talvane::stLeave : talvane::stOffline;
        u->BranchID = branches > 0 ? std::to_string(rng() % branches + 1) : "";
        talvane::TClientStateForTests::Friends(c).Add(login, std::move(u));
    };
    add("me", "我");
    for (int i = 0; i < count; ++i)
        add("u" + std::to_string(100000 + i), RandomName(rng));
}

inline std::unique_ptr<talvane::TTalvaneClient> NewClient()
{
    talvane::TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    return std::make_unique<talvane::TTalvaneClient>(o);
}

} // namespace uibench
