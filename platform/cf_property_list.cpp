// Property lists of the CoreFoundation subset (cf_property_list.h): a
// translation between CF objects and libplist nodes, which reads and
// writes the XML encoding. The binary encoding is refused both ways:
// libplist's binary reader aborts the process (a failed assertion on a
// key's length) on some damaged files, and presets and Info.plist files
// are XML.
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/cf_object.h"
#include "platform/cf_property_list.h"
#include "platform/cf_values.h"

namespace {

// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 512;

struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

// A new libplist node for a CF property list, or null for anything that is
// not one.
plist_t toNode(CFTypeRef ref, int depth) {
    if (!ref || depth > kMaxDepth) return nullptr;
    switch (CFGetTypeID(ref)) {
    case qpcore::kStringTypeId:
        return plist_new_string(qpcore::cast<QPString>(ref)->utf8.c_str());
    case qpcore::kBooleanTypeId:
        return plist_new_bool(qpcore::cast<QPBoolean>(ref)->value ? 1 : 0);
    case qpcore::kNumberTypeId: {
        auto* n = qpcore::cast<QPNumber>(ref);
        // libplist keeps integers as 64 bits and writes them signed.
        return n->isFloat ? plist_new_real(n->d) : plist_new_uint(static_cast<uint64_t>(n->i));
    }
    case qpcore::kDataTypeId: {
        auto* d = qpcore::cast<QPData>(ref);
        return plist_new_data(reinterpret_cast<const char*>(d->bytes.data()), d->bytes.size());
    }
    case qpcore::kArrayTypeId: {
        Node array(plist_new_array());
        for (const void* v : qpcore::cast<QPArray>(ref)->values) {
            plist_t item = toNode(v, depth + 1);
            if (!item) return nullptr;
            plist_array_append_item(array.get(), item);
        }
        return array.release();
    }
    case qpcore::kDictionaryTypeId: {
        Node dict(plist_new_dict());
        for (auto& [k, v] : qpcore::cast<QPDictionary>(ref)->entries) {
            auto* key = qpcore::cast<QPString>(k);
            if (!key) return nullptr;
            plist_t item = toNode(v, depth + 1);
            if (!item) return nullptr;
            plist_dict_set_item(dict.get(), key->utf8.c_str(), item);
        }
        return dict.release();
    }
    default:
        return nullptr;
    }
}

// A new CF object for a libplist node; null for dates, uids and other
// kinds a ClassInfo or Info.plist does not hold.
CFTypeRef fromNode(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        CFStringRef str = s ? CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8) : nullptr;
        std::free(s);
        return str;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return new QPNumber(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return new QPNumber(d);
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), CFIndex(length));
        std::free(bytes);
        return data;
    }
    case PLIST_ARRAY: {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            CFTypeRef item = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!item) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, item);
            CFRelease(item);
        }
        return array;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        while (ok) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key) break;
            CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
            std::free(key);
            CFTypeRef v = fromNode(value, depth + 1);
            ok = k && v;
            if (ok) CFDictionarySetValue(dict, k, v);
            if (k) CFRelease(k);
            if (v) CFRelease(v);
        }
        std::free(it);
        if (!ok) {
            CFRelease(dict);
            return nullptr;
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

// True when the bytes start, after white space, like an XML document.
bool looksLikeXml(const UInt8* p, std::size_t n) {
    std::size_t i = 0;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
    return i < n && p[i] == '<';
}

}  // namespace

extern "C" {

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef plist,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    if (error) *error = nullptr;
    if (format != kCFPropertyListXMLFormat_v1_0) {
        qpcore::reportError(error, kCFPropertyListWriteStreamError, "property list format not supported");
        return nullptr;
    }
    Node node(toNode(plist, 0));
    if (!node) {
        qpcore::reportError(error, kCFPropertyListWriteStreamError, "not a property list");
        return nullptr;
    }
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &out, &length);
    if (!out) {
        qpcore::reportError(error, kCFPropertyListWriteStreamError, "property list not encoded");
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out), CFIndex(length));
    plist_to_xml_free(out);
    return data;
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
    if (error) *error = nullptr;
    auto* d = qpcore::cast<QPData>(data);
    CFPropertyListRef result = nullptr;
    if (d && !d->bytes.empty() && d->bytes.size() < 0xFFFFFFFFu) {
        const auto* bytes = reinterpret_cast<const char*>(d->bytes.data());
        const auto length = static_cast<uint32_t>(d->bytes.size());
        plist_t root = nullptr;
        // A NUL byte has no place in XML, and libplist aborts the process (a
        // failed assertion on a string's length) when one sits in a string or key.
        const bool hasNul = std::memchr(bytes, 0, length) != nullptr;
        if (!hasNul && looksLikeXml(d->bytes.data(), d->bytes.size())) plist_from_xml(bytes, length, &root);
        Node node(root);
        result = fromNode(node.get(), 0);
        if (result && format) *format = kCFPropertyListXMLFormat_v1_0;
    }
    if (!result) qpcore::reportError(error, kCFPropertyListReadCorruptError, "property list unreadable");
    return result;
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    if (format != kCFPropertyListXMLFormat_v1_0) return false;
    Node node(toNode(plist, 0));
    return node != nullptr;
}

}  // extern "C"
