#include "CloudSim.h"

#include "ProcessEnd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One CA per test process: the HTTP client reads the trusted CAs from SSL_CERT_FILE.
struct TestCa
{
    TestCa()
    {
        if (!dir.isValid())
            return;
        QProcess script;
        script.start(QStringLiteral(MAKE_TEST_CA), {"--out", dir.path()});
        // Making keys takes what the machine's load makes of it: ctest's per-test timeout is the bound.
        ok = script.waitForFinished(-1) && script.exitStatus() == QProcess::NormalExit &&
             script.exitCode() == 0;
        if (!ok)
            return;
        qputenv("SSL_CERT_FILE", dir.filePath("ca.pem").toUtf8());
        qputenv("SSL_CERT_DIR", dir.path().toUtf8());
    }

    static TestCa& instance()
    {
        static TestCa ca;
        return ca;
    }

    QTemporaryDir dir;
    bool ok = false;
};

} // namespace

CloudSim::CloudSim(const QStringList& extraArguments, Scheme scheme)
    : m_arguments(extraArguments), m_scheme(scheme)
{}

CloudSim::~CloudSim()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool CloudSim::start()
{
    QStringList arguments = m_arguments;
    if (m_scheme == Scheme::Https) {
        const TestCa& ca = TestCa::instance();
        if (!ca.ok) {
            m_error = "make-test-ca failed";
            return false;
        }
        arguments << "--cert" << ca.dir.filePath("server.pem") << "--key" << ca.dir.filePath("server.key");
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(CLOUD_SIM), arguments);
    // How long a start takes depends on the machine's load: it is waited for until the port is announced or
    // the program ends, and ctest's per-test timeout bounds a start that hangs.
    if (!m_process.waitForStarted(-1)) {
        m_error = "cloud-sim did not start: " + m_process.errorString();
        return false;
    }
    while (m_port == 0 && m_process.waitForReadyRead(-1))
        readLines();
    if (m_port == 0)
        m_error = howItEnded(m_process) + " before it announced its port";
    return m_port != 0;
}

QString CloudSim::url() const
{
    return QString(m_scheme == Scheme::Https ? "https" : "http") + "://localhost:" + QString::number(m_port);
}

const QList<QJsonObject>& CloudSim::requests()
{
    readLines();
    return m_requests;
}

bool CloudSim::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Once it has ended, all it wrote is at hand.
        const bool ended = m_process.state() == QProcess::NotRunning;
        if (requests().size() >= count)
            return true;
        if (ended) {
            // Its standard error goes to the test's own.
            ADD_FAILURE() << howItEnded(m_process).toStdString() << " while the test waited for request "
                          << count;
            return false;
        }
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        m_process.waitForReadyRead(10);
    }
}

QStringList CloudSim::headerValues(const QJsonObject& request, const QString& name)
{
    QStringList values;
    for (const QJsonValue& field : request.value("headers").toArray()) {
        const QJsonArray pair = field.toArray();
        if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            values << pair.at(1).toString();
    }
    return values;
}

void CloudSim::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QJsonObject line = QJsonDocument::fromJson(m_pending.left(end)).object();
        m_pending.remove(0, end + 1);
        const QString event = line.value("event").toString();
        if (event == "listening")
            m_port = static_cast<quint16>(line.value("port").toInt());
        else if (event == "request")
            m_requests << line;
    }
}
