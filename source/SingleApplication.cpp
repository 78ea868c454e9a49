#include "SingleApplication.h"

#include "InstanceClient.h"
#include "InstanceLock.h"
#include "InstanceServer.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>
#include <unistd.h>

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
    const QString lockPath = QDir(runtimeDir).filePath(key + QStringLiteral(".lock"));
    lock = std::make_unique<InstanceLock>(lockPath);

    switch (lock->tryLock()) {
    case InstanceLock::Result::Acquired:
        startPrimary();
        return;
    case InstanceLock::Result::Failed:
        // Only a live primary may keep this start out; whatever else is wrong, the user still gets a window.
        qDebug().noquote() << "SingleApplication::SingleApplication e instance lock" << lockPath
                           << "unusable:" << lock->errorString()
                           << "- running without the single-instance guard";
        lock.reset();
        socketPath.clear();
        primary = true;
        return;
    case InstanceLock::Result::HeldByAnother:
        break;
    }
    lock.reset();
    if (connectToPrimary(timeout) && options.testFlag(SecondaryNotification))
        client->send(InstanceServer::FrameNewInstance, QByteArray(), timeout);
    if (!allowSecondary)
        ::exit(0);
}

SingleApplication::~SingleApplication()
{
    // The socket goes before the lock, so that it never removes the file of a primary that follows.
    server.reset();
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
    return client->send(InstanceServer::FrameMessage, message, timeout);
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
    server = std::make_unique<InstanceServer>(socketPath);
    connect(server.get(), &InstanceServer::instanceStarted, this, &SingleApplication::instanceStarted);
    connect(server.get(), &InstanceServer::receivedMessage, this, &SingleApplication::receivedMessage);
}

bool SingleApplication::connectToPrimary(int timeout)
{
    if (socketPath.isEmpty())
        return false;
    if (!client)
        client = std::make_unique<InstanceClient>(socketPath);
    return client->connectToPrimary(timeout);
}
