// ModalAnswer: answers the modal widgets that a test's next step opens, as a user would.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <functional>

// Runs `step` once on the first modal widget of kind T. The widget may open inside a nested event loop, so it
// is polled for; the poll ends with `context`.
template <typename T>
void whenModalOpens(QObject* context, const std::function<void(T*)>& step)
{
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            step(modal);
        }
    });
    poll->start(10);
}

// Types `path` into the chooser and accepts it, or cancels when `path` is empty. Typed, because selectFile()
// leaves a name field that has the focus alone.
inline void chooseFile(QFileDialog* dialog, const QString& path)
{
    if (path.isEmpty()) {
        dialog->reject();
        return;
    }
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
    QMetaObject::invokeMethod(dialog, "accept");
}
