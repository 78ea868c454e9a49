/*
 * The host name comes from Qt's QHostInfo, with no platform-specific code.
 */
#include "SystemInfo.h"

#include <QHostInfo>

QString SystemInfo::getMachineName()
{
    return QHostInfo::localHostName();
}
