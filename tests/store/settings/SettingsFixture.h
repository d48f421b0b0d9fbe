// A program folder of its own holding the shipped settings files, and a user folder in it.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/BackgroundWrites.h"
#include "store/settings/SettingsFile.h"
#include "platform/XmlDocument.h"

namespace settings_test {

namespace fs = std::filesystem;

// The file as it is on the disk once the saves queued for the writer thread are written.
inline std::string ReadFile(const std::string& path)
{
    platform::FlushWrites();
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Another program writes the file: after the program's own saves are on the disk.
inline void WriteFile(const std::string& path, const std::string& text)
{
    platform::FlushWrites();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

class SettingsFolder : public ::testing::Test {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/talvane-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        for (const auto& e : fs::directory_iterator(std::string(TALVANE_SOURCE_DIR) + "/dist"))
            if (e.path().extension() == ".XML") fs::copy_file(e.path(), dir_ + e.path().filename().string());
        folders_.ProgramFolder = dir_;
        folders_.UserFolder = dir_ + "Users/10001/";
        fs::create_directories(folders_.UserFolder);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string ProgramPath(const std::string& file) const { return dir_ + file; }
    std::string UserPath(const std::string& file) const { return folders_.UserFolder + file; }

    // The file as a document, to change before a reader sees it.
    static platform::XmlDocument Load(const std::string& path)
    {
        platform::XmlDocument doc;
        doc.LoadFromFile(path);
        return doc;
    }
    static void Edit(const std::string& path, const std::function<void(platform::XmlElement root)>& change)
    {
        platform::XmlDocument doc = Load(path);
        change(doc.Root());
        doc.SaveToFile(path);
    }
    static std::string AttributeIn(const std::string& path, const char* element, const char* attribute = "Value")
    {
        platform::XmlDocument doc = Load(path);
        platform::XmlElement e = doc.Root().Child(element);
        return e ? e.AttributeOr(attribute, "<none>") : "<no element>";
    }

    std::string dir_;
    talvane::settings::TSettingsFolders folders_;
};

} // namespace settings_test
