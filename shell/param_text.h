// The text of a parameter value, as the host shows it (the string-from-value
// property) and as the editor writes it under each knob.
//
// Life cycle: a pure function of id and value, safe on any thread. It builds a
// std::string, so it belongs to control and main threads, never to the render;
// the platform-bound shell wraps the text in the host's string type.
#pragma once

#include <cstdint>
#include <string>

// Any id is accepted: ids without a text of their own read as a switch, "On"
// from 0.5 up, else "Off". Lists pick the entry of the rounded, clamped index;
// levels read "+0.0 dB", amounts "62 %", the Gate "OFF" below 0.5 %, the retune
// speed "5.0 ms".
std::string valueText(int32_t id, float value);
