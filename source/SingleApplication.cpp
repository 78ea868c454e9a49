#include "SingleApplication.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <unistd.h>

namespace {
// A frame is one type byte, a big-endian 32-bit payload length and the payload.
constexpr int frameHeaderSize = 5;
// Messages carry a command line; anything far larger is not one of ours.
constexpr quint32 maxPayloadSize = 1024 * 1024;
} // namespace

SingleApplication::SingleApplication(int& argc, char** argv, bool allowSecondary, Options options,
                                     int timeout, const QString& userData)
    : QApplication(argc, argv)
{
    const QString runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeDir.isEmpty()) {
        // Without a private folder there is no safe place for the key: run on our own.
        qDebug() << "SingleApplication::SingleApplication e no runtime folder";
        primary = true;
        return;
    }
    const QString key = instanceKey(options, userData);
    socketPath = QDir(runtimeDir).filePath(key + QStringLiteral(".sock"));
    lockFile = std::make_unique<QLockFile>(QDir(runtimeDir).filePath(key + QStringLiteral(".lock")));
    lockFile->setStaleLockTime(0);

    if (lockFile->tryLock(0)) {
        startPrimary();
        return;
    }
    lockFile.reset();
    if (connectToPrimary(timeout) && options.testFlag(SecondaryNotification))
        writeFrame(FrameNewInstance, QByteArray(), timeout);
    if (!allowSecondary) {
        if (socket)
            socket->waitForBytesWritten(timeout);
        ::exit(0);
    }
}

SingleApplication::~SingleApplication()
{
    if (server)
        server->close();
}

bool SingleApplication::isPrimary() const
{
    return primary;
}

bool SingleApplication::isSecondary() const
{
    return !primary;
}

QString SingleApplication::serverName() const
{
    return socketPath;
}

bool SingleApplication::sendMessage(const QByteArray& message, int timeout)
{
    if (primary || !connectToPrimary(timeout))
        return false;
    return writeFrame(FrameMessage, message, timeout);
}

QString SingleApplication::instanceKey(Options options, const QString& userData) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("SingleApplication");
    hash.addData(applicationName().toUtf8());
    hash.addData(organizationName().toUtf8());
    hash.addData(organizationDomain().toUtf8());
    if (!options.testFlag(ExcludeAppVersion))
        hash.addData(applicationVersion().toUtf8());
    if (!options.testFlag(ExcludeAppPath))
        hash.addData(applicationFilePath().toUtf8());
    if (options.testFlag(User))
        hash.addData(QByteArray::number(static_cast<qulonglong>(::getuid())));
    hash.addData(userData.toUtf8());
    // A short name keeps the socket path well inside the limit of a Unix socket address.
    return QString::fromLatin1(hash.result().toHex().left(32));
}

void SingleApplication::startPrimary()
{
    primary = true;
    // The lock proves that no primary runs, so a socket file left behind is stale.
    QLocalServer::removeServer(socketPath);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        qDebug().noquote() << "SingleApplication::startPrimary e" << server->errorString();
        return;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleApplication::onNewConnection);
}

bool SingleApplication::connectToPrimary(int timeout)
{
    if (socket && socket->state() == QLocalSocket::ConnectedState)
        return true;
    if (socketPath.isEmpty())
        return false;
    if (!socket)
        socket = new QLocalSocket(this);
    // The primary may hold the lock a moment before it listens: retry until the time is up.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        socket->connectToServer(socketPath);
        const int left = std::max(0, timeout - static_cast<int>(timer.elapsed()));
        if (socket->waitForConnected(left))
            return true;
        if (timer.elapsed() >= timeout)
            return false;
        QThread::msleep(10);
    }
}

bool SingleApplication::writeFrame(FrameType type, const QByteArray& payload, int timeout)
{
    if (static_cast<quint64>(payload.size()) > maxPayloadSize)
        return false;
    QByteArray frame(frameHeaderSize, '\0');
    frame[0] = static_cast<char>(type);
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data() + 1);
    frame += payload;
    if (socket->write(frame) != frame.size())
        return false;
    while (socket->bytesToWrite() > 0)
        if (!socket->waitForBytesWritten(timeout))
            return false;
    return true;
}

void SingleApplication::onNewConnection()
{
    while (QLocalSocket* client = server->nextPendingConnection()) {
        const quint32 instanceId = nextInstanceId++;
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this,
                [this, client, instanceId] { readFrames(client, instanceId); });
        readFrames(client, instanceId);
    }
}

void SingleApplication::readFrames(QLocalSocket* client, quint32 instanceId)
{
    while (client->bytesAvailable() >= frameHeaderSize) {
        char header[frameHeaderSize];
        client->peek(header, frameHeaderSize);
        const auto type = static_cast<quint8>(header[0]);
        const quint32 size = qFromBigEndian<quint32>(header + 1);
        if ((type != FrameNewInstance && type != FrameMessage) || size > maxPayloadSize) {
            qDebug() << "SingleApplication::readFrames e bad frame";
            client->abort();
            return;
        }
        if (static_cast<quint64>(client->bytesAvailable()) < frameHeaderSize + size)
            return;
        client->skip(frameHeaderSize);
        const QByteArray payload = client->read(size);
        if (type == FrameNewInstance)
            emit instanceStarted();
        else
            emit receivedMessage(instanceId, payload);
    }
}
