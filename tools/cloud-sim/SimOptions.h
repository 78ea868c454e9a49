// Command line of cloud-sim: where it listens, the account it hands out and the faults it injects.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

struct SimOptions
{
    enum class Framing
    {
        Length,
        Chunked,
        Close
    };

    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 port = 0;
    QString certFile;
    QString keyFile;

    QString login = QStringLiteral("sim-login");
    QString password = QStringLiteral("sim-password");
    QString transportAddress; // empty: derived from the listening address
    QString ticketUrl;        // empty: a fresh URL under the listening address for every ticket

    // Faults; they apply to every path, or only to faultPath when it is set.
    QString faultPath;
    int status = 0; // 0: the status the endpoint would give
    bool hasErrorMessage = false;
    QString errorMessage;
    bool hasEnvelopeStatus = false;
    QString envelopeStatus;
    bool hasBody = false;
    QByteArray body;
    bool hasRedirect = false;
    QString redirect;
    bool noReply = false;
    int delayMs = 0;
    QList<int> interim; // 1xx statuses sent, in this order, before the reply
    Framing framing = Framing::Length;

    bool tls() const { return !certFile.isEmpty(); }

    // Fills the options from the command line; false with a message for the user when it is wrong.
    // --help and --version are handled (and the program ended) by Qt's parser.
    static bool parse(const QStringList& arguments, SimOptions& options, QString& error);
};
