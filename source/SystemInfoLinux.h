// The Linux part of the machine's fingerprint that driver activation sends: OS type, release and machine id.
#pragma once

#include "SystemInfo.h"

#include <QString>
#include <string>

class SystemInfoLinux : public SystemInfo
{
public:
    // Where the release text and the machine identifier come from; tests point them at fixtures.
    struct Sources
    {
        std::string releaseFolder = "/etc"; // its *_ver* and *-rel* files are read
        std::string lsbReleaseCommand = "lsb_release -d -s";
        std::string dbusMachineIdPath = "/var/lib/dbus/machine-id";
        std::string machineIdPath = "/etc/machine-id";
    };

    static QString getOsType();
    // The distribution's release text, empty when none was found.
    static QString getOsRelease();
    static QString getOsRelease(const Sources& sources);
    // The first non-blank line of the machine-id files, empty when none was found.
    static QString getSystemId();
    static QString getSystemId(const Sources& sources);
    // The release, or the OS type when the release is empty.
    static QString getOsDescription();
    static QString getOsDescription(const Sources& sources);
    // Cuts spaces, double quotes, carriage returns, line feeds and tabs from both ends.
    static std::string trim(std::string text);

private:
    static std::string releaseValue(const std::string& folder, const char* key);
    static std::string firstLine(const std::string& path);
    static std::string runCommand(const std::string& command);
};
