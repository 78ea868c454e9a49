/*
 * Connects CommandClient to the rest of the program. Replies are matched by id to the pending
 * CommandRequests, and "update" pushes become the driver config, settings signals, reader states
 * and remote-device events. The link state and the reader states are folded into one FullState,
 * which is emitted only when it changes. A request becomes pending only after it is written, and
 * any link state other than connected fails every pending request. A transport error is
 * remembered, so a transport that is reconnecting keeps showing it.
 */
#include "CommandHandler.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <vector>

namespace {

// Lower case without trailing '/': "HTTPS://Cloud//" and "https://cloud" name the same service.
QString normalizedAddress(const QJsonValue& value)
{
    QString address = value.toString().toLower();
    // Every trailing slash goes, not just one: "a///" becomes "a", and "/" becomes empty.
    while (address.endsWith('/'))
        address.chop(1);
    return address;
}

void logLine(const QString& line)
{
    qDebug().noquote() << line;
}

// The driver settings are read by the common foundation's parser, which refuses the escape that Qt writes for
// a lone surrogate (valid JSON that Qt accepts); such an escape is handed on as U+FFFD.
QByteArray withLoneSurrogatesReplaced(QByteArray json)
{
    for (int i = 0; i + 5 < json.size(); ++i) {
        if (json[i] != '\\')
            continue;
        const bool surrogate = json[i + 1] == 'u' && (json[i + 2] == 'd' || json[i + 2] == 'D') &&
                               QByteArrayLiteral("89abcdefABCDEF").contains(json[i + 3]);
        if (surrogate)
            json.replace(i + 2, 4, "fffd");
        ++i; // the escaped character is not the start of another escape
    }
    return json;
}

} // namespace

CommandHandler::CommandHandler(CommandClient& client, QObject* parent) : QObject(parent), client(client)
{
    qRegisterMetaType<CommandHandler::FullState>("CommandHandler::FullState");
    qRegisterMetaType<CommandHandler::CommandEventRegisterRemoteDevice>(
        "CommandHandler::CommandEventRegisterRemoteDevice");
    qRegisterMetaType<DriverSettings>("DriverSettings");
    connect(&client, &CommandClient::data, this, &CommandHandler::onClientData);
    connect(&client, &CommandClient::state, this, &CommandHandler::onClientState);
}

void CommandHandler::send(std::shared_ptr<CommandRequest> request)
{
    // A request the client cannot write fails here, synchronously, and never enters pending, so no
    // reply or link change can fail it a second time.
    if (!client.send(request->data)) {
        request->processError(ApiError(true));
        return;
    }
    pending.push_back(std::move(request));
}

void CommandHandler::cancel(std::shared_ptr<CommandRequest> request)
{
    // Cancelling a request that has already been answered or failed, or was never sent, does
    // nothing. A reply with its id is then dropped in onClientData.
    const auto it = std::find(pending.begin(), pending.end(), request);
    if (it != pending.end())
        pending.erase(it);
}

void CommandHandler::onClientState(CommandClient::State clientState)
{
    // Every enumerator has its own case; this value only initialises s.
    State s = StateStopped;
    switch (clientState) {
    case CommandClient::StateStopped:
        s = StateStopped;
        break;
    case CommandClient::StateConnecting:
        // A retry after a failure keeps showing the failure.
        s = fullState.state == StateServiceUnavailable || fullState.state == StateDriverUnavailable
                ? fullState.state
                : StateConnecting;
        break;
    case CommandClient::StateServiceUnavailable:
        s = StateServiceUnavailable;
        break;
    case CommandClient::StateError:
        s = StateDriverUnavailable;
        break;
    case CommandClient::StateConnected:
        s = StateDriverConnected;
        break;
    }
    setState(s);
    // setState runs first, so slots that receive the failures already see the new state.
    if (clientState != CommandClient::StateConnected)
        failPendingRequests();
}

// Fails, in the order of sending, the requests pending when the link changed. A slot may cancel a
// later one (it then gets no error) or send a new one (it stays pending).
void CommandHandler::failPendingRequests()
{
    // Copied because processError slots may cancel or send requests, changing pending while it is
    // walked.
    const std::vector<std::shared_ptr<CommandRequest>> failing(pending.begin(), pending.end());
    for (const auto& request : failing) {
        const auto it = std::find(pending.begin(), pending.end(), request);
        if (it == pending.end())
            continue;
        pending.erase(it);
        request->processError(ApiError(true));
    }
}

void CommandHandler::setState(State s, const DriverReaderTypeStates& states)
{
    DriverReaderTypeStates shown(states);
    const auto transport = shown.state(DriverReaderStateType::wsTransport);
    // The message and code of the last transport error are stored, so later connecting states can
    // show them in place of the plain state.
    if (transport.state == DriverReaderState::wsClientError) {
        lastTransportError = transport.message;
        lastTransportErrorCode = transport.apiErrorCode;
    } else if (transport.state == DriverReaderState::wsClientConnecting) {
        // A transport that reconnects after an error keeps showing that error.
        shown.set(DriverReaderStateType::wsTransport, DriverReaderState::wsClientError,
                  lastTransportError.c_str(), lastTransportErrorCode);
    } else {
        // Any other transport state, including none reported, forgets the stored error.
        lastTransportError.clear();
        lastTransportErrorCode = 0;
    }
    // A state equal to the last one emitted, with equal type states, is dropped, so repeated
    // pushes do not re-emit.
    if (s == fullState.state && shown.equals(fullState.typeStates))
        return;
    fullState.state = s;
    fullState.typeStates = shown;
    emit state(fullState);
}

void CommandHandler::onClientData(QJsonObject root)
{
    const QString cmd = root.value(QStringLiteral("cmd")).toString();
    if (cmd.isEmpty()) {
        logLine(QStringLiteral("CommandHandler::onClientData no cmd field"));
        return;
    }
    // A missing or different status counts as failure. Without an errorMessage the error text
    // stays empty.
    const bool ok = root.value(QStringLiteral("status")).toString() == QStringLiteral("ok");
    QString errorText;
    if (!ok) {
        const QString errorMessage = root.value(QStringLiteral("errorMessage")).toString();
        if (!errorMessage.isEmpty())
            errorText = tr("Статус: ") + errorMessage;
    }

    const QString id = root.value(QStringLiteral("id")).toString();
    if (!id.isEmpty()) {
        const auto it = std::find_if(pending.begin(), pending.end(),
                                     [&id](const std::shared_ptr<CommandRequest>& r) { return r->id == id; });
        // A reply whose id is no longer pending is dropped, for example after a cancel or after
        // failPendingRequests.
        if (it == pending.end())
            return;
        // Held here: the slot may drop the operation's own reference.
        const std::shared_ptr<CommandRequest> request = *it;
        pending.erase(it);
        if (ok)
            request->processReply(root);
        else
            request->processError(ApiError(errorText));
        return;
    }
    // A message without an id is handled only when it is an "update" with status "ok"; any other
    // is ignored.
    if (ok && cmd == QStringLiteral("update"))
        onDriverUpdateData(root);
}

void CommandHandler::onDriverUpdateData(QJsonObject& root)
{
    // The order is config, then the settings nested in it, then states, then events; each part is
    // skipped when missing or empty.
    QJsonObject configObject = root.value(QStringLiteral("config")).toObject();
    if (!configObject.isEmpty()) {
        onDriverConfig(configObject);
        QJsonObject settings = configObject.value(QStringLiteral("settings")).toObject();
        if (!settings.isEmpty())
            onDriverSettings(settings);
    }
    QJsonObject states = root.value(QStringLiteral("state")).toObject();
    if (!states.isEmpty())
        onDriverStates(states);
    QJsonObject events = root.value(QStringLiteral("event")).toObject();
    if (!events.isEmpty())
        onDriverEvents(events);
}

void CommandHandler::onDriverConfig(QJsonObject& obj)
{
    // The result is not checked here; config.valid records it.
    loadDriverConfig(obj, config);
}

bool CommandHandler::loadDriverConfig(QJsonObject& obj, DriverConfig& cfg)
{
    // Both flags are cleared first, so any early return leaves the config invalid, although fields
    // from an earlier load may remain.
    cfg.valid = false;
    cfg.reader.transport.valid = false;

    const QJsonArray readers = obj.value(QStringLiteral("readers")).toArray();
    // There must be exactly one reader: none or two both reject the config.
    if (readers.size() != 1) {
        logLine(QStringLiteral("loadDriverConfig e readers.size() != 1"));
        return false;
    }
    const QJsonObject reader = readers.at(0).toObject();
    if (reader.isEmpty()) {
        logLine(QStringLiteral("loadDriverConfig e reader.isEmpty()"));
        return false;
    }
    const QJsonObject transport = reader.value(QStringLiteral("transport")).toObject();
    if (transport.isEmpty()) {
        logLine(QStringLiteral("loadDriverConfig e transport.isEmpty()"));
        return false;
    }

    auto& target = cfg.reader.transport;
    target.address = normalizedAddress(transport.value(QStringLiteral("address")));
    target.apiAddress = normalizedAddress(transport.value(QStringLiteral("apiAddress")));
    target.login = transport.value(QStringLiteral("login")).toString();
    target.password = transport.value(QStringLiteral("password")).toString();

    if (target.apiAddress.isEmpty()) {
        logLine(QStringLiteral("loadDriverConfig e apiAddress.isEmpty()"));
        return false;
    }
    // An address is required only when both login and password are set. Without credentials, an
    // API address alone is enough for a valid config.
    if (!target.login.isEmpty() && !target.password.isEmpty() && target.address.isEmpty()) {
        logLine(QStringLiteral("loadDriverConfig e address.isEmpty()"));
        return false;
    }
    cfg.valid = true;
    target.valid = true;
    return true;
}

void CommandHandler::onDriverStates(QJsonObject& obj)
{
    const QJsonArray readers = obj.value(QStringLiteral("readers")).toArray();
    if (readers.size() != 1) {
        logLine(QStringLiteral("onDriverStates e readers.size() != 1"));
        return;
    }
    const QJsonObject typeMap = readers.at(0).toObject();
    if (typeMap.isEmpty()) {
        logLine(QStringLiteral("onDriverStates e state.isEmpty()"));
        return;
    }
    // Reader states are dropped while the link state does not count as connected, so a late push
    // cannot overwrite a link failure.
    if (!isStateConnected(fullState.state))
        return;

    DriverReaderTypeStates states;
    // Unknown types and state names are logged and skipped, and empty entries are skipped
    // silently. An empty message is passed as nullptr.
    for (auto member = typeMap.constBegin(); member != typeMap.constEnd(); ++member) {
        const DriverReaderStateType* type =
            DriverReaderStateType::fromName(member.key().toUtf8().constData());
        if (!type) {
            logLine(QStringLiteral("onDriverStates e type unknown: ") + member.key());
            continue;
        }
        const QJsonObject stateObject = member.value().toObject();
        if (stateObject.isEmpty())
            continue;
        const QString stateName = stateObject.value(QStringLiteral("state")).toString();
        const DriverReaderState* readerState = DriverReaderState::fromName(stateName.toUtf8().constData());
        if (!readerState) {
            logLine(QStringLiteral("onDriverStates e state unknown: ") + stateName);
            continue;
        }
        const QByteArray message = stateObject.value(QStringLiteral("message")).toString().toUtf8();
        const int apiErrorCode = stateObject.value(QStringLiteral("apiErrorCode")).toInt(0);
        states.set(type->type, readerState->state, message.isEmpty() ? nullptr : message.constData(),
                   apiErrorCode);
    }
    // The state becomes StateDriverStateKnown even when every entry was skipped and states is
    // empty.
    setState(StateDriverStateKnown, states);
}

void CommandHandler::onDriverEvents(QJsonObject& obj)
{
    const QJsonArray events = obj.value(QStringLiteral("events")).toArray();
    // Events are handled in array order. A registerRemoteDevice event without a displayName is
    // dropped, and other types are ignored.
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        if (event.isEmpty())
            continue;
        const QString type = event.value(QStringLiteral("type")).toString();
        if (type == QStringLiteral("registerRemoteDevice")) {
            CommandEventRegisterRemoteDevice evt;
            evt.event = event;
            evt.displayName = event.value(QStringLiteral("displayName")).toString();
            if (evt.displayName.isEmpty())
                continue;
            // A missing or non-boolean "once" reads as false.
            evt.once = event.value(QStringLiteral("once")).toBool();
            emit commandEventRegisterRemoteDevice(evt);
        } else if (type == QStringLiteral("cancelRegisterRemoteDevice")) {
            emit commandEventCancelRegisterRemoteDevice();
        }
    }
}

void CommandHandler::onDriverSettings(QJsonObject& obj)
{
    // The driver repeats its settings in every configuration push; they are read again only when changed.
    if (obj != lastSettingsJson) {
        const QByteArray text = withLoneSurrogatesReplaced(QJsonDocument(obj).toJson());
        DriverSettings settings;
        // On a parse failure lastSettingsJson is not updated and nothing is emitted, so the next
        // push with the same settings tries again.
        if (!settings.fromJson(text.constData(), text.size()))
            return;
        lastSettingsJson = obj;
        lastSettings = settings;
    }
    // Emitted on every push that carries settings, unchanged ones included, and always with the
    // last settings that parsed.
    emit driverSettings(lastSettings);
}
