// The check of untrusted JSON against Qt's own parser: generated objects with repeated names, every text that
// the check lets through parsed by Qt with a count of the heap blocks it leaves behind.
#include "LiveHeapBlocks.h"
#include "UntrustedJson.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

template <size_t N>
QByteArray withNul(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// A name as written between the quotes; `strict` when JSON itself allows it.
struct Spelling
{
    QByteArray written;
    bool strict;
};

// Spellings of one name as Qt may take it: Qt may keep any one of members named so.
struct NameFamily
{
    const char* name;
    std::vector<Spelling> spellings;
};

void PrintTo(const NameFamily& family, std::ostream* out)
{
    *out << family.name;
}

const std::vector<NameFamily> families{
    {"Plain", {{"[", true}, {"\\u005b", true}, {"\\u005B", true}}},
    // Qt compares names without escapes only up to a NUL they share, then by length.
    {"SharedNul",
     {{withNul("a\0\0"), false},
      {withNul("a\0"
               "5"),
       false},
      {"a\\u0000x", true},
      {withNul("a\0\\u0030"), false}}},
    // Against a name without escapes, Qt reads a lone surrogate as U+FFFD.
    {"LoneSurrogate", {{"\\ud800", true}, {"\xEF\xBF\xBD", true}, {"\\udfff", true}, {"\\ufffd", true}}},
    {"SurrogatePair", {{"\\ud83d\\ude00", true}, {"\xF0\x9F\x98\x80", true}, {"\\uD83D\\uDE00", true}}},
    {"NonAscii", {{"\xC3\xA9", true}, {"\\u00e9", true}, {"\\u00E9", true}}},
    {"EscapedSlash", {{"/", true}, {"\\/", true}, {"\\u002f", true}}},
    {"RawTab", {{"a\tb", false}, {"a\\tb", true}, {"a\\u0009b", true}}},
    {"UnknownEscape", {{"\\x", false}, {"x", true}, {"\\u0078", true}}},
};

// Pairs of names that Qt keeps apart, nor are they one name to the check.
const std::vector<std::pair<Spelling, Spelling>> distinctNames{
    {{"[", true}, {"]", true}},
    {{"a", true}, {"A", true}},
    {{"e", true}, {"\xC3\xA9", true}},
    {{withNul("a\0"), false}, {withNul("a\0\0"), false}},
    {{"\\ud800\\udc00", true}, {"\\ud800", true}},
    {{"a\\u0000", true}, {"a", true}},
};

struct Value
{
    const char* text;
    bool holdsContents; // a non-empty object or array
};

const std::vector<Value> values{
    {"1", false},  {"\"s\"", false},     {"[]", false},       {"{}", false},
    {"[1]", true}, {"{\"b\": 1}", true}, {"[[1], {}]", true}, {"{\"b\": {\"c\": [1]}}", true},
};

// Names of the other members: none is a spelling of a family's name. Upper and lower case put the repeated
// name at different places of the order that Qt sorts the members into.
QByteArray otherName(int index)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return QByteArray(1, letters[index % 52]) + QByteArray::number(index / 52) + "-";
}

// The places of the repeated name's members in an object of `size` members: every pair up to 18 members
// (Qt sorts 16 members and fewer differently from more), a spread of pairs and triples above.
std::vector<std::vector<int>> placesOfRepeats(int size)
{
    std::vector<std::vector<int>> places;
    std::vector<int> spots;
    if (size <= 18) {
        for (int i = 0; i < size; ++i)
            spots.push_back(i);
    } else {
        spots = {0, 1, 7, 14, 15, 16, size / 2, size - 2, size - 1};
    }
    for (size_t i = 0; i < spots.size(); ++i)
        for (size_t j = i + 1; j < spots.size(); ++j)
            if (spots[i] < spots[j])
                places.push_back({spots[i], spots[j]});
    if (size >= 3)
        for (std::vector<int> triple :
             {std::vector<int>{0, size / 2, size - 1}, {size - 3, size - 2, size - 1}})
            places.push_back(triple);
    return places;
}

struct GeneratedText
{
    QByteArray text;
    bool strict;          // JSON itself
    bool mustBeRefused;   // a name of the family repeats and one of its members holds contents
    bool onlyLastHolds;   // of the repeated members only the last holds contents
    bool spellingsDiffer; // the repeated members' names are not the same once their escapes are resolved
};

// An object of `size` members whose members at `places` are named with `family`'s spellings and hold the
// values `valueOf(place)`; sometimes nested in an array or another object.
GeneratedText objectText(int size, const std::vector<int>& places, const std::vector<Spelling>& spellings,
                         const std::vector<const Value*>& held, int variant)
{
    GeneratedText generated{"{", true, false, false, false};
    int holders = 0;
    for (int i = 0, repeat = 0; i < size; ++i) {
        if (i > 0)
            generated.text += ", ";
        if (repeat < static_cast<int>(places.size()) && places[repeat] == i) {
            const Spelling& spelling = spellings[repeat];
            const Value& value = *held[repeat];
            generated.text += "\"" + spelling.written + "\": " + value.text;
            generated.strict = generated.strict && spelling.strict;
            holders += value.holdsContents ? 1 : 0;
            ++repeat;
        } else {
            generated.text += "\"" + otherName(i) + "\": " + QByteArray::number(i);
        }
    }
    generated.text += "}";
    generated.mustBeRefused = places.size() > 1 && holders > 0;
    generated.onlyLastHolds = holders == 1 && held.back()->holdsContents;
    for (const Spelling& spelling : spellings)
        generated.spellingsDiffer = generated.spellingsDiffer || spelling.written != spellings[0].written;
    if (variant % 3 == 1)
        generated.text = "[0, " + generated.text + "]";
    else if (variant % 3 == 2)
        generated.text = "{\"outer\": " + generated.text + ", \"z\": []}";
    return generated;
}

std::vector<GeneratedText> familyTexts(const NameFamily& family)
{
    std::vector<GeneratedText> texts;
    const size_t count = family.spellings.size();
    int variant = 0;
    for (int size = 2; size <= 40; ++size) {
        for (const std::vector<int>& places : placesOfRepeats(size)) {
            for (size_t first = 0; first < values.size(); ++first) {
                for (size_t second : {(first + 1) % values.size(), (first + 4) % values.size()}) {
                    std::vector<Spelling> spellings;
                    std::vector<const Value*> held;
                    for (size_t k = 0; k < places.size(); ++k) {
                        spellings.push_back(family.spellings[(variant + k) % count]);
                        held.push_back(&values[k + 1 == places.size() ? second : (k == 0 ? first : 0)]);
                    }
                    texts.push_back(objectText(size, places, spellings, held, variant++));
                }
            }
        }
    }
    return texts;
}

std::vector<GeneratedText> distinctTexts()
{
    std::vector<GeneratedText> texts;
    int variant = 0;
    for (const auto& [a, b] : distinctNames)
        for (int size : {2, 3, 16, 17, 18, 40})
            for (const std::vector<int>& places : placesOfRepeats(size))
                for (const Value& value : values) {
                    GeneratedText generated =
                        objectText(size, {places[0], places[1]}, {a, b}, {&values[4], &value}, variant++);
                    generated.mustBeRefused = false;
                    texts.push_back(generated);
                }
    return texts;
}

std::string printable(const QByteArray& text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "<%02X>", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

struct Tally
{
    int accepted = 0;
    int leakingInQt = 0;
    int leakingWithOnlyTheLastHolding = 0;
    int leakingWithDifferentSpellings = 0;
};

// Every text that the check lets through leaves no block behind in Qt; a text is refused exactly when a
// repeated name holds contents somewhere.
Tally check(const std::vector<GeneratedText>& texts)
{
    Tally tally;
    int failures = 0;
    int leakingLetThrough = 0;
    for (const GeneratedText& generated : texts) {
        const long leftByQt = blocksLeftBy([&] { QJsonDocument::fromJson(generated.text); });
        if (leftByQt > 0) {
            ++tally.leakingInQt;
            tally.leakingWithOnlyTheLastHolding += generated.onlyLastHolds ? 1 : 0;
            tally.leakingWithDifferentSpellings += generated.spellingsDiffer ? 1 : 0;
        }
        for (const JsonGrammar grammar : {JsonGrammar::Strict, JsonGrammar::AsQtReads}) {
            if (grammar == JsonGrammar::Strict && !generated.strict)
                continue;
            bool accepted = false;
            const long left =
                blocksLeftBy([&] { accepted = !parseUntrustedJson(generated.text, grammar).isNull(); });
            tally.accepted += accepted ? 1 : 0;
            leakingLetThrough += left > 0 ? 1 : 0;
            const bool sound = left <= 0 && accepted != generated.mustBeRefused;
            if (!sound && ++failures <= 10)
                ADD_FAILURE() << (grammar == JsonGrammar::Strict ? "strict: " : "as Qt reads: ")
                              << printable(generated.text) << (accepted ? " accepted, " : " refused, ")
                              << left << " blocks left behind";
        }
    }
    EXPECT_EQ(leakingLetThrough, 0);
    EXPECT_EQ(failures, 0);
    return tally;
}

class UntrustedJsonAgainstQt : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Qt's first parse fills what it caches for good.
        QJsonDocument::fromJson(R"({"a": [1], "b": {"c": "d"}})");
    }
};

TEST_F(UntrustedJsonAgainstQt, TheOracleSeesWhatQtLoses)
{
    EXPECT_EQ(blocksLeftBy([] { QJsonDocument::fromJson(R"({"a": 1, "a": 2})"); }), 0);
    EXPECT_GT(blocksLeftBy([] { QJsonDocument::fromJson(R"({"a": [1], "a": 2})"); }), 0);
}

class RepeatedName : public UntrustedJsonAgainstQt, public testing::WithParamInterface<NameFamily>
{};

TEST_P(RepeatedName, HoldingContentsIsRefusedAndNothingLetThroughLeaks)
{
    const Tally tally = check(familyTexts(GetParam()));
    EXPECT_GT(tally.accepted, 0);
    // The table holds texts that Qt loses memory on although the last member holds the only contents, or
    // although the names differ as written: Qt does not keep the last member, and takes other names for one.
    EXPECT_GT(tally.leakingWithOnlyTheLastHolding, 0);
    EXPECT_GT(tally.leakingWithDifferentSpellings, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, RepeatedName, testing::ValuesIn(families),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UntrustedJsonAgainstQt, NamesThatQtKeepsApartAreLetThrough)
{
    const std::vector<GeneratedText> texts = distinctTexts();
    const Tally tally = check(texts);
    EXPECT_EQ(tally.leakingInQt, 0);
}

TEST_F(UntrustedJsonAgainstQt, ASingleMemberOfAnyValueIsLetThrough)
{
    std::vector<GeneratedText> texts;
    for (const Value& value : values)
        texts.push_back(objectText(1, {0}, {{"a", true}}, {&value}, 0));
    EXPECT_EQ(check(texts).accepted, 2 * static_cast<int>(values.size()));
}

} // namespace
