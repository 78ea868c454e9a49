/*
 * Parses cloud-sim's command line with QCommandLineParser into a SimOptions, checking ranges and
 * the pairing of --cert with --key. Options left unset keep the values the caller's SimOptions
 * already holds, so the struct's defaults apply. The first problem stops parsing and returns false
 * with a one-line message; fields filled before it stay filled.
 */
#include "SimOptions.h"

#include <QCommandLineParser>

namespace {

// Shown by --help; it documents the standard output lines SimLog writes and the fault options, so
// it has to change along with them.
const char* const description = R"(Simulated cloud REST service of the Orvanta driver.

Serves POST /api/v2/driver/register (answers an "account" with "name" and "password"
and a "transportAddress") and POST /api/v2/driver/mobile_ticket (checks Basic
authorization against --login/--password, answers a "ticket" with a "ticketURL").
Both need a JSON object body with "protoVersion" 1. Every reply body is the cloud
envelope {"status": "ok", ...} or {"status": "error", "errorMessage": ...}.

Standard output carries one JSON object per line:
  {"event":"listening","address":A,"port":P,"scheme":"http"|"https","url":U}
      once, as soon as the port is open (with --port 0 the port chosen by the system);
  {"event":"request","method":M,"path":T,"headers":[[name,value],...],"body":B}
      for every request received, before it is answered (path is the request target).
Diagnostics go to standard error. The service runs until it is killed or the
process that started it ends.

Fault options shape the reply of every request, or only of --fault-path:
  --status alone changes the status of the endpoint's normal reply;
  --error-message / --envelope-status reply with that envelope (status 200 unless --status);
  --body replaces the body with the given bytes (status 200 unless --status);
  --redirect answers with a redirect to the given Location (302 unless --status is 3xx),
    e.g. --status 307 --redirect http://127.0.0.1:PORT/api/v2/driver/register sends an
    HTTPS request on to plain HTTP;
  --interim sends interim responses (e.g. 100,103) as soon as the request is read;
  --no-reply reads the request and never answers; --delay waits before answering.)";

// Sets ok only when the text is a whole decimal number inside [minimum, maximum]; the returned
// value means nothing otherwise. Example: "70000" for a port reads as a number but fails the 65535
// bound.
int parseInt(const QString& text, int minimum, int maximum, bool& ok)
{
    const int value = text.toInt(&ok);
    ok = ok && value >= minimum && value <= maximum;
    return value;
}

} // namespace

bool SimOptions::parse(const QStringList& arguments, SimOptions& options, QString& error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.addHelpOption();
    // The third argument names the option's value; --no-reply has none and is a plain flag.
    const QCommandLineOption listen("listen", "Address to listen on (default 127.0.0.1).", "address");
    const QCommandLineOption port("port", "TCP port; 0 (default) lets the system choose a free one.", "port");
    const QCommandLineOption cert("cert",
                                  "PEM server certificate, optionally followed by its chain; with --key "
                                  "the service speaks HTTPS.",
                                  "file");
    const QCommandLineOption key("key", "PEM private key of the server certificate (RSA or EC).", "file");
    const QCommandLineOption login("login",
                                   "Account name that register hands out and mobile_ticket requires "
                                   "(default sim-login).",
                                   "name");
    const QCommandLineOption password("password", "Account password (default sim-password).", "text");
    const QCommandLineOption transport("transport-address",
                                       "\"transportAddress\" of the register reply "
                                       "(default wss://<address>:<port>/transport).",
                                       "url");
    const QCommandLineOption ticket("ticket-url",
                                    "\"ticketURL\" of every ticket (default "
                                    "<scheme>://<address>:<port>/ticket/<n>, n counting from 1).",
                                    "url");
    const QCommandLineOption faultPath("fault-path", "Apply the fault options only to this request path.",
                                       "path");
    const QCommandLineOption status("status", "HTTP status of the reply (100-599).", "code");
    const QCommandLineOption errorMessage("error-message",
                                          "Reply with an envelope holding this \"errorMessage\" "
                                          "(and \"status\" \"error\").",
                                          "text");
    const QCommandLineOption envelopeStatus("envelope-status",
                                            "Reply with an envelope holding this \"status\" "
                                            "text and nothing else.",
                                            "text");
    const QCommandLineOption body("body", "Reply with exactly these bytes as the body (may be empty).",
                                  "text");
    const QCommandLineOption redirect("redirect", "Reply with a redirect to this Location.", "location");
    const QCommandLineOption noReply("no-reply", "Read the request and never answer.");
    const QCommandLineOption delay("delay", "Wait this many milliseconds before answering.", "ms");
    const QCommandLineOption interim("interim",
                                     "Send interim responses with these comma-separated 1xx statuses "
                                     "(100 Continue, 103 Early Hints, ...) before the reply.",
                                     "codes");
    const QCommandLineOption framing("framing",
                                     "How the end of the body is marked: length (Content-Length, "
                                     "default), chunked, or close (the connection is closed).",
                                     "kind");
    parser.addOptions({listen, port, cert, key, login, password, transport, ticket, faultPath, status,
                       errorMessage, envelopeStatus, body, redirect, noReply, delay, interim, framing});
    // process prints help or an unknown-option message and ends the program itself, so the checks
    // below only ever see known options.
    parser.process(arguments);

    // The service takes no positional arguments; the first one found is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        error = "unexpected argument: " + parser.positionalArguments().first();
        return false;
    }
    bool ok = true;
    // setAddress accepts only a literal IP, not a host name; without --listen the LocalHost
    // default stays.
    if (parser.isSet(listen) && !options.listenAddress.setAddress(parser.value(listen))) {
        error = "--listen needs an IP address";
        return false;
    }
    if (parser.isSet(port)) {
        // Port 0 is accepted and lets the system choose; the cast result is only kept when the
        // range check passed.
        options.port = static_cast<quint16>(parseInt(parser.value(port), 0, 65535, ok));
        if (!ok) {
            error = "--port needs a number from 0 to 65535";
            return false;
        }
    }
    // Both or neither: tls() tests only certFile, and loading the certificate needs the key as
    // well.
    if (parser.isSet(cert) != parser.isSet(key)) {
        error = "--cert and --key go together";
        return false;
    }
    // Both stay empty without TLS, which keeps tls() false.
    options.certFile = parser.value(cert);
    options.keyFile = parser.value(key);
    // Login and password keep their defaults unless given; an explicitly empty value does replace
    // the default.
    if (parser.isSet(login))
        options.login = parser.value(login);
    if (parser.isSet(password))
        options.password = parser.value(password);
    // value() of an unset option is empty, and empty here selects the addresses derived later from
    // the listening socket.
    options.transportAddress = parser.value(transport);
    options.ticketUrl = parser.value(ticket);
    options.faultPath = parser.value(faultPath);
    // 0 keeps meaning "the endpoint's own status" only when --status is absent, since the accepted
    // range starts at 100.
    if (parser.isSet(status)) {
        options.status = parseInt(parser.value(status), 100, 599, ok);
        if (!ok) {
            error = "--status needs a number from 100 to 599";
            return false;
        }
    }
    // Each text fault has its own has-flag because an empty value is meaningful: --body "" replies
    // with an empty body.
    options.hasErrorMessage = parser.isSet(errorMessage);
    options.errorMessage = parser.value(errorMessage);
    options.hasEnvelopeStatus = parser.isSet(envelopeStatus);
    options.envelopeStatus = parser.value(envelopeStatus);
    options.hasBody = parser.isSet(body);
    // The body is the UTF-8 encoding of the argument text.
    options.body = parser.value(body).toUtf8();
    options.hasRedirect = parser.isSet(redirect);
    options.redirect = parser.value(redirect);
    options.noReply = parser.isSet(noReply);
    if (parser.isSet(delay)) {
        // At most 3600000 ms, one hour.
        options.delayMs = parseInt(parser.value(delay), 0, 3600 * 1000, ok);
        if (!ok) {
            error = "--delay needs a number of milliseconds from 0 to 3600000";
            return false;
        }
    }
    if (parser.isSet(interim)) {
        // Spaces around codes are allowed ("100, 103"); an empty item as in "100,,103" fails, and
        // codes are appended in the order given.
        for (const QString& code : parser.value(interim).split(',')) {
            options.interim.append(parseInt(code.trimmed(), 100, 199, ok));
            if (!ok) {
                error = "--interim needs comma-separated statuses from 100 to 199";
                return false;
            }
        }
    }
    // Matched exactly, so "Chunked" or "len" is an error rather than a fallback to length.
    if (parser.isSet(framing)) {
        const QString kind = parser.value(framing);
        if (kind == "length")
            options.framing = Framing::Length;
        else if (kind == "chunked")
            options.framing = Framing::Chunked;
        else if (kind == "close")
            options.framing = Framing::Close;
        else {
            error = "--framing needs length, chunked or close";
            return false;
        }
    }
    // Reaching here means every option that was given passed its check.
    return true;
}
