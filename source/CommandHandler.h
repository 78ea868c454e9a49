// Protocol layer of the driver link: link state, commands and their replies, and the driver's pushed updates.
#pragma once

#include "CommandClient.h"
#include "CommandRequest.h"
#include "DriverReaderState.h"
#include "DriverSettings.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <list>
#include <memory>
#include <string>

class CommandHandler : public QObject
{
    Q_OBJECT
public:
    enum State : int
    {
        StateStopped = 0,
        StateConnecting = 1,
        StateServiceUnavailable = 2,
        StateDriverUnavailable = 3,
        StateDriverConnected = 4,
        StateDriverStateKnown = 5
    };

    struct FullState
    {
        State state = StateStopped;
        DriverReaderTypeStates typeStates;
    };

    struct DriverConfig
    {
        struct Reader
        {
            struct Transport
            {
                bool valid = false;
                QString address;
                QString apiAddress;
                QString login;
                QString password;
            };
            Transport transport;
        };
        bool valid = false;
        Reader reader;
    };

    struct CommandEventRegisterRemoteDevice
    {
        // The whole event as received; its members go back to the driver with the answer.
        QJsonObject event;
        QString displayName;
        bool once = false;
    };

    explicit CommandHandler(CommandClient& client, QObject* parent = nullptr);

    const FullState& getState() const { return fullState; }
    static bool isStateConnected(State state) { return state > StateDriverUnavailable; }
    DriverConfig& driverConfig() { return config; }

    void send(std::shared_ptr<CommandRequest> request);
    void cancel(std::shared_ptr<CommandRequest> request);

    // Checks a driver configuration (pushed or read from a "*.cfg" file) and fills `cfg`; true when accepted.
    static bool loadDriverConfig(QJsonObject& obj, DriverConfig& cfg);

signals:
    void state(CommandHandler::FullState state);
    void commandEventRegisterRemoteDevice(CommandHandler::CommandEventRegisterRemoteDevice evt);
    void commandEventCancelRegisterRemoteDevice();
    void driverSettings(DriverSettings settings);

private slots:
    void onClientState(CommandClient::State state);
    void onClientData(QJsonObject root);

private:
    void setState(State s, const DriverReaderTypeStates& states = DriverReaderTypeStates());
    void failPendingRequests();
    void onDriverUpdateData(QJsonObject& root);
    void onDriverConfig(QJsonObject& obj);
    void onDriverStates(QJsonObject& obj);
    void onDriverEvents(QJsonObject& obj);
    void onDriverSettings(QJsonObject& obj);

    CommandClient& client;
    FullState fullState;
    DriverConfig config;
    std::string lastTransportError;
    int lastTransportErrorCode = 0;
    std::list<std::shared_ptr<CommandRequest>> pending;
    QJsonObject lastSettingsJson;
    DriverSettings lastSettings;
};

Q_DECLARE_METATYPE(CommandHandler::FullState)
Q_DECLARE_METATYPE(CommandHandler::CommandEventRegisterRemoteDevice)
Q_DECLARE_METATYPE(DriverSettings)
