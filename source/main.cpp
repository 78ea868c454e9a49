// The control panel: one primary instance per user; a further start hands its command line to it and exits.
#include "LogHandler.h"
#include "MainWindow.h"
#include "SingleApplication.h"

#include <QCommandLineParser>

// Starts the control panel, or, when an instance already runs for this user, forwards this command
// line to it and exits. In the primary, the parsed options set up the main window, and later
// starts and their messages reach the window through SingleApplication's signals. Closing the
// window does not end the process.
int main(int argc, char* argv[])
{
    // The panel draws with the raster engine only; loading the X server's OpenGL integration (Mesa, LLVM)
    // would take longer than everything else in start-up together.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // Application attributes take effect only when they are set before the application object is
    // built.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    // Instances are matched per user, not by version or install path. A second start may come up
    // as a secondary so that it can pass on its arguments, and the primary is also told of such
    // starts.
    SingleApplication app(argc, argv, true,
                          SingleApplication::User | SingleApplication::SecondaryNotification |
                              SingleApplication::ExcludeAppVersion | SingleApplication::ExcludeAppPath,
                          1000, QString());

    if (app.isSecondary()) {
        const QStringList arguments = QCoreApplication::arguments();
        // Only a start with arguments beyond the program path sends anything. Each argument is
        // quoted, so prog, a, b is sent as "prog" "a" "b".
        if (arguments.size() > 1) {
            QStringList quoted;
            for (const QString& argument : arguments)
                quoted << QLatin1Char('"') + argument + QLatin1Char('"');
            app.sendMessage(quoted.join(QLatin1Char(' ')).toUtf8(), 10000);
        }
        QCoreApplication::exit(0);
        return 0;
    }

    // This is set only in the primary, before the window is built, and points to the openssl.cnf
    // beside the executable.
    qputenv("OPENSSL_CONF",
            (QCoreApplication::applicationDirPath() + QStringLiteral("/openssl.cnf")).toLocal8Bit());

    QCommandLineParser parser;
    const QCommandLineOption silentOption({QStringLiteral("s"), QStringLiteral("silent")},
                                          QCoreApplication::translate("main", "Run in silent mode."));
    const QCommandLineOption logonScreenOption(
        QStringLiteral("logon-screen"), QCoreApplication::translate("main", "Run in logon screen mode."));
    const QCommandLineOption qrCodeOption(
        QStringLiteral("qr-code"),
        QCoreApplication::translate("main", "Automatic generate QR-code after start."));
    parser.addOption(silentOption);
    parser.addOption(logonScreenOption);
    parser.addOption(qrCodeOption);
    // parse is used rather than process, so unknown options neither print help nor end the
    // program.
    parser.parse(QCoreApplication::arguments());

    LogHandler::init();
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window(parser.isSet(logonScreenOption), parser.isSet(qrCodeOption));
    QObject::connect(&app, &SingleApplication::instanceStarted, &window, &MainWindow::onSecondInstance);
    QObject::connect(&app, &SingleApplication::receivedMessage, &window,
                     &MainWindow::onSecondInstanceMessage);
    if (!parser.isSet(silentOption))
        window.show();
    QApplication::exec();
    return 0;
}
