// Qt message handler of the control panel: every diagnostic message becomes one line on standard output.
#pragma once

#include <QString>
#include <QtGlobal>
#include <mutex>

class QTextCodec;

class LogHandler
{
public:
    static QString getConsoleCodepage();
    static void init();
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

private:
    static QTextCodec* g_consoleCodec;
    static std::mutex m_logMutex;
    static int m_threadLen;
    static int m_fileLen;
};
