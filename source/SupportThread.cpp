#include "SupportThread.h"

#include "GUI.h"
#include "SupportArchive.h"

#include <QCoreApplication>

SupportThread::SupportThread(GUI& gui, const QString& profilePath, const QString& logsPath,
                             const QString& outputFile)
    : QThread(nullptr), gui(gui), profilePath(profilePath), logsPath(logsPath), outputFile(outputFile)
{
    qRegisterMetaType<QIcon*>();
    // Quitting must not cut the archive off half-written: the writer stops, removes its file, and the
    // program waits for that.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        requestInterruption();
        wait();
    });
}

void SupportThread::run()
{
    SupportArchive archive(profilePath, logsPath, outputFile);
    switch (archive.write()) {
    case SupportArchive::Result::Written:
        emit success();
        break;
    case SupportArchive::Result::Failed:
        emit showMessage(archive.errorTitle(), archive.errorDetail(), gui.error.get());
        break;
    case SupportArchive::Result::Interrupted:
        break;
    }
}
