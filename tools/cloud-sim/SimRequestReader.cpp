/*
 * Buffers connection bytes until the blank line that ends the head, parses the request line and
 * headers from it, then waits for as many body bytes as Content-Length gives. Every failure goes
 * through fail, which records an HTTP status and text, drops the buffer and leaves the reader in
 * Bad for good.
 */
#include "SimRequestReader.h"

SimRequestReader::State SimRequestReader::feed(const QByteArray& bytes)
{
    if (m_state != State::NeedMore)
        return m_state;
    m_buffer.append(bytes);
    if (!m_headDone) {
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // Checked before any terminator arrives as well, so a head that never ends cannot grow
            // the buffer without bound.
            if (m_buffer.size() > maxHeadSize)
                return fail(431, "request head too large");
            return m_state;
        }
        if (end > maxHeadSize)
            return fail(431, "request head too large");
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        m_headDone = true;
        if (parseHead(head) != State::NeedMore)
            return m_state;
    }
    if (m_buffer.size() < m_bodyLength)
        return m_state;
    // Bytes past the body are dropped; with no Content-Length the body stays empty.
    m_request.body = m_buffer.left(m_bodyLength);
    m_buffer.clear();
    m_state = State::Complete;
    return m_state;
}

SimRequestReader::State SimRequestReader::parseHead(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    // trimmed drops the trailing '\r'; an empty head yields one empty word and fails here.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty() ||
        !requestLine[2].startsWith("HTTP/1."))
        return fail(400, "malformed request line");
    m_request.method = requestLine[0];
    m_request.target = requestLine[1];
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const int colon = line.indexOf(':');
        // Rejects a line without a colon or one that starts with a colon.
        if (colon <= 0)
            return fail(400, "malformed header line");
        m_request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    if (!m_request.header("Transfer-Encoding").isEmpty())
        return fail(501, "request bodies with Transfer-Encoding are not supported");
    const QByteArray length = m_request.header("Content-Length");
    if (!length.isEmpty()) {
        bool ok = false;
        const qulonglong value = length.toULongLong(&ok);
        if (!ok)
            return fail(400, "malformed Content-Length");
        // Compared while still unsigned, before the cast to int.
        if (value > maxBodySize)
            return fail(413, "request body too large");
        m_bodyLength = static_cast<int>(value);
    }
    return m_state;
}

SimRequestReader::State SimRequestReader::fail(int status, const QString& text)
{
    m_errorStatus = status;
    m_errorText = text;
    m_buffer.clear();
    m_state = State::Bad;
    return m_state;
}
