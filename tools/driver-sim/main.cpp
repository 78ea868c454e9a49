// driver-sim: a simulated driver control service for the control panel's tests and for scripts/run.
#include "ControlConsole.h"
#include "DriverModel.h"
#include "DriverSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {

// Placed ahead of ControlConsole::help() in the --help text.
const char* const Description =
    "Simulated driver control service. Listens on localhost (IPv4 and IPv6 loopback), speaks the driver "
    "link's frames (16-byte header, JSON body), pushes the configuration with its settings and the "
    "transport states to every new client and again whenever they change, and answers every command "
    "with exactly one reply carrying its \"id\" (or none, when told so).\n"
    "Standard output: one line of compact JSON per command received, nothing else.\n"
    "Standard error: \"driver-sim: listening on port <port>\" once listening, then diagnostics.\n"
    "A successful \"setConfig\", \"activateReader\" or \"setSettings\" changes the simulated driver "
    "and pushes the change.";

// Always returns false, so callers can report and fail in one statement.
bool exitWithError(const QString& error)
{
    std::fprintf(stderr, "driver-sim: %s\n", qPrintable(error));
    return false;
}

// Applies the options that describe the driver through the same control lines as the script.
bool applyOptions(const QCommandLineParser& parser, const QCommandLineOption& configOption,
                  const QCommandLineOption& settingsOption, const QCommandLineOption& stateOption,
                  const QCommandLineOption& replyOption, const QCommandLineOption& scriptOption,
                  ControlConsole& console)
{
    // Options are turned into control lines so that one parser handles them all; config and
    // settings come first, then states, then replies, and the script is applied last, so its lines
    // can change anything the options set.
    QStringList lines;
    if (parser.isSet(configOption))
        lines << "config " + parser.value(configOption);
    if (parser.isSet(settingsOption))
        lines << "settings " + parser.value(settingsOption);
    for (const QString& state : parser.values(stateOption)) {
        // Only the first colon part is split on '='; the next part is the code, and later parts
        // are rejoined as the message, e.g. wsTransport=wsClientError:7:a:b gives "state
        // wsTransport wsClientError 7 a:b", while a missing code or message leaves empty words.
        QStringList parts = state.split(':');
        const QStringList typeAndState = parts.takeFirst().split('=');
        if (typeAndState.size() != 2)
            return exitWithError("--state needs <type>=<state>[:<code>[:<message>]]: " + state);
        lines << QStringList{"state", typeAndState[0], typeAndState[1], parts.value(0),
                             parts.mid(1).join(':')}
                     .join(' ');
    }
    for (const QString& reply : parser.values(replyOption)) {
        // An index of 0 means an empty command name and -1 means no '=' at all; both are rejected.
        const int equals = reply.indexOf('=');
        if (equals <= 0)
            return exitWithError("--reply needs <cmd>=ok|none|error:<message>: " + reply);
        QString answer = reply.mid(equals + 1);
        // "error:<message>" becomes "error <message>", e.g. setConfig=error:bad gives "reply
        // setConfig error bad"; ok and none pass through as written.
        if (answer.startsWith("error:"))
            answer = "error " + answer.mid(6);
        lines << "reply " + reply.left(equals) + ' ' + answer;
    }
    for (const QString& line : lines) {
        QString error;
        if (!console.apply(line, error))
            return exitWithError(error);
    }
    QString error;
    if (parser.isSet(scriptOption) && !console.applyFile(parser.value(scriptOption), error))
        return exitWithError(error);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("driver-sim");

    QCommandLineParser parser;
    parser.setApplicationDescription(QString(Description) + "\n\n" + ControlConsole::help());
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "TCP port on localhost (default 8515; 0 picks a free port).",
                                        "port", "8515");
    const QCommandLineOption configOption(
        "config", "Driver configuration to push: a JSON file, \"sample\" (the default) or \"none\".", "file");
    const QCommandLineOption settingsOption("settings",
                                            "Proxy type of the driver settings (default \"off\").", "type");
    const QCommandLineOption stateOption(
        "state",
        "Transport state, repeatable, e.g. reader=readerNotActivated or wsTransport=wsClientError:7:text "
        "(default: reader and wsTransport working).",
        "type=state[:code[:message]]");
    const QCommandLineOption replyOption(
        "reply",
        "How to answer a command, repeatable: <cmd>=ok (the default), <cmd>=none, <cmd>=error:<message>.",
        "cmd=answer");
    const QCommandLineOption scriptOption("script", "Control lines to apply at start (see below).", "file");
    const QCommandLineOption noStdinOption("no-stdin", "Do not read control lines from standard input.");
    parser.addOptions(
        {portOption, configOption, settingsOption, stateOption, replyOption, scriptOption, noStdinOption});
    parser.process(app);

    bool portValid = false;
    // toUInt fails on non-numbers and negative values, and the range check rejects anything past
    // 16 bits before the cast to quint16.
    const uint port = parser.value(portOption).toUInt(&portValid);
    if (!portValid || port > 65535) {
        exitWithError("--port needs a number from 0 to 65535");
        return 2;
    }

    DriverModel model;
    DriverSimulator simulator(model);
    ControlConsole console(model, simulator);
    // The options are applied before listening, so the first client already sees the requested
    // state; usage errors exit with 2, a failure to listen with 1.
    if (!applyOptions(parser, configOption, settingsOption, stateOption, replyOption, scriptOption, console))
        return 2;

    QString error;
    if (!simulator.listen(static_cast<quint16>(port), error)) {
        exitWithError("cannot listen on port " + QString::number(port) + ": " + error);
        return 1;
    }
    // The port actually bound is printed, which is what tells the port chosen with --port 0.
    std::fprintf(stderr, "driver-sim: listening on port %u\n", simulator.port());
    std::fflush(stderr);
    // With --no-stdin the driver is controlled only by the options and the script.
    if (!parser.isSet(noStdinOption))
        console.watchStandardInput();
    return app.exec();
}
