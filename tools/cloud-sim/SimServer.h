// Listening socket of cloud-sim: accepts connections over plain TCP or TLS and hands each to a SimConnection.
#pragma once

#include "SimOptions.h"

#include <QSslConfiguration>
#include <QTcpServer>

#include <memory>

class CloudApi;

class SimServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit SimServer(const SimOptions& options);
    ~SimServer() override;

    // Loads the certificate (when given), opens the port and announces it; false with a message otherwise.
    bool start(QString& error);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool loadTls(QString& error);

    const SimOptions& m_options;
    QSslConfiguration m_tls;
    std::unique_ptr<CloudApi> m_api;
};
