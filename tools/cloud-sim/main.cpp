// cloud-sim: a simulated cloud REST service for the control panel's tests and for scripts/run.
#include "SimOptions.h"
#include "SimServer.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

int main(int argc, char** argv)
{
    // A test that dies must not leave its simulated service behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("cloud-sim");
    SimOptions options;
    QString error;
    if (!SimOptions::parse(QCoreApplication::arguments(), options, error)) {
        std::fprintf(stderr, "cloud-sim: %s (see --help)\n", qPrintable(error));
        return 2;
    }
    SimServer server(options);
    if (!server.start(error)) {
        std::fprintf(stderr, "cloud-sim: %s\n", qPrintable(error));
        return 1;
    }
    return QCoreApplication::exec();
}
