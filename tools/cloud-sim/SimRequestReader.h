// Reads one HTTP/1.1 request (head and Content-Length body) from the bytes of a connection.
#pragma once

#include "SimMessage.h"

class SimRequestReader
{
public:
    enum class State
    {
        NeedMore,
        Complete,
        Bad
    };

    static constexpr int maxHeadSize = 64 * 1024;
    static constexpr int maxBodySize = 1024 * 1024;

    // Takes the next bytes; once Complete or Bad, further bytes are ignored.
    State feed(const QByteArray& bytes);

    State state() const { return m_state; }
    const SimRequest& request() const { return m_request; }
    int errorStatus() const { return m_errorStatus; }
    const QString& errorText() const { return m_errorText; }

private:
    State parseHead(const QByteArray& head);
    State fail(int status, const QString& text);

    State m_state = State::NeedMore;
    QByteArray m_buffer;
    bool m_headDone = false;
    int m_bodyLength = 0;
    SimRequest m_request;
    int m_errorStatus = 0;
    QString m_errorText;
};
