#include "mediasetup/logic/MediaSetupStart.h"

namespace talvane::mediasetup {

namespace {

std::string Unquoted(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

} // namespace

TWizardArguments ParseWizardArguments(const std::vector<std::string>& args)
{
    TWizardArguments out;
    bool haveLanguage = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--home") {
            if (i + 1 >= args.size()) {
                out.Error = "--home needs a folder";
                return out;
            }
            out.Home = args[++i];
        } else if (a.starts_with("--")) {
            out.Error = "unknown option " + a;
            return out;
        } else if (!haveLanguage) {
            out.LanguageFile = Unquoted(a);
            haveLanguage = true;
        } else {
            out.Error = "more than one language file";
            return out;
        }
    }
    return out;
}

std::unique_ptr<platform::SingleInstance> AcquireWizardInstance(bool* first, std::string* error)
{
    platform::SingleInstance::TResult result;
    auto instance = platform::SingleInstance::Acquire("Talvanemediasetup", &result, error);
    *first = result != platform::SingleInstance::TResult::AskedOther;
    return instance;
}

} // namespace talvane::mediasetup
