// Bodies of the team and service frames the server sends, as the client reads them: the
// first byte picks the reader, the rest is the body. Whatever the bytes, a reader either
// returns or throws TProtocolError; the line-list routines never fail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/teams/TalvaneServices.h"
#include "core/teams/TalvaneTeams.h"

using namespace talvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t kind = data[0];
    TFrameReader r(data + 1, size - 1);
    try {
        switch (kind % 6) {
        case 0: {
            TTeamInformationFields t = ReadTeamInformation(r);
            std::string members = ListWithoutName(t.Members, t.Creater);
            members = ListWithName(members, t.TeamCaption);
            (void)ListHasName(members, t.Creater);
            (void)ListNameCount(t.Managers);
            break;
        }
        case 1: (void)ReadTeamMessageFromServer(r); break;
        case 2: (void)ReadSystemMessage(r); break;
        case 3: (void)ReadAdvertisement(r); break;
        case 4:
            for (const TWebTabRecord& t : ReadWebTabs(r)) {
                (void)IsPlainFileName(t.Image);
                (void)IsWebAddress(t.URL);
            }
            break;
        default: {
            std::string name = r.RestRaw();
            (void)IsFaceMD5(name);
            (void)EscapeUrlPart(name);
            (void)IsPlainFileName(name);
            break;
        }
        }
    } catch (const TProtocolError&) {
    }
    return 0;
}
