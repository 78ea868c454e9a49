// What the simulated driver reports: configuration, settings, transport states, and how it answers commands.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

struct ReplyRule
{
    enum Kind
    {
        Ok,
        Error,
        NoReply
    };
    Kind kind = Ok;
    QString errorMessage;
};

struct TransportState
{
    QString state;
    int apiErrorCode = 0;
    QString message;
};

class DriverModel
{
public:
    DriverModel();

    // The "update" message pushed to every client: configuration with settings, and the states.
    QJsonObject update() const;

    void setConfig(const QJsonObject& newConfig) { config = newConfig; }
    void clearConfig() { config = {}; }
    void setProxyType(const QString& type) { settings = QJsonObject{{"proxy", QJsonObject{{"type", type}}}}; }
    void setSettings(const QJsonObject& newSettings) { settings = newSettings; }
    void setState(const QString& type, const TransportState& state) { states[type] = state; }
    void removeState(const QString& type) { states.remove(type); }
    void setReplyRule(const QString& cmd, const ReplyRule& rule) { replyRules[cmd] = rule; }
    ReplyRule replyRule(const QString& cmd) const { return replyRules.value(cmd); }

    // Changes that a command answered with "ok" makes to the driver; true when something changed.
    bool applyCommand(const QJsonObject& command);

    static QJsonObject sampleConfig();

private:
    bool applySetConfig(const QJsonObject& command);
    bool applyActivateReader(const QJsonObject& command);
    void setTransportMember(const QString& name, const QString& value);

    QJsonObject config;
    QJsonObject settings;
    QMap<QString, TransportState> states;
    QMap<QString, ReplyRule> replyRules;
};
