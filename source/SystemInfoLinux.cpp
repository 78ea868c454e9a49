/*
 * Finds the Linux release text and machine id by falling back through several sources, each given
 * by a Sources value so that tests can redirect them. The release comes from PRETTY_NAME in the
 * release files, then from NAME and VERSION_ID, then from lsb_release's output. The id is the
 * first non-blank line of the D-Bus machine-id file, else of /etc/machine-id. Every result passes
 * through trim, and every source that fails yields an empty string.
 */
#include "SystemInfoLinux.h"

#include "RegularFileReader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

namespace {

// Double quotes are cut because release files often quote values: PRETTY_NAME="Debian 12" reaches
// trim as "Debian 12" with its quotes.
const char* const TrimmedCharacters = " \"\r\n\t";

// A machine-id file holds one line of 32 hexadecimal digits; anything far larger is not one.
constexpr qint64 MaxMachineIdFileSize = 4096;

// A release text is a line or two; the rest of a longer output is not read, so a runaway command ends early.
constexpr size_t MaxCommandOutputSize = 64 * 1024;

// The folder as a shell word: unchanged when it holds only plain path characters, else single-quoted.
std::string shellFolder(const std::string& folder)
{
    // For example, /etc is returned unchanged, while /my dir becomes '/my dir'.
    if (folder.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-") ==
        std::string::npos)
        return folder;
    std::string quoted = "'";
    for (const char c : folder)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

QString SystemInfoLinux::getOsType()
{
    return QStringLiteral("Linux");
}

QString SystemInfoLinux::getOsRelease()
{
    return getOsRelease(Sources());
}

QString SystemInfoLinux::getOsRelease(const Sources& sources)
{
    // With NAME=Debian and VERSION_ID=12 but no PRETTY_NAME, the result is "Debian 12"; with no
    // VERSION_ID it is "Debian".
    std::string release = releaseValue(sources.releaseFolder, "PRETTY_NAME");
    if (release.empty()) {
        const std::string name = releaseValue(sources.releaseFolder, "NAME");
        const std::string version = releaseValue(sources.releaseFolder, "VERSION_ID");
        if (!name.empty())
            release = version.empty() ? name : name + " " + version;
    }
    if (release.empty())
        release = trim(runCommand(sources.lsbReleaseCommand));
    return QString::fromStdString(release);
}

QString SystemInfoLinux::getSystemId()
{
    return getSystemId(Sources());
}

QString SystemInfoLinux::getSystemId(const Sources& sources)
{
    std::string id = firstLine(sources.dbusMachineIdPath);
    if (id.empty())
        id = firstLine(sources.machineIdPath);
    return QString::fromStdString(id);
}

QString SystemInfoLinux::getOsDescription()
{
    return getOsDescription(Sources());
}

QString SystemInfoLinux::getOsDescription(const Sources& sources)
{
    const QString release = getOsRelease(sources);
    // Falls back to "Linux" when no source gave a release.
    return release.isEmpty() ? getOsType() : release;
}

std::string SystemInfoLinux::trim(std::string text)
{
    const size_t last = text.find_last_not_of(TrimmedCharacters);
    if (last == std::string::npos)
        return {};
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(TrimmedCharacters));
    return text;
}

std::string SystemInfoLinux::releaseValue(const std::string& folder, const char* key)
{
    const std::string files = shellFolder(folder);
    // Only the command's standard output is read, so cat's complaints about a glob that matches
    // nothing add no text. awk splits each line at '=' and prints the part after the first one for
    // the matching key.
    return trim(runCommand("cat " + files + "/*_ver* " + files + "/*-rel* | awk -F= '$1==\"" + key +
                           "\" { print $2; }'"));
}

std::string SystemInfoLinux::firstLine(const std::string& path)
{
    QByteArray bytes;
    // A file that cannot be read gives an empty id, and the caller then tries the next path.
    if (!RegularFileReader::read(QString::fromStdString(path), MaxMachineIdFileSize, bytes))
        return {};
    std::istringstream file(bytes.toStdString());
    std::string line;
    while (std::getline(file, line)) {
        line = trim(line);
        if (!line.empty())
            return line;
    }
    return {};
}

std::string SystemInfoLinux::runCommand(const std::string& command)
{
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string output;
    if (!pipe)
        return output;
    char piece[128];
    // Stops once 64 KiB are held, but the last piece can add up to 127 more bytes: 65530 bytes
    // plus a full piece make 65657.
    while (output.size() < MaxCommandOutputSize && std::fgets(piece, sizeof(piece), pipe.get()))
        output += piece;
    // Cuts that overshoot back to exactly MaxCommandOutputSize.
    output.resize(std::min(output.size(), MaxCommandOutputSize));
    return output;
}
