// Handles on RapidJSON documents shared with the driver: values, roots, member lookups and text.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include <exception>
#include <memory>
#include <string>

class JsonDoc;
class JsonValue;
class JsonMemberIt;
class JsonArrayIt;
class JsonBuffer;

// A handle on one value inside a shared document; a null value pointer makes it invalid.
class JsonVal
{
public:
    class InvalidValException : public std::exception
    {};

    explicit JsonVal(std::shared_ptr<rapidjson::Document> document);
    JsonVal(std::shared_ptr<rapidjson::Document> document, rapidjson::Value* value);

    bool isValid() const { return m_value != nullptr; }
    bool isString() const { return m_value && m_value->IsString(); }
    bool isObject() const { return m_value && m_value->IsObject(); }
    bool isArray() const { return m_value && m_value->IsArray(); }

    // Throws InvalidValException on an invalid handle; callers ask isString() first.
    const char* getString() const;
    // The text when the value is a string, otherwise `defaultText`.
    const char* getString(const char* defaultText) const;

    JsonMemberIt findMember(const char* name) const;
    unsigned arraySize() const;
    JsonArrayIt firstArrayElement() const;

    // The modifiers require a valid handle.
    void setNull();
    // A value that is not an object becomes an empty object first. The name is kept by reference, so it must
    // outlive the document; a member of the same name is not replaced.
    void addMember(const char* name, JsonValue&& value);
    template <typename T>
    void addMemberValue(const char* name, const T& value);
    void addMemberValue(const char* name, const char* text, unsigned length);
    // A value that is not an array becomes an empty array first.
    void pushBack(JsonValue&& value);

    JsonBuffer write(bool pretty) const;
    // The root of this handle's document, whatever value this handle designates.
    JsonDoc doc() const;

protected:
    friend class JsonDoc;

    rapidjson::Document::AllocatorType& allocator() const { return m_document->GetAllocator(); }

    std::shared_ptr<rapidjson::Document> m_document;
    rapidjson::Value* m_value;
};

// A handle on a document's root.
class JsonDoc : public JsonVal
{
public:
    // A new document holding an empty object.
    JsonDoc();
    explicit JsonDoc(const JsonVal& other);

    // Parses exactly `length` bytes of UTF-8 text, replacing the document's content; on failure the handle
    // becomes invalid.
    bool parse(const char* text, int length);
    bool loadFromFile(const char* path);
};

// A value made with a document's allocator outside its tree, to be moved into it by addMember or pushBack.
class JsonValue : public JsonVal
{
public:
    JsonValue(const JsonDoc& document, rapidjson::Type type);
    JsonValue(const JsonDoc& document, const char* text);
    // Exactly `length` bytes, NUL bytes included.
    JsonValue(const JsonDoc& document, const char* text, unsigned length);
    // The text up to its first NUL byte.
    JsonValue(const JsonDoc& document, const std::string& text);
    JsonValue(const JsonDoc& document, int number);
    JsonValue(const JsonDoc& document, bool flag);
    // Leaves the source invalid.
    JsonValue(JsonValue&& other) noexcept;
    JsonValue(const JsonValue&) = delete;
    JsonValue& operator=(const JsonValue&) = delete;

private:
    friend class JsonVal;

    rapidjson::Value m_own;
};

// A handle on the value of a found member; invalid when there was none.
class JsonMemberIt : public JsonVal
{
public:
    explicit JsonMemberIt(std::shared_ptr<rapidjson::Document> document);
    JsonMemberIt(std::shared_ptr<rapidjson::Document> document, rapidjson::Value* object,
                 rapidjson::Value::MemberIterator position);
    // Leaves the source invalid and without a container.
    JsonMemberIt(JsonMemberIt&& other) noexcept;
    JsonMemberIt(const JsonMemberIt&) = delete;
    JsonMemberIt& operator=(const JsonMemberIt&) = delete;

private:
    rapidjson::Value::MemberIterator m_position;
    rapidjson::Value* m_object;
};

// A handle on an array element; invalid at the array's end.
class JsonArrayIt : public JsonVal
{
public:
    explicit JsonArrayIt(std::shared_ptr<rapidjson::Document> document);
    JsonArrayIt(std::shared_ptr<rapidjson::Document> document, rapidjson::Value* array,
                rapidjson::Value::ValueIterator position);
    // Leaves the source invalid and without a container.
    JsonArrayIt(JsonArrayIt&& other) noexcept;
    JsonArrayIt(const JsonArrayIt&) = delete;
    JsonArrayIt& operator=(const JsonArrayIt&) = delete;

private:
    rapidjson::Value::ValueIterator m_position;
    rapidjson::Value* m_array;
};

// Serialised JSON text.
class JsonBuffer
{
public:
    explicit JsonBuffer(rapidjson::StringBuffer&& buffer);
    JsonBuffer(JsonBuffer&& other) = default;
    JsonBuffer(const JsonBuffer&) = delete;
    JsonBuffer& operator=(const JsonBuffer&) = delete;

    // NUL-terminated.
    const char* getString() const { return m_buffer.GetString(); }
    // In bytes, without the NUL.
    size_t getSize() const { return m_buffer.GetSize(); }

private:
    rapidjson::StringBuffer m_buffer;
};

template <typename T>
void JsonVal::addMemberValue(const char* name, const T& value)
{
    addMember(name, JsonValue(doc(), value));
}
