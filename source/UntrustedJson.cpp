#include "UntrustedJson.h"

#include <algorithm>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One pass over the text that checks the grammar and the members that Qt would lose memory on. It keeps no
// parse tree: only the open objects and arrays and the names of the open objects' members. With Qt's grammar
// it cuts the text into the same tokens as Qt does and leaves their finer checks to Qt.
class JsonTextCheck
{
public:
    JsonTextCheck(std::string_view text, JsonGrammar grammar) : text(text), grammar(grammar) {}

    bool passes();

private:
    // A member's name as coarsely as Qt tells names apart: two names that Qt may take for the same have the
    // same key. Qt compares names written without escapes byte by byte only up to a NUL they share, and then
    // by length; names with escapes it keeps as UTF-16, and compares them to the others code point by code
    // point with each lone surrogate read as U+FFFD. So the key is the name decoded that way, cut at its
    // first NUL, together with the length of the whole.
    struct NameKey
    {
        std::string_view uptoNul; // into `text` when the name has no escape
        size_t length;            // in bytes of UTF-8

        bool operator==(const NameKey& other) const
        {
            return length == other.length && uptoNul == other.uptoNul;
        }
        bool operator<(const NameKey& other) const
        {
            return length != other.length ? length < other.length : uptoNul < other.uptoNul;
        }
    };
    struct Member
    {
        NameKey key;
        bool holdsContents; // the value is an object or array with at least one element
    };
    struct Container
    {
        bool isObject;
        size_t firstMember; // index into `members`
    };

    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }
    void skipSpace();
    bool consume(char expected);
    bool openOrScalar(bool& opened);
    bool memberName();
    bool string(NameKey* key);
    bool plainStringByte(unsigned char c) const;
    bool escape();
    bool utf8Sequence();
    bool number();
    bool numberAsQtReads();
    bool literal(std::string_view word);
    bool closeContainer();
    std::string_view decodeName(std::string_view raw);
    static NameKey keyOf(std::string_view decoded);

    std::string_view text;
    const JsonGrammar grammar;
    size_t pos = 0;
    std::vector<Container> open;
    std::vector<Member> members;
    std::forward_list<std::string> decodedNames; // stable addresses, nothing allocated while empty
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of the four hexadecimal digits at `p`, already checked.
unsigned codeUnit(const char* p)
{
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i)
        unit = unit * 16 + static_cast<unsigned>(hexValue(p[i]));
    return unit;
}

void appendCodePoint(std::string& out, unsigned codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Takes the UTF-16 units that Qt keeps for a name with escapes and writes, as UTF-8, the code points that Qt
// reads from them when it compares the name with one written without escapes: a surrogate pair as the code
// point it stands for, a lone surrogate as U+FFFD.
class CodePointWriter
{
public:
    explicit CodePointWriter(std::string& out) : out(out) {}

    void unit(unsigned unit)
    {
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (pendingHigh != 0 && low) {
            appendCodePoint(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
            pendingHigh = 0;
            return;
        }
        endPair();
        if (high)
            pendingHigh = unit;
        else
            appendCodePoint(out, low ? replacementCharacter : unit);
    }

    // UTF-8 as written in the text; it never completes a pair.
    void bytes(std::string_view utf8)
    {
        endPair();
        out += utf8;
    }

    // What Qt makes of a backslash and a byte that is not a known escape: the byte itself, widened as a
    // `char`. Where `char` is signed, a byte from 0x80 up becomes a number above U+10FFFF, which Qt still
    // splits into two UTF-16 units as it splits a code point beyond U+FFFF.
    void otherEscape(char byte)
    {
        const auto value = static_cast<unsigned>(byte);
        if (value < 0x10000) {
            unit(value);
            return;
        }
        unit(((value >> 10) + 0xD7C0) & 0xFFFF);
        unit(value % 0x400 + 0xDC00);
    }

    void endPair()
    {
        if (pendingHigh != 0)
            appendCodePoint(out, replacementCharacter);
        pendingHigh = 0;
    }

private:
    static constexpr unsigned replacementCharacter = 0xFFFD;
    std::string& out;
    unsigned pendingHigh = 0;
};

bool JsonTextCheck::passes()
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        pos = 3;
    for (;;) {
        // A value is expected here.
        skipSpace();
        bool opened = false;
        if (!openOrScalar(opened))
            return false;
        if (opened)
            continue;
        // A value has ended: an element, a member's value, or the whole text.
        for (;;) {
            skipSpace();
            if (open.empty())
                return atEnd();
            if (atEnd())
                return false;
            const Container& container = open.back();
            const char c = text[pos++];
            if (c == ',') {
                if (container.isObject && !memberName())
                    return false;
                break;
            }
            if (c != (container.isObject ? '}' : ']') || !closeContainer())
                return false;
        }
    }
}

void JsonTextCheck::skipSpace()
{
    while (!atEnd() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t'))
        ++pos;
}

bool JsonTextCheck::consume(char expected)
{
    if (atEnd() || peek() != expected)
        return false;
    ++pos;
    return true;
}

// Reads a scalar or an empty object or array whole; opens a non-empty object or array and reads the name of
// its first member.
bool JsonTextCheck::openOrScalar(bool& opened)
{
    if (atEnd())
        return false;
    const char c = peek();
    if (c == '{' || c == '[') {
        ++pos;
        skipSpace();
        if (consume(c == '{' ? '}' : ']'))
            return true;
        open.push_back({c == '{', members.size()});
        opened = true;
        return c == '[' || memberName();
    }
    if (c == '"')
        return string(nullptr);
    if (c == 't')
        return literal("true");
    if (c == 'f')
        return literal("false");
    if (c == 'n')
        return literal("null");
    return grammar == JsonGrammar::Strict ? number() : numberAsQtReads();
}

bool JsonTextCheck::memberName()
{
    skipSpace();
    NameKey key;
    if (atEnd() || peek() != '"' || !string(&key))
        return false;
    skipSpace();
    if (!consume(':'))
        return false;
    members.push_back({key, false});
    return true;
}

// Called with the closing bracket consumed: the container is a value of its parent now.
bool JsonTextCheck::closeContainer()
{
    const Container closed = open.back();
    open.pop_back();
    if (closed.isObject) {
        const auto first = members.begin() + static_cast<std::ptrdiff_t>(closed.firstMember);
        if (members.end() - first > 1) {
            std::sort(first, members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
            // Of the members of one name Qt keeps one, which one depends on the object's size and order, and
            // loses what the others held. Sorted, a member holding contents has a neighbour of its name
            // whenever its name is repeated.
            const auto lost = std::adjacent_find(first, members.end(), [](const Member& a, const Member& b) {
                return a.key == b.key && (a.holdsContents || b.holdsContents);
            });
            if (lost != members.end())
                return false;
        }
        members.erase(first, members.end());
    }
    if (!open.empty() && open.back().isObject)
        members.back().holdsContents = true;
    return true;
}

bool JsonTextCheck::string(NameKey* key)
{
    ++pos; // the opening quote
    const size_t start = pos;
    bool escaped = false;
    for (;;) {
        // Most bytes have no meaning of their own.
        while (!atEnd() && plainStringByte(static_cast<unsigned char>(peek())))
            ++pos;
        if (atEnd())
            return false;
        const auto c = static_cast<unsigned char>(peek());
        if (c == '"')
            break;
        if (c == '\\') {
            escaped = true;
            if (!escape())
                return false;
        } else if (c < 0x80 || !utf8Sequence()) {
            return false;
        }
    }
    const std::string_view raw = text.substr(start, pos - start);
    ++pos; // the closing quote
    if (key)
        *key = keyOf(escaped ? decodeName(raw) : raw);
    return true;
}

// A byte that stands for itself; with Qt's grammar any but the quote and the backslash, which Qt checks as
// UTF-8 itself.
bool JsonTextCheck::plainStringByte(unsigned char c) const
{
    if (c == '"' || c == '\\')
        return false;
    return grammar == JsonGrammar::AsQtReads || (c >= 0x20 && c < 0x80);
}

bool JsonTextCheck::escape()
{
    ++pos; // the backslash
    if (atEnd())
        return false;
    const char c = text[pos++];
    if (c == 'u') {
        if (text.size() - pos < 4)
            return false;
        for (int i = 0; i < 4; ++i)
            if (hexValue(text[pos++]) < 0)
                return false;
        return true;
    }
    return grammar == JsonGrammar::AsQtReads ||
           std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
}

// One multi-byte UTF-8 sequence, strictly: no overlong forms, no surrogates, nothing above U+10FFFF.
bool JsonTextCheck::utf8Sequence()
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    int continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return false;
    }
    if (text.size() - pos <= static_cast<size_t>(continuation))
        return false;
    ++pos;
    for (int i = 0; i < continuation; ++i, ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < low || byte > high)
            return false;
        low = 0x80;
        high = 0xBF;
    }
    return true;
}

bool JsonTextCheck::number()
{
    consume('-');
    if (consume('0')) {
    } else if (!atEnd() && peek() >= '1' && peek() <= '9') {
        while (!atEnd() && isDigit(peek()))
            ++pos;
    } else {
        return false;
    }
    if (consume('.')) {
        if (atEnd() || !isDigit(peek()))
            return false;
        while (!atEnd() && isDigit(peek()))
            ++pos;
    }
    if (consume('e') || consume('E')) {
        if (!consume('+'))
            consume('-');
        if (atEnd() || !isDigit(peek()))
            return false;
        while (!atEnd() && isDigit(peek()))
            ++pos;
    }
    return true;
}

// The characters that Qt takes for a number: an optional minus, a zero or any digits, a point with any
// digits, an exponent with any digits. Qt then converts them or refuses the text.
bool JsonTextCheck::numberAsQtReads()
{
    const size_t start = pos;
    const auto digits = [this] {
        while (!atEnd() && isDigit(peek()))
            ++pos;
    };
    consume('-');
    if (!consume('0'))
        digits();
    if (consume('.'))
        digits();
    if (consume('e') || consume('E')) {
        if (!consume('+'))
            consume('-');
        digits();
    }
    return pos > start;
}

bool JsonTextCheck::literal(std::string_view word)
{
    if (text.substr(pos, word.size()) != word)
        return false;
    pos += word.size();
    return true;
}

// The name with its escapes resolved, as Qt's comparison reads it.
std::string_view JsonTextCheck::decodeName(std::string_view raw)
{
    std::string& name = decodedNames.emplace_front();
    CodePointWriter writer(name);
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] != '\\') {
            const size_t plain = std::min(raw.find('\\', i), raw.size());
            writer.bytes(raw.substr(i, plain - i));
            i = plain;
            continue;
        }
        const char c = raw[i + 1];
        i += 2;
        if (c == 'u') {
            writer.unit(codeUnit(raw.data() + i));
            i += 4;
            continue;
        }
        static constexpr std::string_view escapes = "\"\\/bfnrt";
        static constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
        const size_t known = escapes.find(c);
        if (known != std::string_view::npos)
            writer.unit(static_cast<unsigned char>(meanings[known]));
        else
            writer.otherEscape(c);
    }
    writer.endPair();
    return name;
}

JsonTextCheck::NameKey JsonTextCheck::keyOf(std::string_view decoded)
{
    return {decoded.substr(0, decoded.find('\0')), decoded.size()};
}

} // namespace

QJsonDocument parseUntrustedJson(const QByteArray& text, JsonGrammar grammar)
{
    JsonTextCheck check(std::string_view(text.constData(), static_cast<size_t>(text.size())), grammar);
    if (!check.passes())
        return {};
    return QJsonDocument::fromJson(text);
}
