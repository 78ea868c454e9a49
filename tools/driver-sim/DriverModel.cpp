/*
 * Holds the simulated driver's configuration, settings, per-type transport states and reply rules,
 * and turns them into the "update" message. The constructor starts from the sample configuration
 * with proxy "off" and with both "reader" and "wsTransport" working. applyCommand runs after a
 * command was answered "ok" and edits the configuration or settings; a true result tells the
 * caller to push a fresh update. Transport credentials live in the first reader's "transport"
 * object, which setTransportMember copies out, edits and writes back, because QJsonObject and
 * QJsonArray members are edited as copies.
 */
#include "DriverModel.h"

#include <QJsonArray>
#include <QJsonDocument>

DriverModel::DriverModel() : config(sampleConfig())
{
    setProxyType(QStringLiteral("off"));
    setState(QStringLiteral("reader"), {QStringLiteral("working"), 0, {}});
    setState(QStringLiteral("wsTransport"), {QStringLiteral("working"), 0, {}});
}

QJsonObject DriverModel::sampleConfig()
{
    const QJsonObject transport{{"address", "wss://transport.orvanta.invalid/"},
                                {"apiAddress", "https://cloud.orvanta.invalid/"},
                                {"login", "driver-sim"},
                                {"password", "driver-sim-password"}};
    return QJsonObject{
        {"readers", QJsonArray{QJsonObject{{"name", "Orvanta Virtual Reader"}, {"transport", transport}}}}};
}

QJsonObject DriverModel::update() const
{
    QJsonObject typeMap;
    // The states map becomes one object keyed by type, wrapped as the single element of the
    // "readers" array; QMap iterates in key order, so the members come out sorted.
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        typeMap[it.key()] =
            QJsonObject{{"state", it->state}, {"message", it->message}, {"apiErrorCode", it->apiErrorCode}};
    }
    QJsonObject message{{"cmd", "update"}, {"status", "ok"}};
    // After clearConfig no "config" member is sent at all, and the settings are only reported
    // inside a configuration.
    if (!config.isEmpty()) {
        QJsonObject withSettings = config;
        withSettings["settings"] = settings;
        message["config"] = withSettings;
    }
    message["state"] = QJsonObject{{"readers", QJsonArray{typeMap}}};
    return message;
}

bool DriverModel::applyCommand(const QJsonObject& command)
{
    const QString cmd = command.value("cmd").toString();
    // A setSettings whose "settings" member is not an object falls through to the final false, so
    // nothing is pushed.
    if (cmd == "setSettings" && command.value("settings").isObject()) {
        settings = command.value("settings").toObject();
        return true;
    }
    if (cmd == "setConfig")
        return applySetConfig(command);
    if (cmd == "activateReader")
        return applyActivateReader(command);
    return false;
}

bool DriverModel::applySetConfig(const QJsonObject& command)
{
    // The new configuration arrives as JSON text inside a string; unparsable text, a non-object or
    // "{}" all give an empty object and are refused without touching the current configuration.
    const QJsonObject newConfig =
        QJsonDocument::fromJson(command.value("config").toString().toUtf8()).object();
    if (newConfig.isEmpty())
        return false;
    // Read before the assignment below, because with saveTransportCredentials the old address,
    // login and password are copied into the new configuration; apiAddress is not carried over.
    const QJsonObject oldTransport =
        config.value("readers").toArray().at(0).toObject().value("transport").toObject();
    config = newConfig;
    if (command.value("saveTransportCredentials").toBool()) {
        for (const char* name : {"address", "login", "password"})
            setTransportMember(name, oldTransport.value(name).toString());
    }
    const QJsonObject transport =
        config.value("readers").toArray().at(0).toObject().value("transport").toObject();
    // An empty or missing login marks the reader as not activated, e.g. a new configuration whose
    // transport has no "login" reports "readerNotActivated".
    const bool activated = !transport.value("login").toString().isEmpty();
    setState(QStringLiteral("reader"), {activated ? "working" : "readerNotActivated", 0, {}});
    return true;
}

bool DriverModel::applyActivateReader(const QJsonObject& command)
{
    // Each field overwrites the stored one even when the command lacks it, which then stores an
    // empty string.
    setTransportMember("login", command.value("login").toString());
    setTransportMember("password", command.value("password").toString());
    setTransportMember("address", command.value("transportAddress").toString());
    setTransportMember("apiAddress", command.value("apiAddress").toString());
    setState(QStringLiteral("reader"), {QStringLiteral("working"), 0, {}});
    setState(QStringLiteral("wsTransport"), {QStringLiteral("working"), 0, {}});
    return true;
}

void DriverModel::setTransportMember(const QString& name, const QString& value)
{
    QJsonArray readers = config.value("readers").toArray();
    // With no readers yet, a fresh reader is built and appended, so this also works after
    // clearConfig.
    QJsonObject reader = readers.isEmpty() ? QJsonObject{} : readers.first().toObject();
    QJsonObject transport = reader.value("transport").toObject();
    transport[name] = value;
    reader["transport"] = transport;
    if (readers.isEmpty())
        readers.append(reader);
    else
        readers[0] = reader;
    config["readers"] = readers;
}
