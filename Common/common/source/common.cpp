/*
 * Provides the logging engine and named loggers, plus helpers for the driver's profile and log
 * folders, file checks and error texts. LoggerEngine is a process-wide singleton that writes to
 * stdout and to one log file. Each target has its own minimum level, and level 0 turns it off.
 * Once the file reaches the rotation size it is moved to a backup. Logger formats a printf-style
 * message and sends it to the active interface, which is the redirect target when one is set and
 * the engine otherwise. Text written to the engine's stream is gathered into lines and sent to the
 * same targets.
 */
#include "common.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const StartBanner = "== START =================";
const char* const ContinueBanner = "== CONTINUE ==============";
const char* const ProfileName = "Orvanta";

// The formatted text; empty when the format produces nothing or fails.
std::string formatText(const char* format, va_list args)
{
    // formatSizeV works on a copy of the argument list, so args can still be used for the real
    // formatting below.
    const int size = LoggerEngine::formatSizeV(format, args);
    if (size <= 0)
        return {};
    // One extra byte holds the NUL that vsnprintf writes, and the string is then cut back to the
    // text. Example: "%d" with 42 gives size 2, a buffer of 3, then length 2.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(size));
    return text;
}

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    return text;
}

std::string timeStamp()
{
    int year, month, day, hour, minute, second, millisecond;
    LoggerEngine::getLogTime(year, month, day, hour, minute, second, millisecond);
    // The time is UTC from getLogTime, with two-digit fields and three-digit milliseconds after an
    // apostrophe.
    return formatText("[%d-%.2d-%.2d %.2d:%.2d:%.2d'%.3d]", year, month, day, hour, minute, second,
                      millisecond);
}

const char* levelTag(LoggerEngineInterface::Level level)
{
    switch (level) {
    case LoggerEngineInterface::LevelDebug:
        return " DBG";
    case LoggerEngineInterface::LevelInfo:
        return " INF";
    case LoggerEngineInterface::LevelError:
        return " ERR";
    default:
        return "";
    }
}

// Makes one folder level; a path that already exists counts as made.
bool makeFolder(const std::string& path, const char* function, const char* what, Logger* logger)
{
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    // errno is saved before logging, since the logger's own calls may change it.
    const int error = errno;
    if (logger) {
        logger->writeLine(LoggerEngineInterface::LevelError,
                          "%s. Failed to create %s path. mkdir [%s] errno: %d", function, what, path.c_str(),
                          error);
    }
    return false;
}

} // namespace

std::streamsize LoggerEngine::os_buf::xsputn(const char* text, std::streamsize count)
{
    // The mutex is recursive because flushLine locks it again while this lock is held.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (std::streamsize i = 0; i < count; ++i) {
        // Each CR or LF ends a line, so "\r\n" flushes twice; the second flush finds an empty line
        // and writes nothing.
        if (text[i] == '\r' || text[i] == '\n')
            flushLine();
        else
            m_line.push_back(text[i]);
    }
    return count;
}

LoggerEngine::os_buf::int_type LoggerEngine::os_buf::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return 0;
    const char c = traits_type::to_char_type(ch);
    if (c == '\r' || c == '\n') {
        flushLine();
    } else {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_line.push_back(c);
    }
    return ch;
}

void LoggerEngine::os_buf::flushLine()
{
    std::string line;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The line is copied and cleared in one locked step, so characters added afterwards start
        // the next line.
        line.assign(m_line.begin(), m_line.end());
        m_line.clear();
    }
    if (line.empty())
        return;
    LoggerEngineInterface* target = m_engine->activeInterface();
    const Level fileLevel = target->getOsFile();
    const Level outLevel = target->getOsOut();
    // The OS levels come from the active interface; when neither the file nor stdout accepts its
    // level, the line is dropped.
    if (!target->isLevelFile(fileLevel) && !target->isLevelOut(outLevel))
        return;
    line += '\n';
    target->writeFile(fileLevel, line.c_str());
    target->writeOut(outLevel, line.c_str());
}

LoggerEngine::LoggerEngine(int32_t rotationSize) : stream(nullptr), m_rotationSize(rotationSize), m_buf(this)
{
    // The stream is made without a buffer and then pointed at m_buf, so everything written to it
    // reaches flushLine.
    stream.rdbuf(&m_buf);
}

LoggerEngine::~LoggerEngine()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    closeFile();
}

LoggerEngine* LoggerEngine::instance()
{
    // The engine is made on the first call, and every later call returns the same one.
    static LoggerEngine engine;
    return &engine;
}

LoggerEngineInterface* LoggerEngine::engine()
{
    return instance()->activeInterface();
}

LoggerEngineInterface* LoggerEngine::activeInterface()
{
    return redirect ? redirect : this;
}

bool LoggerEngine::isLevel(Level level) const
{
    return isLevelFile(level) || isLevelOut(level);
}

bool LoggerEngine::isLevelFile(Level level) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // File output needs an open file, a non-zero file level and a level at or above that level.
    return m_file && fileLevel != 0 && level >= fileLevel;
}

bool LoggerEngine::isLevelOut(Level level) const
{
    return outLevel != 0 && level >= outLevel;
}

bool LoggerEngine::setFile(Level level, const char* name, bool clear)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Level 0 or a null name closes the file and counts as success.
    if (level == 0 || !name) {
        closeFile();
        return true;
    }
    const std::string path = getLogPath(name);
    m_clear = clear;
    // Asking for the same file without clear keeps it open and only changes the level.
    if (m_file && m_fileName == path && !clear) {
        fileLevel = level;
        return true;
    }
    const std::string oldName = clear && m_file ? m_fileName : std::string();
    closeFile();
    // Clearing deletes the new file and its backup. When the open file had another name, that file
    // and its backup are deleted too.
    if (clear) {
        std::remove(path.c_str());
        std::remove(backupName(path).c_str());
        if (!oldName.empty() && oldName != path) {
            std::remove(oldName.c_str());
            std::remove(backupName(oldName).c_str());
        }
    }
    return openFile(level, path, false);
}

void LoggerEngine::setOut(Level level)
{
    outLevel = level;
}

bool LoggerEngine::write(Level level, const char* text)
{
    writeOut(level, text);
    return writeFile(level, text);
}

bool LoggerEngine::writeFile(Level level, const char* text)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!text || !m_file || fileLevel == 0 || level < fileLevel)
        return false;
    const size_t length = std::strlen(text);
    std::fwrite(text, 1, length, m_file);
    std::fflush(m_file);
    // The size is summed in 64 bits and capped at INT32_MAX, so a large total cannot overflow.
    // Example: with a limit of 1000 and a size of 990, a 20-byte line makes 1010 and rotates.
    fileSize =
        static_cast<int32_t>(std::min<int64_t>(int64_t{fileSize} + static_cast<int64_t>(length), INT32_MAX));
    // The line that crosses the limit still goes into the old file.
    if (fileSize >= m_rotationSize)
        return rotate();
    return true;
}

bool LoggerEngine::writeOut(Level level, const char* text)
{
    if (!text || outLevel == 0 || level < outLevel)
        return false;
    std::fputs(text, stdout);
    return true;
}

void LoggerEngine::setOsFile(Level level)
{
    osFileLevel = level;
}

LoggerEngine::Level LoggerEngine::getOsFile()
{
    return osFileLevel;
}

void LoggerEngine::setOsOut(Level level)
{
    osOutLevel = level;
}

LoggerEngine::Level LoggerEngine::getOsOut()
{
    return osOutLevel;
}

int LoggerEngine::formatSize(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int size = formatSizeV(format, args);
    va_end(args);
    return size;
}

int LoggerEngine::formatSizeV(const char* format, va_list args)
{
    return _vscprintf(format, args);
}

int LoggerEngine::_vscprintf(const char* format, va_list args)
{
    if (!format)
        return -1;
    va_list copy;
    va_copy(copy, args);
    // With a null buffer and size 0, vsnprintf only counts the characters the format would
    // produce, without the NUL; the copy keeps the caller's list usable.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return size;
}

void LoggerEngine::getLogTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                              int& millisecond)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    year = utc.tm_year + 1900;
    month = utc.tm_mon + 1;
    day = utc.tm_mday;
    hour = utc.tm_hour;
    minute = utc.tm_min;
    second = utc.tm_sec;
    // Milliseconds come from the microsecond remainder: a count ending in 234567 microseconds
    // gives 234567 / 1000 = 234.
    millisecond = static_cast<int>(sinceEpoch % 1000000 / 1000);
}

std::string LoggerEngine::backupName(const std::string& path)
{
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // ".bak" goes before the extension only when the last dot follows the last slash:
    // "logs/drv.log" becomes "logs/drv.bak.log", while "a.b/drv" becomes "a.b/drv.bak".
    // Backslashes come back as slashes.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name.insert(dot, ".bak");
    else
        name += ".bak";
    return name;
}

std::string LoggerEngine::getLogPath(const char* name)
{
    // A name with any path separator is used unchanged; a bare name goes into the executable's
    // folder.
    if (std::strchr(name, '/') || std::strchr(name, '\\'))
        return name;
    char program[500];
    // readlink adds no NUL, so only the returned length is used. Example: "/opt/app/driver" with
    // "drv.log" gives "/opt/app/drv.log".
    const ssize_t length = readlink("/proc/self/exe", program, sizeof(program));
    // A link that fills the whole buffer may have been cut short.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(program))
        return std::string("./") + name;
    const std::string programPath(program, static_cast<size_t>(length));
    const size_t slash = programPath.rfind('/');
    if (slash == std::string::npos)
        return std::string("./") + name;
    return programPath.substr(0, slash + 1) + name;
}

bool LoggerEngine::openFile(Level level, const std::string& path, bool continued)
{
    // Append mode keeps earlier content. Seeking to the end lets ftell give the current size,
    // which counts toward rotation.
    FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return false;
    m_file = file;
    m_fileName = path;
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    // A failed ftell returns -1, which the clamp turns into 0.
    fileSize = static_cast<int32_t>(std::clamp<long>(length, 0, INT32_MAX));
    // Readable by all (support tools collect it), writable only by its owner.
    fchmod(fileno(file), 0644);
    // Existing content gets two blank lines before the banner. Rotation reopens with the CONTINUE
    // banner, and other opens use START.
    if (length > 0)
        std::fputs("\n\n", file);
    std::fprintf(file, "%s %s\n\n", timeStamp().c_str(), continued ? ContinueBanner : StartBanner);
    std::fflush(file);
    fileLevel = level;
    return true;
}

void LoggerEngine::closeFile()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
        fileSize = 0;
        m_fileName.clear();
    }
    // The level is reset even when no file was open, so file output stays off until a file is
    // opened again.
    fileLevel = 0;
}

bool LoggerEngine::rotate()
{
    // The name and level are saved first because closeFile clears them.
    const std::string name = m_fileName;
    const Level level = fileLevel;
    closeFile();
    if (common::isFileExists(name.c_str())) {
        const std::string backup = backupName(name);
        // Any earlier backup is removed before the rename, so only one backup is kept.
        std::remove(backup.c_str());
        std::rename(name.c_str(), backup.c_str());
    }
    return openFile(level, name, true);
}

Logger::Logger(std::string name, LoggerEngine* engine, bool enabled)
    : enabled(enabled), m_engine(engine), m_name(std::move(name))
{}

LoggerEngineInterface* Logger::engine() const
{
    // A logger without its own engine uses the process-wide engine's active interface.
    return m_engine ? m_engine->activeInterface() : LoggerEngine::engine();
}

bool Logger::writeLine(LoggerEngineInterface::Level level, const char* format, ...)
{
    if (!enabled)
        return false;
    LoggerEngineInterface* target = engine();
    // The level is checked before formatting, so dropped messages are never formatted.
    if (!target->isLevel(level))
        return false;
    va_list args;
    va_start(args, format);
    const std::string message = formatText(format, args);
    va_end(args);
    if (message.empty())
        return false;

    // stdout gets the name and the message, while the file line also starts with the timestamp and
    // the level tag. The result is true when either target took the line.
    bool written = false;
    if (target->isLevelOut(level)) {
        target->writeOut(level, (m_name + " " + message + "\n").c_str());
        written = true;
    }
    if (target->isLevelFile(level)) {
        target->writeFile(level, (timeStamp() + levelTag(level) + m_name + " " + message + "\n").c_str());
        written = true;
    }
    return written;
}

namespace common {

bool getDriverProfilePath(std::string& out, Logger* logger, bool create)
{
    return getDriverProfilePath(out, ProfileName, logger, create);
}

bool getDriverProfilePath(std::string& out, const char* name, Logger* logger, bool create)
{
    out = std::string("/etc/") + (name ? name : ProfileName);
    // Only the last folder level is made, and only when create is set; otherwise the path is just
    // filled in.
    return !create || makeFolder(out, "getDriverProfilePath", "profile", logger);
}

bool getDriverLogsPath(std::string& out, Logger* logger, bool create)
{
    out = std::string("/var/log/") + ProfileName;
    return !create || makeFolder(out, "getDriverLogsPath", "logs", logger);
}

bool isFileExists(const char* path)
{
    struct stat info;
    // Only regular files count, so a directory at the path gives false.
    return path && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectoryExists(const char* path)
{
    struct stat info;
    return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace common

namespace tools {

std::string localToUtf8(const char* text, int length)
{
    if (!text || !*text)
        return {};
    // No character conversion happens: a length below 1 copies up to the NUL, and any other length
    // copies exactly that many bytes.
    if (length < 1)
        return text;
    return std::string(text, static_cast<size_t>(length));
}

std::string getNetworkErrorCodeMessageUtf8(int code)
{
    if (code == 0)
        return {};
    char buffer[256];
    // The returned pointer is used, since it may point into buffer or at a static text; a null or
    // empty result falls back to "Error code: " and the number.
    const char* text = strerror_r(code, buffer, sizeof(buffer));
    if (!text || !*text)
        return "Error code: " + std::to_string(code);
    return text;
}

bool isWindows81OrHigher()
{
    return false;
}

bool isSupportWindowsWinHttp()
{
    // Returns false here, so getEffectiveProxySettings always reports Off.
    return false;
}

} // namespace tools
