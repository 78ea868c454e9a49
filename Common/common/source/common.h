// The common foundation's levelled logger, the driver's profile and log folders, and small platform tools.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

// What a component's log lines are handed to: a file sink and a console sink, each with its own threshold.
class LoggerEngineInterface
{
public:
    // Greater is more severe; as a threshold, 0 switches a sink off.
    using Level = int32_t;
    static constexpr Level LevelDebug = 2;
    static constexpr Level LevelInfo = 3;
    static constexpr Level LevelError = 4;

    virtual bool isLevel(Level level) const = 0;
    virtual bool isLevelFile(Level level) const = 0;
    virtual bool isLevelOut(Level level) const = 0;
    // Level 0 or a null name switches the file sink off; `clear` deletes the old file and its backup first.
    virtual bool setFile(Level level, const char* name, bool clear) = 0;
    virtual void setOut(Level level) = 0;
    virtual bool write(Level level, const char* text) = 0;
    virtual bool writeFile(Level level, const char* text) = 0;
    virtual bool writeOut(Level level, const char* text) = 0;
    // The levels at which lines written to the engine's stream reach the two sinks.
    virtual void setOsFile(Level level) = 0;
    virtual Level getOsFile() = 0;
    virtual void setOsOut(Level level) = 0;
    virtual Level getOsOut() = 0;

protected:
    // Never deleted through this interface.
    ~LoggerEngineInterface() = default;
};

// The process-wide log engine: a log file rotated at a size limit with one backup, and standard output.
class LoggerEngine : public LoggerEngineInterface
{
public:
    static constexpr int32_t DefaultRotationSize = 104857600; // 100 MiB

    // Turns what is written to `stream` into whole lines for the sinks; empty lines are dropped.
    class os_buf : public std::streambuf
    {
    public:
        explicit os_buf(LoggerEngine* engine) : m_engine(engine) {}

    protected:
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int_type overflow(int_type ch) override;

    private:
        void flushLine();

        LoggerEngine* m_engine;
        std::vector<char> m_line;
        std::recursive_mutex m_mutex;
    };

    // `rotationSize` is the file size at which the log file moves to its backup.
    explicit LoggerEngine(int32_t rotationSize = DefaultRotationSize);
    ~LoggerEngine();
    LoggerEngine(const LoggerEngine&) = delete;
    LoggerEngine& operator=(const LoggerEngine&) = delete;

    static LoggerEngine* instance();
    static LoggerEngineInterface* engine();
    LoggerEngineInterface* activeInterface();

    bool isLevel(Level level) const override;
    bool isLevelFile(Level level) const override;
    bool isLevelOut(Level level) const override;
    bool setFile(Level level, const char* name, bool clear) override;
    void setOut(Level level) override;
    bool write(Level level, const char* text) override;
    bool writeFile(Level level, const char* text) override;
    bool writeOut(Level level, const char* text) override;
    void setOsFile(Level level) override;
    Level getOsFile() override;
    void setOsOut(Level level) override;
    Level getOsOut() override;

    // The number of characters that the format and its arguments produce.
    static int formatSize(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static int formatSizeV(const char* format, va_list args);
    static int _vscprintf(const char* format, va_list args);
    // The current time in UTC.
    static void getLogTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                           int& millisecond);
    // The name of the file that keeps the previous part of `path`: ".bak" before the extension.
    static std::string backupName(const std::string& path);

    Level fileLevel = 0;
    Level outLevel = 0;
    // When set, activeInterface() answers it instead of this engine.
    LoggerEngineInterface* redirect = nullptr;
    // Bytes in the log file: its length when opened plus what was written since.
    int32_t fileSize = 0;
    // Lines written here reach the file sink at osFileLevel and the console sink at osOutLevel.
    std::ostream stream;
    Level osFileLevel = 0;
    Level osOutLevel = 0;

private:
    static std::string getLogPath(const char* name);
    bool openFile(Level level, const std::string& path, bool continued);
    void closeFile();
    bool rotate();

    const int32_t m_rotationSize;
    FILE* m_file = nullptr;
    std::string m_fileName;
    bool m_clear = false;
    mutable std::recursive_mutex m_mutex;
    os_buf m_buf;
};

// A component's front end to the log engine: adds the component's name, and in the file the time and level.
class Logger
{
public:
    // A null engine means the process-wide one.
    explicit Logger(std::string name, LoggerEngine* engine = nullptr, bool enabled = true);

    LoggerEngineInterface* engine() const;
    // Formats the message printf-style and writes it as one line; true when a sink took it.
    bool writeLine(LoggerEngineInterface::Level level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // The logger writes only while this is set.
    bool enabled;

private:
    LoggerEngine* m_engine;
    std::string m_name;
};

namespace common {

// "/etc/" followed by the profile name ("Orvanta" by default). With `create` the folder is made (one level,
// mode 0755); a folder that already exists is success.
bool getDriverProfilePath(std::string& out, Logger* logger, bool create);
bool getDriverProfilePath(std::string& out, const char* name, Logger* logger, bool create);
// "/var/log/Orvanta", made the same way with `create`.
bool getDriverLogsPath(std::string& out, Logger* logger, bool create);
bool isFileExists(const char* path);
bool isDirectoryExists(const char* path);

} // namespace common

namespace tools {

// Texts are UTF-8 already here: a length below 1 takes the whole NUL-terminated text.
std::string localToUtf8(const char* text, int length);
std::string getNetworkErrorCodeMessageUtf8(int code);
bool isWindows81OrHigher();
bool isSupportWindowsWinHttp();

} // namespace tools
