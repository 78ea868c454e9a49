// ConfigPasswordMask: hides the account password in the copy of the driver configuration sent to support.
#pragma once

#include <QByteArray>

class ConfigPasswordMask
{
public:
    // The text that stands in for every password value.
    static const QByteArray mask;

    // Returns the file with the value of every "password" member replaced by the quoted mask and every
    // other byte kept. Text that is not valid JSON gets each `"password": "..."` value masked textually.
    static QByteArray apply(const QByteArray& config);

private:
    static QByteArray applyToJson(const QByteArray& json);
    static QByteArray applyToText(const QByteArray& text);
};
