#include "ui/conversation/WaitingFaces.h"

#include "ui/conversation/ChatView.h"
#include "ui/conversation/logic/ChatBlocks.h"

namespace talvane::conversation {

TWaitingFaces& WaitingFaces()
{
    static TWaitingFaces faces;
    return faces;
}

void FaceFileReceived(const std::string& fileName)
{
    for (const TWaitingFaces::Entry& entry : WaitingFaces().TakeForFile(fileName)) {
        // Owners are live chat views: a view takes its entries out when it goes.
        auto* view = const_cast<TChatView*>(static_cast<const TChatView*>(entry.Owner));
        if (view)
            view->Run(SetPictureScript(entry.ElementId, fileName));
    }
}

} // namespace talvane::conversation
