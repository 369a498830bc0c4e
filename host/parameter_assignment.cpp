/*
 * Resolves one NAME=VALUE text to a parameter id and a float, using only the descriptions passed
 * in. The text is split at its first equals sign, the name is looked up, and the value is tried as
 * one of the parameter's value names before it is read as a number. Each way to fail throws a
 * usage error that quotes the text and shows what would be accepted.
 */
#include "host/parameter_assignment.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "host/host_error.h"

namespace qh {

namespace {

std::string trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    const auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Default stream formatting keeps up to six significant digits and drops trailing zeros, so 100
// prints as "100" and 0.5 as "0.5".
std::string number(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// A number with nothing after it but, optionally, the parameter's unit.
bool parseNumber(const std::string& text, const ParameterDescription& p, float& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin) return false;
    const std::string rest = trim(end);
    // For "20 %" strtod stops after 20 and the trimmed rest "%" must match the unit. A parameter
    // without a unit symbol accepts no trailing text at all.
    if (!rest.empty() && !sameIgnoringCase(rest, unitSymbol(p.unit))) return false;
    out = float(v);
    return true;
}

}  // namespace

// The exact pass runs over the whole list first, so names that differ only in case can each be
// reached. The result points into the vector and is valid only as long as its elements stay in
// place.
const ParameterDescription* findParameter(const std::vector<ParameterDescription>& parameters,
                                          const std::string& name) {
    for (const auto& p : parameters)
        if (p.name == name) return &p;
    for (const auto& p : parameters)
        if (sameIgnoringCase(p.name, name)) return &p;
    return nullptr;
}

std::string describeValues(const ParameterDescription& parameter) {
    std::string text;
    if (!parameter.valueNames.empty()) {
        for (std::size_t i = 0; i < parameter.valueNames.size(); ++i)
            text += (i ? ", " : "") + parameter.valueNames[i];
        return text;
    }
    text = number(parameter.minValue) + " to " + number(parameter.maxValue);
    const std::string unit = unitSymbol(parameter.unit);
    return unit.empty() ? text : text + " " + unit;
}

ParameterAssignment resolveAssignment(const std::vector<ParameterDescription>& parameters,
                                      const std::string& text) {
    const auto eq = text.find('=');
    // Without an equals sign, find() gives npos and substr() takes the whole text; the check below
    // then rejects it.
    const std::string name = trim(text.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : trim(text.substr(eq + 1));
    if (eq == std::string::npos || name.empty() || value.empty())
        throw HostError(kExitUsage, "--set \"" + text + "\": write it as NAME=VALUE, e.g. --set \"Key=F#\"");

    const ParameterDescription* p = findParameter(parameters, name);
    if (!p) {
        std::string names;
        for (std::size_t i = 0; i < parameters.size(); ++i) names += (i ? ", " : "") + parameters[i].name;
        throw HostError(kExitUsage, "--set \"" + text + "\": there is no parameter \"" + name +
                                        "\"; the parameters are: " + names);
    }
    ParameterAssignment result{p->id, 0, p->name};
    // The value sent is the position in the list: with C, C#, D the text "d" gives 2. Names come
    // before numbers, so a value name that looks like a number selects its own index.
    for (std::size_t i = 0; i < p->valueNames.size(); ++i) {
        if (sameIgnoringCase(p->valueNames[i], value)) {
            result.value = float(i);
            return result;
        }
    }
    // A parameter with value names also gets here when its index is typed. strtod accepts "inf"
    // and "nan", hence the finite check.
    if (parseNumber(value, *p, result.value) && std::isfinite(result.value)) return result;
    if (!p->valueNames.empty())
        throw HostError(kExitUsage, "--set \"" + text + "\": \"" + value + "\" is not a value of " + p->name +
                                        "; use one of " + describeValues(*p) + " (or its index, 0 to " +
                                        std::to_string(p->valueNames.size() - 1) + ")");
    throw HostError(kExitUsage, "--set \"" + text + "\": \"" + value + "\" is not a number; " + p->name +
                                    " takes " + describeValues(*p));
}

}  // namespace qh
