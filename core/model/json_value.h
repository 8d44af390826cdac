#pragma once

// An ordered JSON value. Objects keep their members in insertion order, which the project
// file, the branch records and the clipboard format all depend on; numbers keep the
// distinction between integers and reals because the file writes them differently.

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <variant>
#include <vector>

namespace kivo {

class JsonValue;

using JsonArray = std::vector<JsonValue>;

class JsonObject
{
public:
    JsonObject() = default;
    JsonObject(std::initializer_list<std::pair<QString, JsonValue>> members);

    bool contains(const QString& key) const { return index_of(key) >= 0; }
    // Null value when absent.
    const JsonValue& value(const QString& key) const;
    const JsonValue* find(const QString& key) const;
    JsonValue* find(const QString& key);
    // The same without making a QString of a fixed key.
    const JsonValue* find(QLatin1StringView key) const;
    // Replaces the value in place (keeping the key's position) or appends a new member.
    void insert(const QString& key, JsonValue value);
    bool remove(const QString& key);
    // Appends without looking for the key, for builders that keep their own index (the
    // parser: large objects would otherwise cost quadratic time). The key must be new.
    void append_new(const QString& key, JsonValue value);

    int size() const { return static_cast<int>(keys_.size()); }
    bool empty() const { return keys_.empty(); }
    const QString& key_at(int i) const { return keys_[static_cast<size_t>(i)]; }
    const JsonValue& value_at(int i) const;
    JsonValue& value_at(int i);
    const std::vector<QString>& keys() const { return keys_; }

    bool operator==(const JsonObject& other) const;

private:
    template <class Key> int index_of(const Key& key) const;

    std::vector<QString> keys_;
    std::vector<JsonValue> values_;
};

class JsonValue
{
public:
    enum class Type { Null, Bool, Int, Real, String, Array, Object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : v_(b) {}
    JsonValue(int i) : v_(static_cast<std::int64_t>(i)) {}
    JsonValue(std::int64_t i) : v_(i) {}
    JsonValue(double d) : v_(d) {}
    JsonValue(const QString& s) : v_(s) {}
    JsonValue(QString&& s) : v_(std::move(s)) {}
    JsonValue(const char* s) : v_(QString::fromUtf8(s)) {}
    JsonValue(JsonArray a) : v_(std::move(a)) {}
    JsonValue(JsonObject o) : v_(std::move(o)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_int() const { return type() == Type::Int; }
    bool is_real() const { return type() == Type::Real; }
    bool is_number() const { return is_int() || is_real(); }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    // Accessors for the held type; calling the wrong one is a programming error.
    bool as_bool() const { return std::get<bool>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    double as_real() const { return std::get<double>(v_); }
    // An integer or a real as a double.
    double as_number() const { return is_int() ? static_cast<double>(as_int()) : as_real(); }
    const QString& as_string() const { return std::get<QString>(v_); }
    const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
    JsonArray& as_array() { return std::get<JsonArray>(v_); }
    const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
    JsonObject& as_object() { return std::get<JsonObject>(v_); }

    bool operator==(const JsonValue& other) const { return v_ == other.v_; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, QString, JsonArray, JsonObject> v_;
};

inline JsonObject::JsonObject(std::initializer_list<std::pair<QString, JsonValue>> members)
{
    for (const auto& m : members)
        insert(m.first, m.second);
}

template <class Key> inline int JsonObject::index_of(const Key& key) const
{
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key)
            return static_cast<int>(i);
    return -1;
}

inline const JsonValue& JsonObject::value(const QString& key) const
{
    static const JsonValue null_value;
    const JsonValue* v = find(key);
    return v ? *v : null_value;
}

inline const JsonValue* JsonObject::find(const QString& key) const
{
    const int i = index_of(key);
    return i < 0 ? nullptr : &values_[static_cast<size_t>(i)];
}

inline const JsonValue* JsonObject::find(QLatin1StringView key) const
{
    const int i = index_of(key);
    return i < 0 ? nullptr : &values_[static_cast<size_t>(i)];
}

inline JsonValue* JsonObject::find(const QString& key)
{
    const int i = index_of(key);
    return i < 0 ? nullptr : &values_[static_cast<size_t>(i)];
}

inline void JsonObject::insert(const QString& key, JsonValue value)
{
    if (JsonValue* v = find(key)) {
        *v = std::move(value);
        return;
    }
    keys_.push_back(key);
    values_.push_back(std::move(value));
}

inline void JsonObject::append_new(const QString& key, JsonValue value)
{
    keys_.push_back(key);
    values_.push_back(std::move(value));
}

inline bool JsonObject::remove(const QString& key)
{
    const int i = index_of(key);
    if (i < 0)
        return false;
    keys_.erase(keys_.begin() + i);
    values_.erase(values_.begin() + i);
    return true;
}

inline const JsonValue& JsonObject::value_at(int i) const
{
    return values_[static_cast<size_t>(i)];
}
inline JsonValue& JsonObject::value_at(int i)
{
    return values_[static_cast<size_t>(i)];
}

inline bool JsonObject::operator==(const JsonObject& other) const
{
    return keys_ == other.keys_ && values_ == other.values_;
}

} // namespace kivo
