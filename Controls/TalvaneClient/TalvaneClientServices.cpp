// Server services: named database procedures run on the server.
#include "TalvaneClient.h"

namespace talvane {

void TTalvaneClient::RegisterServicesHandlers()
{
    Dispatcher.Register(mtDBProcedure, [this](const TFrame& f) { HandleDBProcedure(f); });
}

void TTalvaneClient::ExecuteDBProcedure(const std::string& Name, const std::string& Argument)
{
    if (!Connected()) throw ETalvaneError(ClientTexts().MustLogin);
    TFrameWriter writer(mtDBProcedure);
    writer.ShortString(Name).LongText(Argument);
    SendServerFrame(writer.Finish());
}

// Replies are told apart by the procedure's name, in any letter case. The client answers
// the login's salt itself; the others go to the windows.
void TTalvaneClient::HandleDBProcedure(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    std::string name = reader.ShortString();
    std::string argument = reader.LongText();
    std::string result = reader.LongText();
    if (SameText(name, "GetUserPassword")) {
        PasswordSaltArrived(result);
        return;
    }
    DoGetDBProcedureResult(name, argument, result);
}

} // namespace talvane
