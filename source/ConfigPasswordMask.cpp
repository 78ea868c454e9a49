#include "ConfigPasswordMask.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

const QByteArray ConfigPasswordMask::mask = QByteArrayLiteral("***");

namespace {

using Range = std::pair<int, int>;

const QByteArray passwordName = QByteArrayLiteral("password");
const QByteArray byteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isCommentStart(const QByteArray& text, int pos)
{
    return pos + 1 < text.size() && text.at(pos) == '/' &&
           (text.at(pos + 1) == '/' || text.at(pos + 1) == '*');
}

// Past blanks and comments, the ones the lenient reader allows too.
int skipBlanksAndComments(const QByteArray& text, int pos)
{
    while (pos < text.size()) {
        if (isBlank(text.at(pos))) {
            ++pos;
        } else if (isCommentStart(text, pos)) {
            const bool toLineEnd = text.at(pos + 1) == '/';
            const int end = toLineEnd ? text.indexOf('\n', pos + 2) : text.indexOf("*/", pos + 2);
            pos = end < 0 ? text.size() : end + (toLineEnd ? 1 : 2);
        } else {
            break;
        }
    }
    return pos;
}

// Turns the reader's events into the places of the values of "password" members. The reader has taken a
// key's closing quote when it reports the key, and a scalar's last character when it reports the scalar,
// but the iterative reader reports the end of an object or array before it takes the bracket.
class JsonPasswordFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonPasswordFinder>
{
public:
    JsonPasswordFinder(const QByteArray& text, const rapidjson::MemoryStream& stream, int offset)
        : text(text), stream(stream), offset(offset)
    {}

    std::vector<Range> values;

    bool Key(const char* name, rapidjson::SizeType length, bool)
    {
        if (depthInPassword == 0 && length == static_cast<rapidjson::SizeType>(passwordName.size()) &&
            std::memcmp(name, passwordName.constData(), length) == 0) {
            const int colon = skipBlanksAndComments(text, position());
            valueBegin = skipBlanksAndComments(text, colon + 1);
            passwordPending = true;
        }
        return true;
    }

    bool Default()
    {
        if (passwordPending)
            values.emplace_back(valueBegin, position());
        passwordPending = false;
        return true;
    }

    bool StartObject() { return startContainer(); }
    bool StartArray() { return startContainer(); }
    bool EndObject(rapidjson::SizeType) { return endContainer(); }
    bool EndArray(rapidjson::SizeType) { return endContainer(); }

private:
    const QByteArray& text;
    const rapidjson::MemoryStream& stream;
    const int offset;
    bool passwordPending = false;
    int valueBegin = 0;
    int depthInPassword = 0; // inside an object or array that is itself a password value

    int position() const { return offset + static_cast<int>(stream.Tell()); }

    bool startContainer()
    {
        if (depthInPassword > 0 || passwordPending)
            ++depthInPassword;
        passwordPending = false;
        return true;
    }

    bool endContainer()
    {
        if (depthInPassword > 0 && --depthInPassword == 0)
            values.emplace_back(valueBegin, position() + 1);
        return true;
    }
};

// Finds password values in text that no reader accepts: after every name that spells "password" (in
// double or single quotes, with escapes, or bare) and a colon, the value, whether quoted, bracketed or bare.
class TextPasswordFinder
{
public:
    explicit TextPasswordFinder(const QByteArray& text) : text(text) {}

    std::vector<Range> find() const
    {
        std::vector<Range> values;
        for (int pos = 0; pos < text.size(); ++pos) {
            const int nameEnd = passwordNameEnd(pos);
            if (nameEnd < 0)
                continue;
            const int colon = skipBlanksAndComments(text, nameEnd);
            if (colon >= text.size() || text.at(colon) != ':')
                continue;
            const int begin = skipBlanksAndComments(text, colon + 1);
            const int end = valueEnd(begin);
            if (end > begin) {
                values.emplace_back(begin, end);
                pos = end - 1;
            }
        }
        return values;
    }

private:
    // "password" with every letter written as a \u escape is the longest spelling of the name.
    static constexpr int longestSpelledName = 2 + 8 * 6;

    const QByteArray& text;

    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '$';
    }

    // The end of a password name that starts at `pos`, or -1.
    int passwordNameEnd(int pos) const
    {
        const char first = text.at(pos);
        if (first == '"' || first == '\'')
            return quotedPasswordNameEnd(pos);
        if (!isNameChar(first) || !startsBareName(pos))
            return -1;
        int end = pos;
        while (end < text.size() && isNameChar(text.at(end)))
            ++end;
        return text.mid(pos, end - pos) == passwordName ? end : -1;
    }

    // A bare name follows an opening brace, a comma, the start of its line or the end of a block comment
    // (a line comment ends with its line).
    bool startsBareName(int pos) const
    {
        int before = pos - 1;
        while (before >= 0 && (text.at(before) == ' ' || text.at(before) == '\t'))
            --before;
        return before < 0 || QByteArrayLiteral("{,\r\n").contains(text.at(before)) ||
               (before > 0 && text.at(before) == '/' && text.at(before - 1) == '*');
    }

    int quotedPasswordNameEnd(int pos) const
    {
        const char quote = text.at(pos);
        const int limit = qMin(text.size(), pos + longestSpelledName);
        QByteArray name;
        for (int i = pos + 1; i < limit;) {
            const char c = text.at(i);
            if (c == quote)
                return name == passwordName ? i + 1 : -1;
            if (c == '\n')
                return -1;
            if (c != '\\') {
                name += c;
                ++i;
            } else if (i + 1 < limit && text.at(i + 1) == 'u') {
                const QByteArray digits = text.mid(i + 2, 4);
                bool hex = digits.size() == 4 && std::all_of(digits.begin(), digits.end(), [](char d) {
                               return std::isxdigit(static_cast<unsigned char>(d));
                           });
                const int code = hex ? digits.toInt(nullptr, 16) : -1;
                if (code < 0 || code > 0x7f)
                    return -1; // not a letter of "password"
                name += static_cast<char>(code);
                i += 6;
            } else if (i + 1 < limit) {
                // An escaped control character is no letter; any other escaped character stands for itself.
                const char escaped = text.at(i + 1);
                name += QByteArrayLiteral("0bfnrtv").contains(escaped) ? '\x01' : escaped;
                i += 2;
            } else {
                return -1;
            }
        }
        return -1;
    }

    // A quoted value ends at its closing quote, an unclosed one at the end of its line.
    int quotedValueEnd(int begin) const
    {
        const char quote = text.at(begin);
        int end = begin + 1;
        while (end < text.size() && text.at(end) != quote && text.at(end) != '\n')
            end += text.at(end) == '\\' ? 2 : 1;
        end = qMin(end, text.size());
        return end < text.size() && text.at(end) == quote ? end + 1 : end;
    }

    // An object or array ends at its matching bracket; an unclosed one takes the rest of the text.
    int bracketedValueEnd(int begin) const
    {
        int depth = 0;
        for (int pos = begin; pos < text.size(); ++pos) {
            const char c = text.at(pos);
            if (c == '"' || c == '\'')
                pos = quotedValueEnd(pos) - 1;
            else if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return pos + 1;
        }
        return text.size();
    }

    // A bare value runs to the next separator, line end or comment; blanks before it stay.
    int bareValueEnd(int begin) const
    {
        int end = begin;
        while (end < text.size() && !QByteArrayLiteral(",}]\r\n").contains(text.at(end)) &&
               !isCommentStart(text, end))
            ++end;
        while (end > begin && isBlank(text.at(end - 1)))
            --end;
        return end;
    }

    int valueEnd(int begin) const
    {
        if (begin >= text.size())
            return begin;
        switch (text.at(begin)) {
        case '"':
        case '\'':
            return quotedValueEnd(begin);
        case '{':
        case '[':
            return bracketedValueEnd(begin);
        default:
            return bareValueEnd(begin);
        }
    }
};

} // namespace

QByteArray ConfigPasswordMask::apply(const QByteArray& config)
{
    std::vector<Range> values;
    if (!findInJson(config, values))
        values = findInText(config);
    return replace(config, values);
}

bool ConfigPasswordMask::findInJson(const QByteArray& config, std::vector<Range>& values)
{
    const int offset = config.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
    rapidjson::MemoryStream stream(config.constData() + offset, static_cast<size_t>(config.size() - offset));
    JsonPasswordFinder finder(config, stream, offset);
    // Iterative, so that deep nesting cannot exhaust the stack.
    constexpr unsigned lenient = rapidjson::kParseIterativeFlag | rapidjson::kParseCommentsFlag |
                                 rapidjson::kParseTrailingCommasFlag | rapidjson::kParseNanAndInfFlag;
    rapidjson::Reader reader;
    if (reader.Parse<lenient>(stream, finder).IsError())
        return false;
    // The reader takes a NUL byte for the end of its input; whatever follows one is not checked by it.
    if (offset + static_cast<int>(stream.Tell()) != config.size())
        return false;
    values = std::move(finder.values);
    return true;
}

std::vector<ConfigPasswordMask::Range> ConfigPasswordMask::findInText(const QByteArray& text)
{
    return TextPasswordFinder(text).find();
}

QByteArray ConfigPasswordMask::replace(const QByteArray& config, const std::vector<Range>& values)
{
    QByteArray out;
    out.reserve(config.size());
    int copied = 0;
    for (const auto& [begin, end] : values) {
        out += config.mid(copied, begin - copied);
        out += '"' + mask + '"';
        copied = end;
    }
    out += config.mid(copied);
    return out;
}
