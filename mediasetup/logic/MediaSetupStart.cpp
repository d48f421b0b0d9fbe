/*
 * Reads the wizard's command line, works out its folders from that and takes the one-copy lock.
 * The steps build on each other: WizardFolders fills in what ParseWizardArguments left empty.
 */
#include "mediasetup/logic/MediaSetupStart.h"

namespace talvane::mediasetup {

namespace {

std::string Unquoted(const std::string& text)
{
    // The size test keeps a single quote mark, which is both front and back, from being cut as a
    // pair.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

} // namespace

TWizardArguments ParseWizardArguments(const std::vector<std::string>& args)
{
    TWizardArguments out;
    bool haveLanguage = false;
    // Starts at 1, past the program's name. The first error ends the reading, while --help does
    // not, so Help and Error can both be set. For example, mediasetup my.ini --home /opt/t gives
    // LanguageFile my.ini and Home /opt/t.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            out.Help = true;
        } else if (a == "--home") {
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

std::string WizardUsage()
{
    return "usage: mediasetup [LANGUAGE-FILE] [--home DIR]\n"
           "  LANGUAGE-FILE  the texts to show; without it, DIR's Languages/CHT.ini\n"
           "  --home DIR     the program folder (Languages/, Skins/); without it, the folder\n"
           "                 of the mediasetup file\n"
           "  --help, -h     print these options and end\n";
}

TWizardFolders WizardFolders(const TWizardArguments& arguments, const std::string& executableFolder)
{
    TWizardFolders out;
    out.Home = arguments.Home.empty() ? executableFolder : arguments.Home;
    // File names are appended straight to Home: "/opt/t" becomes "/opt/t/", and a slash already
    // there is not doubled.
    if (out.Home.empty() || out.Home.back() != '/')
        out.Home += '/';
    out.LanguageFile = arguments.LanguageFile.empty() ? out.Home + "Languages/CHT.ini" : arguments.LanguageFile;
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
