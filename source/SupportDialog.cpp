/*
 * Drives the dialog through three states: choosing the output file, writing the archive, and
 * showing a message. The constructor resolves the profile and logs folders first and jumps to the
 * message page if either fails. Next starts a SupportThread, whose success or failure comes back
 * as signals; an interrupted write sends nothing. While writing, both buttons are disabled and
 * reject() is ignored.
 */
#include "SupportDialog.h"
#include "ui_SupportDialog.h"

#include "GUI.h"
#include "MessageWidget.h"
#include "SupportThread.h"
#include "common.h"

#include <QFileDialog>
#include <QFont>
#include <QIcon>
#include <string>

SupportDialog::SupportDialog(GUI& gui, QWidget* parent)
    : QDialog(parent, Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::SupportDialog>()), gui(gui)
{
    ui->setupUi(this);
    initUi();

    std::string path;
    // On failure showMessage hides Next and sets ShowingMessage, so no writer can start without
    // both folders.
    if (!common::getDriverProfilePath(path, nullptr, false)) {
        showMessage(tr("Не удалось определить папку профиля"), QString(), gui.error.get());
        return;
    }
    profilePath = QString::fromStdString(path);
    if (!common::getDriverLogsPath(path, nullptr, false)) {
        showMessage(tr("Не удалось определить папку логов"), QString(), gui.error.get());
        return;
    }
    logsPath = QString::fromStdString(path);
}

SupportDialog::~SupportDialog() = default;

void SupportDialog::initUi()
{
    // Locks the dialog at the size that setupUi gave it, so it cannot be resized.
    setFixedSize(geometry().size());
    // Like the main window: the fixed geometries fit a narrow 8-point font, which keeps "Выбрать..." whole.
    setFont(QFont(QStringLiteral("Liberation Sans"), 8));
    setWindowIcon(*gui.app);
    connect(ui->buttonCancel, &QPushButton::clicked, this, &SupportDialog::onCancel);
    connect(ui->buttonNext, &QPushButton::clicked, this, &SupportDialog::onNext);
    connect(ui->buttonSelectOutputFile, &QPushButton::clicked, this, &SupportDialog::onSelectOutputFile);
    ui->widgetStackContent->setCurrentWidget(ui->widgetSelectOutputFile);
}

void SupportDialog::reject()
{
    if (state != WritingArchive)
        QDialog::reject();
}

void SupportDialog::onCancel()
{
    close();
}

void SupportDialog::onNext()
{
    if (state == ChoosingFile)
        onCompressLogs();
}

void SupportDialog::showMessage(const QString& message, const QString& subMessage, QIcon* icon)
{
    MessageWidget::showOnLabels(*ui->labelMessageText, *ui->labelMessageSubText, *ui->labelMessageIcon,
                                message, subMessage, icon);
    ui->widgetStackContent->setCurrentWidget(ui->widgetMessage);
    ui->buttonCancel->setText(tr("Закрыть"));
    ui->buttonCancel->setEnabled(true);
    ui->buttonNext->hide();
    state = ShowingMessage;
}

void SupportDialog::onSelectOutputFile()
{
    const QString file =
        QFileDialog::getSaveFileName(this, tr("Выбор файла"), QStringLiteral("OrvantaLogs.zip"),
                                     tr("Фалы архива (*.zip)"), nullptr, QFileDialog::Options());
    // Empty when the file dialog is cancelled; the earlier choice and the state of Next stay as
    // they were.
    if (file.isEmpty())
        return;
    outputFile = file;
    ui->editOutputFile->setText(file);
    ui->buttonNext->setEnabled(true);
}

void SupportDialog::onCompressLogs()
{
    // Set first, so reject() ignores Escape and the close button before the thread exists.
    state = WritingArchive;
    ui->widgetStackContent->setCurrentWidget(ui->widgetProcessing);
    ui->buttonNext->setEnabled(false);
    ui->buttonCancel->setEnabled(false);

    // The thread has no parent; the finished-to-deleteLater connection below frees it.
    auto* thread = new SupportThread(gui, profilePath, logsPath, outputFile);
    // Queued because run() emits on the worker thread; the icon pointer crosses as the QIcon*
    // metatype that SupportThread registers.
    connect(thread, &SupportThread::showMessage, this, &SupportDialog::showMessage, Qt::QueuedConnection);
    connect(thread, &SupportThread::success, this, &SupportDialog::onCompressLogsSuccess);
    connect(thread, &SupportThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void SupportDialog::onCompressLogsSuccess()
{
    showMessage(tr("Логи успешно сохранены"), QString(), gui.ok.get());
}
