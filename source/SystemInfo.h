// What describes the machine the same way on every platform: its host name.
#pragma once

#include <QString>

class SystemInfo
{
public:
    static QString getMachineName();
};
