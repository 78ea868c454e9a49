// ConfigPasswordMask: hides the account password in the copy of the driver configuration sent to support.
#pragma once

#include <QByteArray>
#include <utility>
#include <vector>

class ConfigPasswordMask
{
public:
    // The text that stands in for every password value.
    static const QByteArray mask;

    // Returns the file with the value of every "password" member replaced by the quoted mask and every
    // other byte kept. The file is read as leniently as a hand-edited configuration needs (comments,
    // trailing commas, escapes in names); text that is not even that gets the value after every password
    // name masked textually, whatever its quoting.
    static QByteArray apply(const QByteArray& config);

private:
    using Range = std::pair<int, int>; // begin and end of a value in the file

    static bool findInJson(const QByteArray& config, std::vector<Range>& values);
    static std::vector<Range> findInText(const QByteArray& text);
    static QByteArray replace(const QByteArray& config, const std::vector<Range>& values);
};
