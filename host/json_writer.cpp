/*
 * Writes JSON text straight into a stream, with no document tree. first_ is a stack with one flag
 * per open container, and open() uses it before each value or nested container to place the comma,
 * line break, indentation and key. Begin and end calls must therefore balance, and an end call
 * needs a container to be open.
 */
#include "host/json_writer.h"

#include <cmath>
#include <cstdio>

namespace qh {

// At the root the stack is empty, so nothing precedes the value. Inside an object at depth 1, the
// first member gets a line break and two spaces; the second gets a comma before them.
void JsonWriter::open(const std::string& key) {
    if (!first_.empty()) {
        if (!first_.back()) out_ << ",";
        first_.back() = false;
        out_ << "\n" << std::string(first_.size() * 2, ' ');
    }
    if (!key.empty()) out_ << quoted(key) << ": ";
}

std::string JsonWriter::quoted(const std::string& text) {
    std::string q = "\"";
    for (const char ch : text) {
        // With a signed char, UTF-8 bytes from 0x80 up would be negative and pass the control
        // character test below; as unsigned they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                q += buf;
            } else {
                q += ch;
            }
        }
    }
    return q + "\"";
}

JsonWriter& JsonWriter::beginObject(const std::string& key) {
    open(key);
    out_ << "{";
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    const bool empty = first_.back();
    first_.pop_back();
    // The flag is popped first, so the brace lines up with the line that opened the object; an
    // empty object stays "{}" on one line.
    if (!empty) out_ << "\n" << std::string(first_.size() * 2, ' ');
    out_ << "}";
    return *this;
}

JsonWriter& JsonWriter::beginArray(const std::string& key) {
    open(key);
    out_ << "[";
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) out_ << "\n" << std::string(first_.size() * 2, ' ');
    out_ << "]";
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& key, const std::string& text) {
    open(key);
    out_ << quoted(text);
    return *this;
}

// Without this overload a string literal would convert to bool rather than std::string and be
// written as true.
JsonWriter& JsonWriter::value(const std::string& key, const char* text) { return value(key, std::string(text)); }

JsonWriter& JsonWriter::value(const std::string& key, double number) {
    open(key);
    if (!std::isfinite(number)) {
        out_ << "null";
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.10g", number);
        out_ << buf;
    }
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& key, long long number) {
    open(key);
    out_ << number;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& key, bool flag) {
    open(key);
    out_ << (flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null(const std::string& key) {
    open(key);
    out_ << "null";
    return *this;
}

}  // namespace qh
