#include "app/ComputerInfo.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>

namespace {

std::string ReadText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The leading decimal digits of text from pos on, as a number; pos moves
// past them and past one following "." or "-".
unsigned long NextNumber(const std::string& text, size_t* pos)
{
    unsigned long number = 0;
    bool any = false;
    while (*pos < text.size() && std::isdigit(static_cast<unsigned char>(text[*pos]))) {
        if (number < 100000000UL) number = number * 10 + static_cast<unsigned long>(text[*pos] - '0');
        ++*pos;
        any = true;
    }
    if (any && *pos < text.size() && (text[*pos] == '.' || text[*pos] == '-')) {
        ++*pos;
    } else {
        *pos = text.size();  // nothing more to read
    }
    return number;
}

}  // namespace

std::string OsReleaseValue(const std::string& osRelease, const std::string& key)
{
    std::istringstream lines(osRelease);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
            const char quote = value[0];
            value = value.substr(1, value.size() - 2);
            if (quote == '"') {
                std::string unescaped;
                for (size_t i = 0; i < value.size(); ++i) {
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    unescaped += value[i];
                }
                value = unescaped;
            }
        }
        return value;
    }
    return {};
}

std::string DescribeOperatingSystem(const std::string& osRelease, const std::string& kernelRelease)
{
    std::string name = OsReleaseValue(osRelease, "NAME");
    std::string version = OsReleaseValue(osRelease, "VERSION");
    if (version.empty()) version = OsReleaseValue(osRelease, "VERSION_ID");
    std::string description;
    if (!name.empty()) {
        description = version.empty() ? name : name + " " + version;
    } else {
        description = OsReleaseValue(osRelease, "PRETTY_NAME");
    }
    if (description.empty()) description = "Linux";

    size_t pos = 0;
    const unsigned long major = NextNumber(kernelRelease, &pos);
    const unsigned long minor = NextNumber(kernelRelease, &pos);
    const unsigned long patch = NextNumber(kernelRelease, &pos);
    return description + " (Version " + std::to_string(major) + "." + std::to_string(minor) + " build " +
           std::to_string(patch) + ")";
}

std::string OperatingSystemDescription()
{
    std::string osRelease = ReadText("/etc/os-release");
    if (osRelease.empty()) osRelease = ReadText("/usr/lib/os-release");
    struct utsname names;
    const std::string kernel = ::uname(&names) == 0 ? names.release : "";
    return DescribeOperatingSystem(osRelease, kernel);
}
