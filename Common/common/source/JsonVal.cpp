/*
 * Wraps RapidJSON values as handles that share ownership of their document, so any handle keeps
 * the document alive. JsonDoc designates a root and does parsing and file loading. JsonValue
 * builds a detached value with the document's allocator, which addMember or pushBack then moves
 * into the tree. JsonMemberIt and JsonArrayIt designate found members and array elements and are
 * invalid when nothing was found. A handle with a null value pointer is invalid: readers then
 * return empty or default results, while modifiers assert.
 */
#include "JsonVal.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include <cassert>
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

JsonVal::JsonVal(std::shared_ptr<rapidjson::Document> document)
    : m_document(std::move(document)), m_value(m_document.get())
{}

JsonVal::JsonVal(std::shared_ptr<rapidjson::Document> document, rapidjson::Value* value)
    : m_document(std::move(document)), m_value(value)
{}

const char* JsonVal::getString() const
{
    if (!m_value)
        throw InvalidValException();
    // A valid value that is not a string reads as the empty text.
    return m_value->IsString() ? m_value->GetString() : "";
}

const char* JsonVal::getString(const char* defaultText) const
{
    return isString() ? m_value->GetString() : defaultText;
}

JsonMemberIt JsonVal::findMember(const char* name) const
{
    // A lookup on a non-object or with a null name gives an invalid handle instead of failing.
    if (!isObject() || !name)
        return JsonMemberIt(m_document);
    const auto found = m_value->FindMember(name);
    if (found == m_value->MemberEnd())
        return JsonMemberIt(m_document);
    return JsonMemberIt(m_document, m_value, found);
}

unsigned JsonVal::arraySize() const
{
    return isArray() ? m_value->Size() : 0;
}

JsonArrayIt JsonVal::firstArrayElement() const
{
    if (!isArray())
        return JsonArrayIt(m_document);
    return JsonArrayIt(m_document, m_value, m_value->Begin());
}

void JsonVal::setNull()
{
    assert(isValid());
    m_value->SetNull();
}

void JsonVal::addMember(const char* name, JsonValue&& value)
{
    assert(isValid());
    // Moving into a local first invalidates the caller's handle, because AddMember moves the value
    // out of m_own and leaves it null.
    JsonValue member(std::move(value));
    if (!m_value->IsObject())
        m_value->SetObject();
    m_value->AddMember(rapidjson::StringRef(name), member.m_own, allocator());
}

void JsonVal::addMemberValue(const char* name, const char* text, unsigned length)
{
    addMember(name, JsonValue(doc(), text, length));
}

void JsonVal::pushBack(JsonValue&& value)
{
    assert(isValid());
    JsonValue element(std::move(value));
    if (!m_value->IsArray())
        m_value->SetArray();
    m_value->PushBack(element.m_own, allocator());
}

JsonBuffer JsonVal::write(bool pretty) const
{
    // 256 is the buffer's first capacity; an invalid handle writes nothing and gives empty text.
    rapidjson::StringBuffer buffer(nullptr, 256);
    if (m_value) {
        if (pretty) {
            rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
            m_value->Accept(writer);
        } else {
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            m_value->Accept(writer);
        }
    }
    return JsonBuffer(std::move(buffer));
}

JsonDoc JsonVal::doc() const
{
    // JsonDoc's constructor from a JsonVal takes only the shared document, so the result points at
    // the root.
    return JsonDoc(*this);
}

JsonDoc::JsonDoc() : JsonVal(std::make_shared<rapidjson::Document>())
{
    m_document->SetObject();
}

JsonDoc::JsonDoc(const JsonVal& other) : JsonVal(other.m_document) {}

bool JsonDoc::parse(const char* text, int length)
{
    if (!text || length < 0) {
        m_value = nullptr;
        return false;
    }
    m_document->Parse(text, static_cast<size_t>(length));
    // On a parse error the handle becomes invalid, so later reads give defaults and modifiers
    // assert.
    m_value = m_document->HasParseError() ? nullptr : m_document.get();
    return m_value != nullptr;
}

bool JsonDoc::loadFromFile(const char* path)
{
    // The unique_ptr closes the file on every return, and the deleter is not called when fopen
    // fails and the pointer is null.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(path ? std::fopen(path, "rb") : nullptr, &std::fclose);
    struct stat info;
    if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Empty files are refused, and so are sizes above INT_MAX, because parse takes an int length.
    if (info.st_size <= 0 || info.st_size > INT_MAX)
        return false;
    std::vector<char> content(static_cast<size_t>(info.st_size));
    const size_t read = std::fread(content.data(), 1, content.size(), file.get());
    if (read == 0)
        return false;
    // A short read parses only the bytes that were read.
    return parse(content.data(), static_cast<int>(read));
}

JsonValue::JsonValue(const JsonDoc& document, rapidjson::Type type) : JsonVal(document), m_own(type)
{
    // The base constructor points m_value at the document's root, so it is redirected to the value
    // this object owns.
    m_value = &m_own;
}

JsonValue::JsonValue(const JsonDoc& document, const char* text)
    : JsonVal(document), m_own(text ? text : "", allocator())
{
    m_value = &m_own;
}

JsonValue::JsonValue(const JsonDoc& document, const char* text, unsigned length)
    : JsonVal(document), m_own(text ? text : "", text ? length : 0, allocator())
{
    m_value = &m_own;
}

JsonValue::JsonValue(const JsonDoc& document, const std::string& text) : JsonValue(document, text.c_str()) {}

JsonValue::JsonValue(const JsonDoc& document, int number) : JsonVal(document), m_own(number)
{
    m_value = &m_own;
}

JsonValue::JsonValue(const JsonDoc& document, bool flag) : JsonVal(document), m_own(flag)
{
    m_value = &m_own;
}

JsonValue::JsonValue(JsonValue&& other) noexcept : JsonVal(other.m_document), m_own(std::move(other.m_own))
{
    // The moved value now lives in this object's m_own, so the pointer is re-aimed at it instead
    // of being copied from other.
    m_value = other.m_value ? &m_own : nullptr;
    other.m_value = nullptr;
}

JsonMemberIt::JsonMemberIt(std::shared_ptr<rapidjson::Document> document)
    : JsonVal(std::move(document), nullptr), m_position(), m_object(nullptr)
{}

JsonMemberIt::JsonMemberIt(std::shared_ptr<rapidjson::Document> document, rapidjson::Value* object,
                           rapidjson::Value::MemberIterator position)
    : JsonVal(std::move(document), position == object->MemberEnd() ? nullptr : &position->value),
      m_position(position), m_object(object)
{}

JsonMemberIt::JsonMemberIt(JsonMemberIt&& other) noexcept
    : JsonVal(other.m_document, other.m_value), m_position(other.m_position), m_object(other.m_object)
{
    other.m_value = nullptr;
    other.m_object = nullptr;
}

JsonArrayIt::JsonArrayIt(std::shared_ptr<rapidjson::Document> document)
    : JsonVal(std::move(document), nullptr), m_position(nullptr), m_array(nullptr)
{}

JsonArrayIt::JsonArrayIt(std::shared_ptr<rapidjson::Document> document, rapidjson::Value* array,
                         rapidjson::Value::ValueIterator position)
    : JsonVal(std::move(document), position == array->End() ? nullptr : position), m_position(position),
      m_array(array)
{}

JsonArrayIt::JsonArrayIt(JsonArrayIt&& other) noexcept
    : JsonVal(other.m_document, other.m_value), m_position(other.m_position), m_array(other.m_array)
{
    other.m_value = nullptr;
    other.m_array = nullptr;
}

JsonBuffer::JsonBuffer(rapidjson::StringBuffer&& buffer) : m_buffer(std::move(buffer)) {}
