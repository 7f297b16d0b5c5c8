#pragma once

#include <string>

// The "Computer Information" the feedback form sends: the distribution's
// name and version from /etc/os-release, then " (Version " + the kernel's
// major + "." + minor + " build " + its patch level + ")", for example
// "Debian GNU/Linux 12 (bookworm) (Version 6.1 build 0)".
std::string OperatingSystemDescription();

// The same from the text of an os-release file and a kernel release
// ("6.1.0-18-amd64"). The name is NAME and VERSION (VERSION_ID when there
// is no VERSION), else PRETTY_NAME, else "Linux"; numbers the release does
// not have are 0.
std::string DescribeOperatingSystem(const std::string& osRelease, const std::string& kernelRelease);

// One value of an os-release text, its quotes and escapes removed; empty
// when the key is missing.
std::string OsReleaseValue(const std::string& osRelease, const std::string& key);
