// SupportDialog: asks where to save the support archive, writes it on a worker thread, shows the outcome.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

struct GUI;
class QIcon;

namespace Ui {
class SupportDialog;
}

class SupportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SupportDialog(GUI& gui, QWidget* parent = nullptr);
    ~SupportDialog() override;

    // Does nothing while the archive is being written: the writer must finish before the dialog goes.
    void reject() override;

private slots:
    void onCancel();
    void onNext();
    void showMessage(const QString& message, const QString& subMessage, QIcon* icon);
    void onSelectOutputFile();
    void onCompressLogs();
    void onCompressLogsSuccess();

private:
    enum State
    {
        ChoosingFile = 0,
        WritingArchive = 1,
        ShowingMessage = 2
    };

    std::unique_ptr<Ui::SupportDialog> ui;
    GUI& gui;
    QString logsPath;
    QString profilePath;
    QString outputFile;
    int state = ChoosingFile;

    void initUi();
};
