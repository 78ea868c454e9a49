// SupportThread: writes the support archive on a worker thread and reports the outcome to the support dialog.
#pragma once

#include <QIcon>
#include <QMetaType>
#include <QString>
#include <QThread>

struct GUI;

class SupportThread : public QThread
{
    Q_OBJECT

public:
    SupportThread(GUI& gui, const QString& profilePath, const QString& logsPath, const QString& outputFile);

signals:
    void success();
    void showMessage(const QString& message, const QString& subMessage, QIcon* icon);

protected:
    void run() override;

private:
    GUI& gui;
    QString profilePath;
    QString logsPath;
    QString outputFile;
};

// The icon crosses from the worker thread to the dialog as a plain pointer into the shared icon set.
Q_DECLARE_METATYPE(QIcon*)
