// The faces that wait for their files in every chat view: the chat windows' missions add to
// them when a picture is offered, the client's team-face and file events empty them. Main
// thread only.
#pragma once
#include "ui/conversation/logic/ChatFaces.h"

#include <string>

namespace talvane::conversation {

// Every chat view's faces waiting for their files.
TWaitingFaces& WaitingFaces();
// A face file arrived (a team face from the server, a picture from a peer): every waiting
// picture of its id, in every chat view, shows it.
void FaceFileReceived(const std::string& fileName);

} // namespace talvane::conversation
