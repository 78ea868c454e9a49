/*
 * Checks the JsonDoc and JsonVal wrappers over rapidjson: parsing an exact byte range, what an
 * invalid handle answers, string reads with and without a default, building objects and arrays,
 * moving values, writing compact and indented text, and loading files. Member and value handles
 * keep their document alive, and a failed parse leaves the document invalid rather than empty.
 */
#include "JsonVal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

JsonDoc parsed(const char* text)
{
    JsonDoc document;
    // EXPECT is used rather than ASSERT, so a failed parse is reported and the test goes on with
    // an invalid document.
    EXPECT_TRUE(document.parse(text, static_cast<int>(std::strlen(text)))) << text;
    return document;
}

std::string compact(const JsonVal& value)
{
    return value.write(false).getString();
}

TEST(JsonDoc, NewDocumentIsAnEmptyObject)
{
    JsonDoc document;
    EXPECT_TRUE(document.isValid());
    EXPECT_TRUE(document.isObject());
    const JsonBuffer text = document.write(true);
    EXPECT_STREQ(text.getString(), "{}");
    EXPECT_EQ(text.getSize(), 2u);
}

TEST(JsonDoc, FailedParseLeavesAnInvalidHandle)
{
    // An unclosed object, empty text, two values, a single-quoted name and a trailing comma must
    // all fail.
    for (const char* text : {"{", "", "{} {}", "{'a': 1}", "[1,]"}) {
        JsonDoc document;
        EXPECT_FALSE(document.parse(text, static_cast<int>(std::strlen(text)))) << text;
        EXPECT_FALSE(document.isValid());
        EXPECT_FALSE(document.isObject());
        // Every query on an invalid document gives an invalid member, zero size or empty text
        // instead of failing.
        EXPECT_FALSE(document.findMember("a").isValid());
        EXPECT_EQ(document.arraySize(), 0u);
        const JsonBuffer written = document.write(true);
        EXPECT_STREQ(written.getString(), "");
        EXPECT_EQ(written.getSize(), 0u);
    }
}

TEST(JsonDoc, ParseTakesExactlyTheGivenBytesAndMayBeRepeated)
{
    JsonDoc document;
    // Only the first six bytes, "[1, 2]", are parsed, and the rest is never read.
    EXPECT_TRUE(document.parse("[1, 2] trailing", 6));
    EXPECT_EQ(document.arraySize(), 2u);
    EXPECT_FALSE(document.parse("[1, 2]", -1));
    // Thirteen bytes take in the surrounding spaces and the newline, which are allowed, and the
    // new parse replaces the array.
    EXPECT_TRUE(document.parse(" {\"a\": \"b\"} \n", 13));
    EXPECT_STREQ(document.findMember("a").getString(""), "b");
}

TEST(JsonVal, GetStringFallsBackOrThrows)
{
    JsonDoc document = parsed(R"({"s": "text", "n": 5, "o": {}, "a": []})");
    EXPECT_STREQ(document.findMember("s").getString(), "text");
    EXPECT_STREQ(document.findMember("s").getString("default"), "text");
    // With a default, a number, an object, an array or a missing member all give the default.
    for (const char* name : {"n", "o", "a", "missing"})
        EXPECT_STREQ(document.findMember(name).getString(""), "") << name;
    EXPECT_THROW(document.findMember("missing").getString(), JsonVal::InvalidValException);
}

TEST(JsonVal, TypeQueriesOnValues)
{
    JsonDoc document = parsed(R"({"s": "x", "o": {"inner": "y"}, "a": [1, 2, 3]})");
    EXPECT_TRUE(document.findMember("s").isString());
    EXPECT_FALSE(document.findMember("s").isObject());
    EXPECT_TRUE(document.findMember("o").isObject());
    EXPECT_STREQ(document.findMember("o").findMember("inner").getString(""), "y");
    EXPECT_TRUE(document.findMember("a").isArray());
    EXPECT_EQ(document.findMember("a").arraySize(), 3u);
    // An object has array size 0, and a member looked up in a string is invalid.
    EXPECT_EQ(document.arraySize(), 0u);
    EXPECT_FALSE(document.findMember("s").findMember("x").isValid());
}

TEST(JsonVal, ArrayElements)
{
    JsonDoc document = parsed(R"({"empty": [], "list": ["first", "second"]})");
    // An empty array and a value that is not an array both have no valid first element.
    EXPECT_FALSE(document.findMember("empty").firstArrayElement().isValid());
    EXPECT_FALSE(document.firstArrayElement().isValid());
    EXPECT_STREQ(document.findMember("list").firstArrayElement().getString(""), "first");
}

TEST(JsonVal, AddMemberBuildsObjectsAndTurnsOtherValuesIntoObjects)
{
    JsonDoc document = parsed(R"({"list": [1, 2], "text": "x"})");
    JsonMemberIt list = document.findMember("list");
    // Adding a member to an array or a string replaces it with an object holding only the new
    // member.
    list.addMemberValue("name", std::string("value"));
    document.findMember("text").addMemberValue("n", 3);
    EXPECT_EQ(compact(document), R"({"list":{"name":"value"},"text":{"n":3}})");
}

TEST(JsonVal, SameNameTwiceKeepsBothAndFindsTheFirst)
{
    JsonDoc document;
    document.addMemberValue("key", std::string("one"));
    document.addMemberValue("key", std::string("two"));
    EXPECT_EQ(compact(document), R"({"key":"one","key":"two"})");
    // Both members are written, and lookup stops at the first one.
    EXPECT_STREQ(document.findMember("key").getString(""), "one");
}

TEST(JsonVal, MovedValueBecomesInvalid)
{
    JsonDoc document;
    JsonValue value(document, "text");
    EXPECT_TRUE(value.isString());
    // The moved-from value is left invalid and writes as empty text.
    document.addMember("m", std::move(value));
    EXPECT_FALSE(value.isValid());
    EXPECT_EQ(compact(value), "");
    EXPECT_STREQ(document.findMember("m").getString(""), "text");

    JsonValue source(document, rapidjson::kArrayType);
    JsonValue target(std::move(source));
    EXPECT_FALSE(source.isValid());
    EXPECT_TRUE(target.isArray());
}

TEST(JsonVal, StringValuesKeepTheirLength)
{
    const char bytes[] = {'a', 'b', '\0', 'c', 'd'};
    JsonDoc document;
    document.addMemberValue("cut", std::string(bytes, sizeof(bytes)));
    document.addMemberValue("whole", bytes, 5u);
    EXPECT_EQ(compact(document), R"({"cut":"ab","whole":"ab\u0000cd"})");
}

TEST(JsonVal, ValueKindsAndPushBack)
{
    JsonDoc document;
    JsonValue list(document, rapidjson::kObjectType);
    // Pushing onto a value built as an object makes it an array, as the written text shows.
    list.pushBack(JsonValue(document, 7));
    list.pushBack(JsonValue(document, true));
    list.pushBack(JsonValue(document, "s"));
    list.pushBack(JsonValue(document, rapidjson::kNullType));
    document.addMember("list", std::move(list));
    JsonValue cleared(document, "gone");
    cleared.setNull();
    document.addMember("cleared", std::move(cleared));
    EXPECT_EQ(compact(document), R"({"list":[7,true,"s",null],"cleared":null})");
}

TEST(JsonVal, HandlesKeepTheirDocumentAlive)
{
    // The document is local to the lambda, yet the returned member still reads after the lambda
    // ends.
    auto member = [] {
        JsonDoc document = parsed(R"({"a": {"b": "kept"}})");
        return document.findMember("a").findMember("b");
    }();
    EXPECT_STREQ(member.getString(""), "kept");
    EXPECT_EQ(compact(member.doc()), R"({"a":{"b":"kept"}})");
}

TEST(JsonVal, PrettyWriteIndentsFourSpaces)
{
    EXPECT_STREQ(parsed(R"({"a": [1, {"b": null}]})").write(true).getString(),
                 "{\n    \"a\": [\n        1,\n        {\n            \"b\": null\n        }\n    ]\n}");
}

class JsonDocFileTest : public testing::Test
{
protected:
    std::string path(const char* name) const
    {
        // The process id keeps parallel runs from using the same files.
        return testing::TempDir() + "jsonval-" + std::to_string(getpid()) + "-" + name;
    }
    std::string write(const char* name, const std::string& content)
    {
        const std::string file = path(name);
        // The stream is a temporary, so the file is written and closed by the end of the
        // statement.
        std::ofstream(file, std::ios::binary) << content;
        m_files.push_back(file);
        return file;
    }
    void TearDown() override
    {
        // Removes only the files that write created, and a failed removal is ignored.
        for (const std::string& file : m_files)
            std::remove(file.c_str());
    }

private:
    std::vector<std::string> m_files;
};

TEST_F(JsonDocFileTest, LoadsValidFilesOnly)
{
    JsonDoc document;
    EXPECT_TRUE(document.loadFromFile(write("good.json", R"({"a": "b"})").c_str()));
    EXPECT_STREQ(document.findMember("a").getString(""), "b");

    // A missing file, an empty one, an unclosed object and a directory all fail to load.
    EXPECT_FALSE(JsonDoc().loadFromFile(path("missing.json").c_str()));
    EXPECT_FALSE(JsonDoc().loadFromFile(write("empty.json", "").c_str()));
    EXPECT_FALSE(JsonDoc().loadFromFile(write("open.json", "{").c_str()));
    EXPECT_FALSE(JsonDoc().loadFromFile(testing::TempDir().c_str()));
}

} // namespace
