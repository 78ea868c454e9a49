// Saves a picture of a widget into the test's working folder (screenshots/NAME.png) for a person to look at.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>

inline bool saveScreenshot(QWidget& widget, const QString& name)
{
    // Let pending layout requests run, as the event loop would before painting.
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral("screenshots"));
    return widget.grab().save(QStringLiteral("screenshots/%1.png").arg(name));
}
