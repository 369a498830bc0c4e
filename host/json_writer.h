// A small streaming JSON writer for the machine-readable reports (--json):
// objects, arrays, strings with escapes, numbers (non-finite ones as null),
// booleans, indented two spaces.
//
// Build a document with begin/end calls in order; str() returns the text.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace qh {

class JsonWriter {
public:
    JsonWriter& beginObject(const std::string& key = "");
    JsonWriter& endObject();
    JsonWriter& beginArray(const std::string& key = "");
    JsonWriter& endArray();
    // Inside an object pass the key; inside an array leave it empty.
    JsonWriter& value(const std::string& key, const std::string& text);
    JsonWriter& value(const std::string& key, const char* text);
    JsonWriter& value(const std::string& key, double number);
    JsonWriter& value(const std::string& key, long long number);
    JsonWriter& value(const std::string& key, int number) { return value(key, static_cast<long long>(number)); }
    JsonWriter& value(const std::string& key, bool flag);
    JsonWriter& null(const std::string& key);

    std::string str() const { return out_.str() + "\n"; }

private:
    void open(const std::string& key);  // separator, indentation and key
    static std::string quoted(const std::string& text);

    std::ostringstream out_;
    std::vector<bool> first_;  // per open container: nothing written into it yet
};

}  // namespace qh
