#include "ConfigPasswordMask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <utility>
#include <vector>

const QByteArray ConfigPasswordMask::mask = QByteArrayLiteral("***");

namespace {

const QByteArray passwordKey = QByteArrayLiteral("password");

// Walks a document that is known to be valid JSON and collects the byte ranges of the values of
// "password" members, so that everything else can be copied unchanged.
class PasswordValueFinder
{
public:
    using Range = std::pair<int, int>;

    explicit PasswordValueFinder(const QByteArray& json) : json(json) {}

    std::vector<Range> find()
    {
        int pos = 0;
        if (json.startsWith("\xEF\xBB\xBF"))
            pos = 3;
        skipValue(skipSpace(pos));
        // A value is recorded after the members inside it; the caller needs them in text order.
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }

private:
    const QByteArray& json;
    std::vector<Range> ranges;

    char at(int pos) const { return pos < json.size() ? json.at(pos) : '\0'; }

    int skipSpace(int pos) const
    {
        while (pos < json.size() && (at(pos) == ' ' || at(pos) == '\t' || at(pos) == '\n' || at(pos) == '\r'))
            ++pos;
        return pos;
    }

    int skipString(int pos) const
    {
        for (++pos; pos < json.size(); ++pos) {
            if (at(pos) == '\\')
                ++pos;
            else if (at(pos) == '"')
                return pos + 1;
        }
        return pos;
    }

    int skipScalar(int pos) const
    {
        while (pos < json.size() && !QByteArrayLiteral(",]} \t\r\n").contains(at(pos)))
            ++pos;
        return pos;
    }

    // Keys may spell letters as \u escapes; only those need the real decoder.
    bool isPasswordKey(int begin, int end) const
    {
        const QByteArray raw = json.mid(begin, end - begin);
        if (!raw.contains('\\'))
            return raw == '"' + passwordKey + '"';
        return QJsonDocument::fromJson('[' + raw + ']').array().at(0).toString() ==
               QLatin1String(passwordKey);
    }

    int skipContainer(int pos, char close, bool isObject)
    {
        pos = skipSpace(pos + 1);
        while (pos < json.size() && at(pos) != close) {
            bool password = false;
            if (isObject) {
                const int keyEnd = skipString(pos);
                password = isPasswordKey(pos, keyEnd);
                pos = skipSpace(skipSpace(keyEnd) + 1); // past the ':'
            }
            const int valueEnd = skipValue(pos);
            if (password)
                ranges.emplace_back(pos, valueEnd);
            pos = skipSpace(valueEnd);
            if (at(pos) == ',')
                pos = skipSpace(pos + 1);
        }
        return pos + 1;
    }

    int skipValue(int pos)
    {
        switch (at(pos)) {
        case '{':
            return skipContainer(pos, '}', true);
        case '[':
            return skipContainer(pos, ']', false);
        case '"':
            return skipString(pos);
        default:
            return skipScalar(pos);
        }
    }
};

} // namespace

QByteArray ConfigPasswordMask::apply(const QByteArray& config)
{
    QJsonParseError error;
    QJsonDocument::fromJson(config, &error);
    return error.error == QJsonParseError::NoError ? applyToJson(config) : applyToText(config);
}

QByteArray ConfigPasswordMask::applyToJson(const QByteArray& json)
{
    QByteArray out;
    out.reserve(json.size());
    int copied = 0;
    for (const auto& [begin, end] : PasswordValueFinder(json).find()) {
        if (begin < copied) // a "password" member inside the value of another one, masked already
            continue;
        out += json.mid(copied, begin - copied);
        out += '"' + mask + '"';
        copied = end;
    }
    out += json.mid(copied);
    return out;
}

QByteArray ConfigPasswordMask::applyToText(const QByteArray& text)
{
    const QByteArray key = '"' + passwordKey + '"';
    auto skipBlanks = [&text](int pos) {
        while (pos < text.size() && QByteArrayLiteral(" \t\r\n").contains(text.at(pos)))
            ++pos;
        return pos;
    };

    QByteArray out;
    out.reserve(text.size());
    int copied = 0;
    for (int found = text.indexOf(key); found >= 0; found = text.indexOf(key, found + 1)) {
        if (found < copied)
            continue;
        const int colon = skipBlanks(found + key.size());
        if (colon >= text.size() || text.at(colon) != ':')
            continue;
        const int quote = skipBlanks(colon + 1);
        if (quote >= text.size() || text.at(quote) != '"')
            continue;
        // The value ends at its closing quote; an unclosed one is masked up to the end of its line.
        int end = quote + 1;
        while (end < text.size() && text.at(end) != '"' && text.at(end) != '\n')
            end += text.at(end) == '\\' ? 2 : 1;
        end = qMin(end, text.size());
        if (end < text.size() && text.at(end) == '"')
            ++end;
        out += text.mid(copied, quote - copied);
        out += '"' + mask + '"';
        copied = end;
    }
    out += text.mid(copied);
    return out;
}
