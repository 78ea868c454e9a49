// Base of a cloud request: the server address and credentials, and the handling of its reply or failure.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

class HttpReply;

class HttpRequest : public QObject
{
    Q_OBJECT
public:
    // A failed exchange (code 0 and the HTTP client's text) or a reply outside 200 to 299 (its status and
    // body).
    class Error
    {
    public:
        Error() = default;
        explicit Error(const QString& message);
        Error(int code, const QString& message);
        Error(const Error& other) = default;
        Error& operator=(const Error& other) = default;

        int code = 0;
        QString message;
        QByteArray data;
    };

    HttpRequest() = default;

    void setAddress(const QString& address) { m_address = address; }
    void setLogin(const QString& login) { m_login = login; }
    void setPassword(const QString& password) { m_password = password; }
    const QString& address() const { return m_address; }
    const QString& login() const { return m_login; }
    const QString& password() const { return m_password; }

    // Called on the main thread once the exchange has ended; the reply and the error's bytes
    // are valid only during the call.
    virtual void processReply(HttpReply* reply);
    virtual void processError(const HttpRequest::Error& err);

signals:
    void data(QByteArray data);
    void error(HttpRequest::Error err);

private:
    QString m_address;
    QString m_login;
    QString m_password;
};

Q_DECLARE_METATYPE(HttpRequest::Error)
