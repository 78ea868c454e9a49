// SingleApplication: a QApplication that keeps one primary instance per user and passes messages to it.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <memory>

class InstanceClient;
class InstanceLock;
class InstanceServer;

class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    enum Mode
    {
        User = 1 << 0,
        System = 1 << 1,
        SecondaryNotification = 1 << 2,
        ExcludeAppVersion = 1 << 3,
        ExcludeAppPath = 1 << 4,
    };
    Q_DECLARE_FLAGS(Options, Mode)

    // The lock and the socket live in the user's runtime folder, which only that user can enter. Only a lock
    // held by a live instance makes this one a secondary; when the lock cannot be used at all, this instance
    // runs as a primary without the guard, as it does without a runtime folder. A secondary instance when
    // allowSecondary is false announces itself (with SecondaryNotification) and exits with 0.
    SingleApplication(int& argc, char** argv, bool allowSecondary = false, Options options = Mode::User,
                      int timeout = 1000, const QString& userData = QString());
    ~SingleApplication() override;

    bool isPrimary() const;
    bool isSecondary() const;

    // Delivers one message to the primary instance; false when it could not be reached in time.
    bool sendMessage(const QByteArray& message, int timeout = 100);

    // Where the instance key's lock and socket live; empty when the runtime folder is unusable.
    QString serverName() const;

signals:
    void instanceStarted();
    void receivedMessage(quint32 instanceId, QByteArray message);

private:
    QString instanceKey(Options options, const QString& userData) const;
    void startPrimary();
    bool connectToPrimary(int timeout);

    bool primary = false;
    QString socketPath;
    std::unique_ptr<InstanceLock> lock;
    std::unique_ptr<InstanceServer> server;
    std::unique_ptr<InstanceClient> client;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::Options)
