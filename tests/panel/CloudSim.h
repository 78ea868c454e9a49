// Runs tools/cloud-sim for a test on a free port (HTTPS with a test CA, or HTTP); collects its requests.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class CloudSim
{
public:
    enum class Scheme
    {
        Http,
        Https
    };

    // extraArguments: cloud-sim's own options (faults, account); see cloud-sim --help.
    explicit CloudSim(const QStringList& extraArguments = {}, Scheme scheme = Scheme::Https);
    ~CloudSim();
    CloudSim(const CloudSim&) = delete;
    CloudSim& operator=(const CloudSim&) = delete;

    // True once cloud-sim listens; otherwise error() says why.
    bool start();
    const QString& error() const { return m_error; }

    quint16 port() const { return m_port; }
    // Scheme, host name the certificate is made for, and port: "https://localhost:PORT".
    QString url() const;

    // The logged requests so far, oldest first (each {"method","path","headers","body"}).
    const QList<QJsonObject>& requests();
    // Waits (running the event loop) until at least count requests are logged; false when the time-out passes
    // or cloud-sim ends first, which fails the test with how it ended.
    bool waitForRequests(int count, int timeoutMs = 10000);

    // Every value of the header of that name (case-insensitive) in one logged request.
    static QStringList headerValues(const QJsonObject& request, const QString& name);

private:
    void readLines();

    QStringList m_arguments;
    Scheme m_scheme;
    QProcess m_process;
    QByteArray m_pending;
    quint16 m_port = 0;
    QString m_error;
    QList<QJsonObject> m_requests;
};
