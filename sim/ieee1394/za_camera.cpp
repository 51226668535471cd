#include "za_camera.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "fire_bus.h"

namespace w5sim {

using namespace zacam;

namespace {
constexpr size_t kTimedTransfers = 8; // of a program's play, the later ones a period apart

uint64_t NowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
} // namespace

struct ZaCamera::State {
    ZaCameraModel model;
    ZaGainScene scene;
    uint32_t gainCode = 0;
    mutable std::mutex mutex;
    std::vector<uint32_t> afe;
    uint32_t control = 1;
    bool running = false;
    bool freeRun = true;     // the program's loop sends frames
    uint32_t framesLeft = 0; // frames a waiting program still sends after its trigger
    bool triggerHeld = false; // a trigger came while the frame of the one before was still going out
    uint64_t triggers = 0;    // taken
    bool input = false;      // the trigger input's level
    int bank = 0;
    std::vector<uint8_t> tg = std::vector<uint8_t>(2 * size_t{kTgWindowEnd - kTgWindow});
    uint16_t field = 0;   // number of the field being sent
    uint32_t packet = 0;  // next packet of that field
    uint64_t started = 0; // fields begun
    std::optional<CcdLight> light;
    double factor = 1;            // the light of the frame being sent
    std::vector<uint32_t> lines;  // the sensor line of each line the field sends (empty: from the top)
    // The program in force started at startedUs; its charge transfers, seconds from then; the
    // fields sent since.
    uint64_t startedUs = 0;
    std::vector<TgTransfer> transfers;
    uint32_t fieldsSinceStart = 0;

    // The program in force: its bank's entries, linked within the bank.
    std::vector<TgWords> Bank() const {
        std::vector<TgWords> entries(kBankEntries);
        for (uint32_t e = 0; e < kBankEntries; ++e)
            for (uint32_t w = 0; w < 4; ++w) entries[e].word[w] = Word((bank ? kBankEntries : 0) + e, w);
        return entries;
    }
    double LightOfBank() const { return LightFactor(*light, Bank()); }

    // The field line of the picture a sent line shows: the lines the program read or swept
    // before it, less the sensor's lines above the picture.
    uint32_t PictureLine(uint32_t sent) const {
        const uint32_t line = sent < lines.size() ? lines[sent] : sent + model.topLines;
        return line > model.topLines ? line - model.topLines : 0;
    }

    uint32_t PacketsPerField() const {
        const uint64_t pixels = uint64_t{model.lineLength} * model.linesPerField;
        return uint32_t((pixels + kPixelsPerPacket - 1) / kPixelsPerPacket);
    }

    uint32_t Word(uint32_t entry, uint32_t word) const {
        uint32_t w;
        std::memcpy(&w, tg.data() + 16 * size_t{entry} + 4 * word, 4);
        return w;
    }

    // The program's path from the first entry of the bank in force until an entry repeats:
    // whether its transitions send lines to the bus before the loop it ends in, and in it.
    struct Path {
        bool sendsBefore = false, loopSends = false;
    };
    Path Follow() const {
        std::array<int, 2 * kBankEntries> at;
        at.fill(-1);
        std::vector<uint32_t> path;
        uint32_t entry = bank ? kBankEntries : 0;
        while (at[entry] < 0) {
            at[entry] = int(path.size());
            path.push_back(entry);
            entry = Word(entry, 2) & 0x7F;
        }
        Path p;
        for (size_t i = 0; i < path.size(); ++i)
            (int(i) < at[entry] ? p.sendsBefore : p.loopSends) |= (Word(path[i], 2) & kTransmit) != 0;
        return p;
    }

    // The program runs from its first entry: a loop that sends runs free; a wait loop waits for
    // a trigger once the frame of the path before it (if it sends one) is out.
    void Restart() {
        const Path p = Follow();
        freeRun = p.loopSends;
        framesLeft = p.sendsBefore ? 1 : 0;
        packet = 0;
        Started();
    }

    // The timing generator begins the program in force.
    void Started() {
        startedUs = NowUs();
        fieldsSinceStart = 0;
        transfers =
            light ? TgTransfers(light->format, Bank(), light->patterns, light->firstCode, kTimedTransfers)
                  : std::vector<TgTransfer>{};
    }

    // The next field's exposure has ended: its charge transfer is past.
    bool FieldDue() const {
        const size_t n = transfers.size(), k = size_t{model.fields} + fieldsSinceStart;
        if (!model.keepsTime || n < 2) return true;
        const double last = transfers[n - 1].at, period = last - transfers[n - 2].at;
        const double at = k < n ? transfers[k].at : last + double(k - n + 1) * period;
        return NowUs() >= startedUs + uint64_t(at * 1e6);
    }

    // Only a program that waits takes a trigger, from the source the control register chooses
    // with its trigger unit on and its gate open; it starts again from its first entry. A trigger
    // that comes while the frame of the one before still goes out (the host may have its image
    // before the program's last lines, which push it through the host's transfer block, are
    // out) is latched, and starts the program as soon as that frame is out.
    void Trigger(bool software) {
        const bool open = (control & (kTriggerUnit | kTriggerGate)) == (kTriggerUnit | kTriggerGate);
        if (!open || software != ((control & kSoftwareSource) != 0) || !running || freeRun) return;
        ++triggers;
        if (framesLeft == 0)
            Restart();
        else
            triggerHeld = true;
    }

    void Input(bool level) {
        std::lock_guard lock(mutex);
        if (level == input) return;
        input = level;
        if (level == ((control & kRisingEdge) != 0)) Trigger(false);
    }

    // At the end of a frame the timing generator follows its program's links: when one of the
    // running bank's entries leads into the other bank, the next frame comes from there.
    void EndOfFrame() {
        uint32_t entry = bank ? kBankEntries : 0;
        for (uint32_t hop = 0; hop < kBankEntries; ++hop) {
            const uint32_t next = Word(entry, 2) & 0x7F;
            if (int(next >= kBankEntries) != bank) {
                bank = next >= kBankEntries ? 1 : 0;
                Started();
                return;
            }
            entry = next;
        }
    }

    void Write(uint32_t reg, std::span<const uint8_t> bytes) {
        std::lock_guard lock(mutex);
        if (reg >= kTgWindow && reg < kTgWindowEnd) {
            const size_t at = 2 * size_t{reg - kTgWindow};
            for (size_t i = 0; i < bytes.size() && at + i < tg.size(); ++i) tg[at + i] = bytes[i];
            // A program held in its wait loop goes where a link written into the loop leads:
            // into the other bank, whose program runs from its start.
            if (running && !freeRun && framesLeft == 0) {
                const int before = bank;
                EndOfFrame();
                if (bank != before) Restart();
            }
            return;
        }
        if (bytes.size() != 4) return;
        uint32_t value; // quadlets arrive least significant byte first
        std::memcpy(&value, bytes.data(), 4);
        if (reg == kAfe) afe.push_back(value);
        if (reg == kAfe && (value & 0xFF) == kAfeGainRegister) gainCode = value >> 8;
        if (reg != kControl) return;
        const uint32_t before = control;
        control = value;
        if (value == 1) {
            running = false;
            triggerHeld = false;
            return;
        }
        if (!running) { // a start runs bank 0 from the first field of a new frame
            running = true;
            bank = 0;
            field = uint16_t((field / model.fields + 1) * model.fields);
            Restart();
        }
        if ((value & kSoftTrigger) && !(before & kSoftTrigger)) Trigger(true);
    }

    void Fill(std::span<uint8_t> out) {
        std::lock_guard lock(mutex);
        std::fill(out.begin(), out.end(), uint8_t(0));
        if (out.size() < kPacketBytes) return;
        uint32_t number = 0xFFFFFFFF; // an idle packet lies beyond every field
        // Every packet carries the bank in force, also one sent while a field is not yet due.
        const uint8_t flags = running && bank ? kBankFlag : 0;
        const bool sending = running && (freeRun || framesLeft > 0) && (packet > 0 || FieldDue());
        if (sending) {
            if (packet == 0) ++started, ++fieldsSinceStart;
            if (packet == 0 && field % model.fields == 0) factor = light ? LightOfBank() : 1;
            if (packet == 0) lines = light ? SteadyLines(*light, Bank(), 1, model.linesPerField) : std::vector<uint32_t>{};
            number = packet;
            Pack(out.subspan(kHeaderBytes));
        }
        std::memcpy(out.data(), &number, 4);
        std::memcpy(out.data() + 4, &field, 2);
        out[6] = flags;
        if (!sending || ++packet < PacketsPerField()) return;
        packet = 0;
        if (++field % model.fields != 0) return;
        if (freeRun) {
            EndOfFrame();
        } else if (--framesLeft == 0) {
            // Back in its wait loop: a link written into the loop while the frame went out leads
            // into the other bank; else a trigger held starts the program again.
            const int before = bank;
            EndOfFrame();
            if (bank != before || triggerHeld) {
                triggerHeld = false;
                Restart();
            }
        }
    }

    // The pixels of the current packet, 16 to a group of 24 bytes: the high eight bits of the
    // even and odd pixels alternately, then eight bytes of their low nibbles (even low).
    void Pack(std::span<uint8_t> payload) const {
        const uint64_t fieldPixels = uint64_t{model.lineLength} * model.linesPerField;
        const uint32_t phase = field % model.fields;
        for (uint32_t g = 0; g < kPixelsPerPacket / 16; ++g) {
            uint16_t p[16];
            for (uint32_t k = 0; k < 16; ++k) {
                const uint64_t i = uint64_t{packet} * kPixelsPerPacket + 16 * g + k;
                const uint32_t line = uint32_t(i / model.lineLength), column = uint32_t(i % model.lineLength);
                const uint16_t v = i < fieldPixels ? scene(PictureLine(line) * model.fields + phase, column, gainCode) : 0;
                p[k] = ExposedSample(v & 0xFFF, factor, 12); // the well holds 12 bits
            }
            uint8_t* b = payload.data() + 24 * size_t{g};
            for (uint32_t k = 0; k < 8; ++k) {
                b[2 * k] = uint8_t(p[2 * k] >> 4);
                b[2 * k + 1] = uint8_t(p[2 * k + 1] >> 4);
                b[16 + k] = uint8_t((p[2 * k] & 0x0F) | (p[2 * k + 1] & 0x0F) << 4);
            }
        }
    }
};

ZaCamera::ZaCamera(int port, const ZaCameraModel& model, ZaScene scene)
    : ZaCamera(port, model, [scene](uint32_t line, uint32_t column, uint32_t) { return scene(line, column); }) {}

ZaCamera::ZaCamera(int port, const ZaCameraModel& model, ZaGainScene scene) : state_(std::make_shared<State>()) {
    state_->model = model;
    state_->model.fields = std::max(model.fields, 1u);
    state_->scene = std::move(scene);
    std::shared_ptr<State> s = state_;
    FireBus& bus = FireBus::instance();
    bus.setWriteHandler(port, [s](uint64_t address, std::span<const uint8_t> bytes) {
        if (address < firecam::kRegisterSpace || address - firecam::kRegisterSpace >= 0x10000) return false;
        const auto reg = uint32_t(address - firecam::kRegisterSpace);
        s->Write(reg, bytes);
        return reg >= kTgWindow && reg < kTgWindowEnd;
    });
    bus.setPacketFiller(port, [s](uint64_t, std::span<uint8_t> packet) { s->Fill(packet); });
    bus.setInputHandler(port, [s](bool level) { s->Input(level); });
}

// The bus keeps the camera's state for as long as the port has the camera.
ZaCamera::~ZaCamera() = default;

std::vector<uint32_t> ZaCamera::afeWords() const {
    std::lock_guard lock(state_->mutex);
    return state_->afe;
}

uint32_t ZaCamera::control() const {
    std::lock_guard lock(state_->mutex);
    return state_->control;
}

bool ZaCamera::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

bool ZaCamera::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->running && !state_->freeRun && state_->framesLeft == 0;
}

uint64_t ZaCamera::triggersTaken() const {
    std::lock_guard lock(state_->mutex);
    return state_->triggers;
}

void ZaCamera::setTriggerInput(bool level) {
    state_->Input(level);
}

int ZaCamera::bankInForce() const {
    std::lock_guard lock(state_->mutex);
    return state_->bank;
}

std::vector<uint8_t> ZaCamera::tgMemory(uint32_t unit, uint32_t bytes) const {
    std::lock_guard lock(state_->mutex);
    const size_t at = std::min(2 * size_t{unit}, state_->tg.size());
    const size_t n = std::min(size_t{bytes}, state_->tg.size() - at);
    return {state_->tg.begin() + long(at), state_->tg.begin() + long(at + n)};
}

void ZaCamera::setLight(CcdLight light) {
    std::lock_guard lock(state_->mutex);
    state_->light = std::move(light);
}

double ZaCamera::exposure() const {
    std::lock_guard lock(state_->mutex);
    return state_->light ? state_->LightOfBank() * state_->light->fullScale : 0;
}

uint64_t ZaCamera::fieldsStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

uint32_t ZaCamera::packetsPerField() const {
    std::lock_guard lock(state_->mutex);
    return state_->PacketsPerField();
}

} // namespace w5sim
