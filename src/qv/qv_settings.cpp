/*
 * Guards the seven settings words with a sequence counter in the same record. A writer makes the
 * counter odd, stores the words and makes it even again; a reader copies the words between two
 * loads of the counter and keeps the copy when both loads gave the same even value.
 */
#include "qv/qv_settings.h"

#include <atomic>
#include <thread>

namespace {

// Sequentially consistent words: no load or store of a change moves across the sequence word's.
template <class T> T Load(const T& word) {
    return std::atomic_ref(const_cast<T&>(word)).load();
}
template <class T> void Store(T& word, T value) {
    std::atomic_ref(word).store(value);
}

std::atomic_ref<uint32_t> Sequence(const QV_DEVICE_SETUP& setup) {
    return std::atomic_ref(const_cast<uint32_t&>(setup.settings_sequence));
}

} // namespace

// Does not check the counter. A writer must use this overload, because the other one would spin
// forever on the writer's own odd value.
QvSettings ReadSettings(const QV_DEVICE_SETUP& s, uint32_t) {
    return {Load(s.mode),     Load(s.exposure), Load(s.gain),  Load(s.offset_x),
            Load(s.offset_y), Load(s.width),    Load(s.height)};
}

QvSettings ReadSettings(const QV_DEVICE_SETUP& s) {
    for (;;) {
        const uint32_t before = Sequence(s).load();
        if (before & 1) {
            std::this_thread::yield(); // a writer is in the middle of a few stores
            continue;
        }
        const QvSettings v = ReadSettings(s, before);
        if (Sequence(s).load() == before) return v;
    }
}

uint32_t BeginSettingsChange(QV_DEVICE_SETUP& s) {
    std::atomic_ref<uint32_t> sequence = Sequence(s);
    uint32_t even = sequence.load();
    // Going from even to odd claims the change: of two writers that both saw 6, one stores 7 and
    // the other waits for 8.
    while ((even & 1) || !sequence.compare_exchange_weak(even, even + 1)) {
        std::this_thread::yield(); // another writer's few stores
        even = sequence.load();
    }
    return even + 1;
}

void PublishSettings(QV_DEVICE_SETUP& s, const QvSettings& v, uint32_t begun) {
    Store(s.mode, v.mode);
    Store(s.exposure, v.exposure);
    Store(s.gain, v.gain);
    Store(s.offset_x, v.offset_x);
    Store(s.offset_y, v.offset_y);
    Store(s.width, v.width);
    Store(s.height, v.height);
    Sequence(s).store(begun + 1);
}
