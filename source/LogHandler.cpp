/*
 * Installs a Qt message handler that prints each message as one line: the writing thread's id in
 * hex, the base name of the source file, then the text. The text is encoded with the console codec
 * when one is set, and as UTF-8 otherwise. One mutex serializes the output and guards the widest
 * thread id and file name seen so far, so that lines pad to keep their columns aligned.
 */
#include "LogHandler.h"

#include <QTextCodec>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

QTextCodec* LogHandler::g_consoleCodec = nullptr;
std::mutex LogHandler::m_logMutex;
// The widest thread id and file name seen so far. They only grow, and are read and written under
// m_logMutex.
int LogHandler::m_threadLen = 0;
int LogHandler::m_fileLen = 0;

namespace {

// "dir/CommandClient.cpp" and "dir\\CommandClient.cpp" both give "CommandClient".
std::string sourceBaseName(const char* path)
{
    if (!path)
        return {};
    std::string name(path);
    const auto lastSeparator = name.find_last_of("/\\");
    if (lastSeparator != std::string::npos)
        name.erase(0, lastSeparator + 1);
    const auto lastDot = name.rfind('.');
    if (lastDot != std::string::npos)
        name.erase(lastDot);
    return name;
}

std::string currentThreadIdHex()
{
    std::ostringstream text;
    text << std::hex << std::this_thread::get_id();
    return text.str();
}

} // namespace

QString LogHandler::getConsoleCodepage()
{
    // The codepage is empty, so init sets no codec and every message goes out as UTF-8.
    return {};
}

void LogHandler::init()
{
    const QString codepage = getConsoleCodepage();
    if (!codepage.isEmpty())
        g_consoleCodec = QTextCodec::codecForName(codepage.toLatin1());
    qInstallMessageHandler(handler);
}

void LogHandler::handler(QtMsgType, const QMessageLogContext& context, const QString& msg)
{
    const std::string sourceName = sourceBaseName(context.file);
    const QByteArray bytes = g_consoleCodec ? g_consoleCodec->fromUnicode(msg) : msg.toUtf8();
    // The message ends at its first NUL byte.
    const std::string message(bytes.constData(),
                              strnlen(bytes.constData(), static_cast<size_t>(bytes.size())));

    std::string threadId = currentThreadIdHex();

    std::lock_guard<std::mutex> lock(m_logMutex);
    const int threadLen = static_cast<int>(threadId.size());
    // A shorter id is left-padded with zeros to the widest seen. A longer id widens later lines
    // only; earlier lines are not redone.
    if (threadLen < m_threadLen)
        threadId.insert(0, static_cast<size_t>(m_threadLen - threadLen), '0');
    else
        m_threadLen = threadLen;
    const int fileLen = static_cast<int>(sourceName.size());
    if (fileLen > m_fileLen)
        m_fileLen = fileLen;

    std::string line;
    line.reserve(threadId.size() + static_cast<size_t>(m_fileLen) + message.size() + 2);
    line.append(threadId).append(1, ' ');
    // Spaces pad the name to m_fileLen so the messages start in one column. With m_fileLen 13,
    // "MainWindow" (10 characters) gets 3 spaces.
    line.append(sourceName).append(static_cast<size_t>(m_fileLen - fileLen), ' ');
    line.append(1, ' ').append(message);
    std::cout << line << std::endl;
}
