/*
 * Loads TLS material, opens the listening port and builds one CloudApi for the address actually
 * bound, then wraps each accepted descriptor in a plain or TLS socket and hands it to a new
 * SimConnection.
 */
#include "SimServer.h"

#include "CloudApi.h"
#include "SimConnection.h"
#include "SimLog.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>

#include <cstdio>

SimServer::SimServer(const SimOptions& options) : m_options(options) {}

SimServer::~SimServer() = default;

bool SimServer::start(QString& error)
{
    // TLS is loaded before listening, so a bad certificate or key ends start without opening the
    // port.
    if (m_options.tls() && !loadTls(error))
        return false;
    if (!listen(m_options.listenAddress, m_options.port)) {
        error = "cannot listen on " + m_options.listenAddress.toString() + ':' +
                QString::number(m_options.port) + ": " + errorString();
        return false;
    }
    // Built from the bound address and port rather than the options, so with --port 0 the URL
    // carries the port the system chose.
    QUrl url;
    url.setScheme(m_options.tls() ? "https" : "http");
    url.setHost(serverAddress().toString());
    url.setPort(serverPort());
    m_api = std::make_unique<CloudApi>(m_options, url.toString());
    SimLog::listening(serverAddress(), serverPort(), url.scheme(), url.toString());
    return true;
}

bool SimServer::loadTls(QString& error)
{
    if (!QSslSocket::supportsSsl()) {
        error = "this Qt build has no TLS support";
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_options.certFile, QSsl::Pem);
    if (chain.isEmpty()) {
        error = "no PEM certificate in " + m_options.certFile;
        return false;
    }
    QFile keyFile(m_options.keyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        error = "cannot read " + m_options.keyFile + ": " + keyFile.errorString();
        return false;
    }
    const QByteArray keyBytes = keyFile.readAll();
    // The key file may hold either kind; RSA is tried first, then EC, both without a passphrase.
    QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        error = "no unencrypted RSA or EC private key in " + m_options.keyFile;
        return false;
    }
    m_tls = QSslConfiguration::defaultConfiguration();
    m_tls.setLocalCertificateChain(chain);
    m_tls.setPrivateKey(key);
    m_tls.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients are not asked for certificates.
    m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

void SimServer::incomingConnection(qintptr descriptor)
{
    if (!m_options.tls()) {
        auto* socket = new QTcpSocket;
        if (socket->setSocketDescriptor(descriptor))
            new SimConnection(socket, *m_api, m_options.framing);
        else
            delete socket;
        return;
    }
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_tls);
    connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), socket,
            [](const QList<QSslError>& errors) {
                for (const QSslError& sslError : errors)
                    std::fprintf(stderr, "cloud-sim: TLS: %s\n", qPrintable(sslError.errorString()));
            });
    // A peer that simply closes is the normal end of a connection and is not reported.
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError code) {
        if (code != QAbstractSocket::RemoteHostClosedError)
            std::fprintf(stderr, "cloud-sim: connection: %s\n", qPrintable(socket->errorString()));
    });
    // SimConnection takes the socket before the handshake starts; the lambdas above use the socket
    // as context, so they go away with it.
    new SimConnection(socket, *m_api, m_options.framing);
    socket->startServerEncryption();
}
