/*
 * Gathers and clears the meters into an array whose order must match the fields of MeterSnapshot.
 */
#include "shell/meter_snapshot.h"

#include <cstring>

#include "shell/aus.h"

MeterSnapshot takeMeterSnapshot(AUS& s) {
    float slots[18];
    for (int i = 0; i < 4; ++i) slots[i] = s.peaks[i].exchange(0.0f);
    for (int i = 0; i < Engine::kMeterSlots; ++i)
        slots[4 + i] = s.engine ? s.engine->meters[i].exchange(0.0f) : 0.0f;
    static_assert(sizeof slots == sizeof(MeterSnapshot));
    MeterSnapshot m;
    // Slot 4, the engine's first meter, lands in grPunch.
    std::memcpy(&m, slots, sizeof m);
    return m;
}
