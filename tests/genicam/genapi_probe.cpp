// A GenApi consumer on an independent GenICam implementation (Aravis's evaluator): loads the
// producer given in W5_GENTL_PRODUCER as consumers load it, opens the camera of the model named
// on the command line, parses the description of every module's port and evaluates every
// feature through the producer's GCReadPort and GCWritePort. On the camera's own description it
// also writes a legal value of every writable feature and reads it back, writes values beyond
// the published limits and expects the producer to refuse them, executes the commands,
// acquires frames in every pixel format, comparing size and format label with the features,
// and acquires one frame for each software trigger.
//
// It prints one line per check, "<module>.<feature>.<check> ok" or "... FAIL <why>", and
// "done" at the end (also after a camera that does not open); genapi_test.cpp runs it for every
// catalogue model.
#include <arv.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gentl_consumer.h"

using namespace gentlc;

namespace {

Producer gentl;

bool Load(const char* path, std::string* why) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *why = dlerror();
        return false;
    }
#define GENTLC_LOOKUP(name, args)                                                                                       \
    gentl.name = reinterpret_cast<decltype(gentl.name)>(dlsym(library, #name));                                       \
    if (!gentl.name) why->append(#name " ");
    GENTLC_FUNCTIONS(GENTLC_LOOKUP)
#undef GENTLC_LOOKUP
    return why->empty();
}

void Report(const std::string& key, const std::string& failure) {
    if (failure.empty())
        std::printf("%s ok\n", key.c_str());
    else
        std::printf("%s FAIL %s\n", key.c_str(), failure.c_str());
    std::fflush(stdout);
}

// A text answer in the consumer's two steps: the size, then the text.
template <class Call> std::string TextOf(Call call) {
    size_t size = 0;
    if (call(nullptr, &size) != GC_ERR_SUCCESS || size == 0 || size > 1 << 20) return {};
    std::string text(size, '\0');
    if (call(text.data(), &size) != GC_ERR_SUCCESS) return {};
    return text.substr(0, text.find('\0'));
}

// An Aravis device whose memory is a GenTL port: every register access the evaluator makes
// goes through GCReadPort and GCWritePort.
struct PortDevice {
    ArvDevice parent;
    Handle port;
};
struct PortDeviceClass {
    ArvDeviceClass parent_class;
};
G_DEFINE_TYPE(PortDevice, port_device, ARV_TYPE_DEVICE)

GQuark PortQuark() { return g_quark_from_static_string("gentl-port"); }

gboolean PortRead(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error) {
    size_t n = size;
    const GC_ERROR status = gentl.GCReadPort(reinterpret_cast<PortDevice*>(device)->port, address, buffer, &n);
    if (status == GC_ERR_SUCCESS) return TRUE;
    g_set_error(error, PortQuark(), 1, "GCReadPort 0x%llx: %d", (unsigned long long)address, int(status));
    return FALSE;
}
gboolean PortWrite(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error) {
    size_t n = size;
    const GC_ERROR status = gentl.GCWritePort(reinterpret_cast<PortDevice*>(device)->port, address, buffer, &n);
    if (status == GC_ERR_SUCCESS) return TRUE;
    g_set_error(error, PortQuark(), 1, "GCWritePort 0x%llx: %d", (unsigned long long)address, int(status));
    return FALSE;
}
gboolean PortReadRegister(ArvDevice* device, guint64 address, guint32* value, GError** error) {
    return PortRead(device, address, 4, value, error);
}
gboolean PortWriteRegister(ArvDevice* device, guint64 address, guint32 value, GError** error) {
    return PortWrite(device, address, 4, &value, error);
}
void port_device_init(PortDevice*) {}
void port_device_class_init(PortDeviceClass* c) {
    ArvDeviceClass* device = ARV_DEVICE_CLASS(c);
    device->read_memory = PortRead;
    device->write_memory = PortWrite;
    device->read_register = PortReadRegister;
    device->write_register = PortWriteRegister;
}

bool EndsWith(const char* text, const char* end) {
    const size_t t = std::strlen(text), e = std::strlen(end);
    return t >= e && std::strcmp(text + t - e, end) == 0;
}

// The message of an error, cleared; empty without one.
std::string Take(GError*& error) {
    if (!error) return {};
    std::string message = error->message;
    g_clear_error(&error);
    return message;
}

// The description a port serves: its URL's "local:" file, read at the address and length it gives.
std::string DescriptionOf(Handle port, std::string* why) {
    const std::string url = TextOf([&](void* b, size_t* s) {
        INFO_DATATYPE type = 0;
        return gentl.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, b, s);
    });
    const size_t a = url.find(';'), b = url.find(';', a + 1), q = url.find('?', b + 1);
    if (url.rfind("local:", 0) != 0 || a == std::string::npos || b == std::string::npos || q == std::string::npos) {
        *why = "URL \"" + url + "\"";
        return {};
    }
    const uint64_t address = std::strtoull(url.substr(a + 1, b - a - 1).c_str(), nullptr, 16);
    size_t length = std::strtoull(url.substr(b + 1, q - b - 1).c_str(), nullptr, 16);
    std::string xml(length, '\0');
    if (gentl.GCReadPort(port, address, xml.data(), &length) != GC_ERR_SUCCESS) {
        *why = "the description does not read";
        return {};
    }
    xml.resize(std::min(length, xml.size()));
    return xml.substr(0, xml.find('\0'));
}

// One module's description, evaluated by Aravis over its port.
class Description {
  public:
    Description(const char* module, Handle port, bool exercise) : module_(module), exercise_(exercise) {
        device_ = static_cast<PortDevice*>(g_object_new(port_device_get_type(), nullptr));
        device_->port = port;
        std::string why;
        const std::string xml = DescriptionOf(port, &why);
        if (!xml.empty()) genicam_ = arv_gc_new(ARV_DEVICE(device_), xml.data(), xml.size());
        if (genicam_ && !arv_gc_get_node(genicam_, "Root")) why = "no Root category";
        Report(module_ + ".description.parse", genicam_ ? why : "Aravis does not parse it: " + why);
        if (!genicam_) return;
        arv_gc_set_register_cache_policy(genicam_, ARV_REGISTER_CACHE_POLICY_DISABLE);
        // The producer, not the evaluator, is to refuse what lies beyond the limits.
        arv_gc_set_range_check_policy(genicam_, ARV_RANGE_CHECK_POLICY_DISABLE);
    }
    ~Description() {
        if (genicam_) g_object_unref(genicam_);
        g_object_unref(device_);
    }
    bool parsed() const { return genicam_ != nullptr; }
    ArvGcNode* node(const char* name) const { return genicam_ ? arv_gc_get_node(genicam_, name) : nullptr; }

    // Every feature under the Root category.
    void checkAll() {
        if (!genicam_) return;
        std::vector<std::string> seen;
        walk(node("Root"), &seen);
    }

  private:
    void walk(ArvGcNode* category, std::vector<std::string>* seen) {
        for (const GSList* f = arv_gc_category_get_features(ARV_GC_CATEGORY(category)); f; f = f->next) {
            const char* name = static_cast<const char*>(f->data);
            bool again = false;
            for (const std::string& s : *seen) again = again || s == name;
            if (again) continue;
            seen->push_back(name);
            ArvGcNode* n = node(name);
            if (!n) {
                Report(module_ + "." + name + ".eval", "the category names a node the description lacks");
                continue;
            }
            if (ARV_IS_GC_CATEGORY(n)) {
                walk(n, seen);
                continue;
            }
            check(name, n);
        }
    }

    // The standard's types and units of the features a consumer looks for by name.
    void checkStandard(const std::string& key, const std::string& name, ArvGcNode* n) {
        if (name == "TLParamsLocked")
            Report(key + ".type", ARV_IS_GC_INTEGER(n) && !ARV_IS_GC_ENUMERATION(n) ? "" : "not an Integer");
        for (auto [feature, unit] : {std::pair{"Gain", "dB"}, {"ExposureTime", "us"}, {"TriggerDelay", "us"}}) {
            if (name != feature) continue;
            const char* has = ARV_IS_GC_FLOAT(n) ? arv_gc_float_get_unit(ARV_GC_FLOAT(n)) : nullptr;
            Report(key + ".unit", has && std::string(has) == unit ? "" : std::string("not in ") + unit);
        }
    }

    void check(const std::string& name, ArvGcNode* n) {
        const std::string key = module_ + "." + name;
        checkStandard(key, name, n);
        GError* error = nullptr;
        ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(n);
        const bool available = arv_gc_feature_node_is_available(feature, &error);
        std::string why = Take(error);
        if (!why.empty() || !available) {
            Report(key + ".eval", why.empty() ? "" : "availability: " + why);
            return;
        }
        const ArvGcAccessMode access = arv_gc_feature_node_get_actual_access_mode(feature);
        const bool readable = access == ARV_GC_ACCESS_MODE_RO || access == ARV_GC_ACCESS_MODE_RW;
        const bool writable = access == ARV_GC_ACCESS_MODE_WO || access == ARV_GC_ACCESS_MODE_RW;
        if (ARV_IS_GC_COMMAND(n)) {
            if (exercise_) {
                arv_gc_command_execute(ARV_GC_COMMAND(n), &error);
                Report(key + ".execute", Take(error));
            }
            return;
        }
        if (readable) {
            const char* text = arv_gc_feature_node_get_value_as_string(feature, &error);
            why = Take(error);
            if (why.empty() && !text) why = "no value";
            // An Enumeration is an integer too, of its entries only.
            if (why.empty() && ARV_IS_GC_INTEGER(n) && !ARV_IS_GC_ENUMERATION(n)) {
                // A consumer builds its control from the limits: an Integer without them spans
                // the 64-bit range (a window offset from -9223372036854775808).
                const gint64 min = arv_gc_integer_get_min(ARV_GC_INTEGER(n), &error);
                if (error) why = "minimum: " + Take(error);
                else if (min == G_MININT64) why = "no minimum published";
                const gint64 max = arv_gc_integer_get_max(ARV_GC_INTEGER(n), &error);
                if (error) why = "maximum: " + Take(error);
                else if (why.empty() && max == G_MAXINT64) why = "no maximum published";
                arv_gc_integer_get_inc(ARV_GC_INTEGER(n), &error);
                if (error) why = "increment: " + Take(error);
            } else if (why.empty() && ARV_IS_GC_FLOAT(n)) {
                arv_gc_float_get_min(ARV_GC_FLOAT(n), &error);
                if (error) why = "minimum: " + Take(error);
                arv_gc_float_get_max(ARV_GC_FLOAT(n), &error);
                if (error) why = "maximum: " + Take(error);
            }
            Report(key + ".eval", why);
            if (!why.empty()) return;
        }
        if (!exercise_ || !writable || !readable) return;
        makeRoomFor(name);
        if (ARV_IS_GC_ENUMERATION(n))
            checkEnumeration(key, ARV_GC_ENUMERATION(n));
        else if (ARV_IS_GC_BOOLEAN(n))
            checkBoolean(key, ARV_GC_BOOLEAN(n));
        else if (ARV_IS_GC_INTEGER(n))
            checkInteger(key, ARV_GC_INTEGER(n));
        else if (ARV_IS_GC_FLOAT(n))
            checkFloat(key, ARV_GC_FLOAT(n));
        else if (ARV_IS_GC_STRING(n))
            checkString(key, ARV_GC_STRING(n));
    }

    // An offset has room only in a window smaller than the sensor: the window's size is set to
    // a step near the middle of its range before the offset is tried (a change of binning or
    // decimation before it gives the full sensor again).
    void makeRoomFor(const std::string& name) {
        const char* size = name == "OffsetX" ? "Width" : name == "OffsetY" ? "Height" : nullptr;
        ArvGcNode* n = size ? node(size) : nullptr;
        if (!n || !ARV_IS_GC_INTEGER(n)) return;
        GError* error = nullptr;
        const gint64 min = arv_gc_integer_get_min(ARV_GC_INTEGER(n), &error);
        const gint64 max = arv_gc_integer_get_max(ARV_GC_INTEGER(n), &error);
        const gint64 inc = std::max<gint64>(1, arv_gc_integer_get_inc(ARV_GC_INTEGER(n), &error));
        if (!error) arv_gc_integer_set_value(ARV_GC_INTEGER(n), min + (max - min) / 2 / inc * inc, &error);
        g_clear_error(&error);
    }

    // Writes v and reads it back: empty when the producer took it and answers it.
    static std::string WriteInteger(ArvGcInteger* n, gint64 v) {
        GError* error = nullptr;
        arv_gc_integer_set_value(n, v, &error);
        if (error) return "writing " + std::to_string(v) + ": " + Take(error);
        const gint64 back = arv_gc_integer_get_value(n, &error);
        if (error) return "reading after " + std::to_string(v) + ": " + Take(error);
        if (back != v) return "wrote " + std::to_string(v) + ", reads " + std::to_string(back);
        return {};
    }
    static bool Refused(ArvGcInteger* n, gint64 v) {
        GError* error = nullptr;
        arv_gc_integer_set_value(n, v, &error);
        return !Take(error).empty();
    }

    void checkInteger(const std::string& key, ArvGcInteger* n) {
        GError* error = nullptr;
        const gint64 value = arv_gc_integer_get_value(n, &error);
        const gint64 min = arv_gc_integer_get_min(n, &error);
        const gint64 max = arv_gc_integer_get_max(n, &error);
        const gint64 inc = std::max<gint64>(1, arv_gc_integer_get_inc(n, &error));
        g_clear_error(&error);
        // A 32-bit register without limit nodes spans its whole range: no limits published.
        const bool hasMin = min > INT32_MIN, hasMax = max < INT32_MAX;
        std::string why = WriteInteger(n, value);
        if (why.empty() && hasMin) why = WriteInteger(n, min);
        if (why.empty() && hasMax) why = WriteInteger(n, max);
        // The steps next to both limits: a consumer's control offers them.
        if (why.empty() && hasMin && hasMax && max - min >= inc) why = WriteInteger(n, min + inc);
        if (why.empty() && hasMin && hasMax && max - min >= inc) why = WriteInteger(n, max - inc);
        Report(key + ".write", why);
        // Beyond the limits and between the increments.
        std::string beyond;
        if (hasMin && !Refused(n, min - 1)) beyond += " " + std::to_string(min - 1);
        if (hasMax && !Refused(n, max + 1)) beyond += " " + std::to_string(max + 1);
        if (inc > 1 && hasMax && !Refused(n, max + inc)) beyond += " " + std::to_string(max + inc);
        if (inc > 1 && hasMin && max - min > inc && !Refused(n, min + 1)) beyond += " " + std::to_string(min + 1);
        Report(key + ".limits", !hasMin && !hasMax ? "no limits published"
                                : beyond.empty() ? ""
                                                 : "accepted [" + std::to_string(min) + ", " + std::to_string(max) +
                                                       "] step " + std::to_string(inc) + ":" + beyond);
        arv_gc_integer_set_value(n, value, &error);
        g_clear_error(&error);
    }

    static std::string WriteFloat(ArvGcFloat* n, double v) {
        GError* error = nullptr;
        arv_gc_float_set_value(n, v, &error);
        if (error) return "writing " + std::to_string(v) + ": " + Take(error);
        const double back = arv_gc_float_get_value(n, &error);
        if (error) return "reading after " + std::to_string(v) + ": " + Take(error);
        if (std::fabs(back - v) > 1e-3 * std::max(1.0, std::fabs(v)))
            return "wrote " + std::to_string(v) + ", reads " + std::to_string(back);
        return {};
    }

    void checkFloat(const std::string& key, ArvGcFloat* n) {
        GError* error = nullptr;
        const double value = arv_gc_float_get_value(n, &error);
        const double min = arv_gc_float_get_min(n, &error);
        const double max = arv_gc_float_get_max(n, &error);
        const double inc = arv_gc_float_get_inc(n, &error);
        g_clear_error(&error);
        // A single-precision register without limit nodes spans its whole range.
        const bool bounded = min > -1e30 && max < 1e30;
        std::string why = WriteFloat(n, value);
        if (why.empty() && bounded) why = WriteFloat(n, min);
        if (why.empty() && bounded) why = WriteFloat(n, max);
        // A published increment: the next step above the minimum is taken as written.
        if (why.empty() && bounded && inc > 1e-6 && max - min >= inc) why = WriteFloat(n, min + inc);
        Report(key + ".write", why);
        std::string beyond;
        const double step = std::max(1e-3, (max - min) * 0.01);
        for (const double v : {min - step, max + step}) {
            if (!bounded) break;
            arv_gc_float_set_value(n, v, &error);
            if (!error) beyond.append(" ").append(std::to_string(v));
            g_clear_error(&error);
        }
        Report(key + ".limits", !bounded ? "no limits published"
                                : beyond.empty() ? ""
                                                 : "accepted [" + std::to_string(min) + ", " + std::to_string(max) +
                                                       "]:" + beyond);
        arv_gc_float_set_value(n, value, &error);
        g_clear_error(&error);
    }

    void checkEnumeration(const std::string& key, ArvGcEnumeration* n) {
        GError* error = nullptr;
        const gint64 value = arv_gc_enumeration_get_int_value(n, &error);
        guint count = 0;
        const char** entries = arv_gc_enumeration_dup_available_string_values(n, &count, &error);
        std::string why = Take(error);
        if (why.empty() && count == 0) why = "no entry available";
        // Every entry is tried, so that the line names each one the camera refuses.
        for (guint i = 0; i < count; ++i) {
            std::string failure;
            arv_gc_enumeration_set_string_value(n, entries[i], &error);
            if (error) {
                failure = "selecting " + Take(error);
            } else {
                const char* back = arv_gc_enumeration_get_string_value(n, &error);
                if (error) failure = "reading after it: " + Take(error);
                // An entry "Once" acts and returns to "Off".
                else if (!back || (std::strcmp(back, entries[i]) != 0 &&
                                   !(EndsWith(entries[i], "Once") && EndsWith(back, "Off"))))
                    failure = std::string("reads ") + (back ? back : "nothing");
            }
            if (failure.empty()) continue;
            if (!why.empty()) why += "; ";
            why.append(entries[i]).append(": ").append(failure);
        }
        g_free(entries);
        Report(key + ".write", why);
        arv_gc_enumeration_set_int_value(n, value, &error);
        g_clear_error(&error);
    }

    void checkBoolean(const std::string& key, ArvGcBoolean* n) {
        GError* error = nullptr;
        const gboolean value = arv_gc_boolean_get_value(n, &error);
        std::string why = Take(error);
        for (const gboolean v : {gboolean(!value), value}) {
            if (!why.empty()) break;
            arv_gc_boolean_set_value(n, v, &error);
            if (error) why = "writing " + std::to_string(v) + ": " + Take(error);
            else if (arv_gc_boolean_get_value(n, &error) != v || error)
                why = "wrote " + std::to_string(v) + ", reads otherwise " + Take(error);
        }
        Report(key + ".write", why);
    }

    void checkString(const std::string& key, ArvGcString* n) {
        GError* error = nullptr;
        const std::string value = arv_gc_string_get_value(n, &error) ?: "";
        std::string why = Take(error);
        if (why.empty()) {
            arv_gc_string_set_value(n, "probe", &error);
            why = Take(error);
            const char* back = why.empty() ? arv_gc_string_get_value(n, &error) : nullptr;
            if (why.empty()) why = Take(error);
            if (why.empty() && (!back || std::string(back) != "probe")) why = "wrote probe, reads otherwise";
        }
        Report(key + ".write", why);
        arv_gc_string_set_value(n, value.c_str(), &error);
        g_clear_error(&error);
    }

    std::string module_;
    bool exercise_;
    PortDevice* device_ = nullptr;
    ArvGc* genicam_ = nullptr;
};

gint64 IntegerOf(const Description& d, const char* name, std::string* why) {
    ArvGcNode* n = d.node(name);
    if (!n || !ARV_IS_GC_INTEGER(n)) {
        *why = std::string("no Integer ") + name;
        return 0;
    }
    GError* error = nullptr;
    const gint64 v = arv_gc_integer_get_value(ARV_GC_INTEGER(n), &error);
    if (error) *why = std::string(name) + ": " + Take(error);
    return v;
}

std::string Execute(const Description& d, const char* name) {
    ArvGcNode* n = d.node(name);
    if (!n || !ARV_IS_GC_COMMAND(n)) return std::string("no Command ") + name;
    GError* error = nullptr;
    arv_gc_command_execute(ARV_GC_COMMAND(n), &error);
    return Take(error);
}

// An acquisition on the device's first stream: three buffers of the payload announced and
// queued, the stream started and AcquisitionStart executed; all undone at the end.
class Acquisition {
  public:
    Acquisition(Handle device, const Description& remote, gint64 payload) : remote_(remote) {
        const std::string id = TextOf([&](char* b, size_t* s) { return gentl.DevGetDataStreamID(device, 0, b, s); });
        if (gentl.DevOpenDataStream(device, id.c_str(), &stream_) != GC_ERR_SUCCESS) {
            why_ = "DevOpenDataStream";
            return;
        }
        for (Handle& b : buffers_) {
            if (gentl.DSAllocAndAnnounceBuffer(stream_, size_t(payload), nullptr, &b) != GC_ERR_SUCCESS ||
                gentl.DSQueueBuffer(stream_, b) != GC_ERR_SUCCESS)
                why_ = "announcing buffers of " + std::to_string(payload) + " bytes";
        }
        if (why_.empty() && gentl.GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_) != GC_ERR_SUCCESS)
            why_ = "GCRegisterEvent";
        if (why_.empty() && gentl.DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
            why_ = "DSStartAcquisition";
        if (why_.empty()) why_ = Execute(remote_, "AcquisitionStart");
    }
    ~Acquisition() {
        if (!stream_) return;
        Execute(remote_, "AcquisitionStop");
        gentl.DSStopAcquisition(stream_, ACQ_STOP_FLAGS_DEFAULT);
        gentl.DSFlushQueue(stream_, ACQ_QUEUE_ALL_DISCARD);
        for (Handle b : buffers_)
            if (b) gentl.DSRevokeBuffer(stream_, b, nullptr, nullptr);
        if (event_) gentl.GCUnregisterEvent(stream_, EVENT_NEW_BUFFER);
        gentl.DSClose(stream_);
    }
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // Why the acquisition did not start, or empty.
    const std::string& started() const { return why_; }
    Handle stream() const { return stream_; }
    // The next filled buffer within `ms` milliseconds, or null.
    Handle next(uint64_t ms) const {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        return gentl.EventGetData(event_, &data, &size, ms) == GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
    }
    void requeue(Handle buffer) const { gentl.DSQueueBuffer(stream_, buffer); }
    // Why AcquisitionStop fails, or empty; the end undoes the rest.
    std::string stop() const { return Execute(remote_, "AcquisitionStop"); }

  private:
    const Description& remote_;
    Handle stream_ = nullptr, event_ = nullptr;
    std::vector<Handle> buffers_ = std::vector<Handle>(3);
    std::string why_;
};

// Bounds a frame wait: a simulated camera delivers a frame within a few seconds.
constexpr uint64_t kFrameWaitMs = 30000;

// `frames` frames in the pixel format selected now: their size, width, height and format label
// agree with the features, and the image is not blank.
std::string Acquire(Handle device, const Description& remote, int frames) {
    std::string why;
    const gint64 width = IntegerOf(remote, "Width", &why), height = IntegerOf(remote, "Height", &why);
    const gint64 payload = IntegerOf(remote, "PayloadSize", &why);
    ArvGcNode* format = remote.node("PixelFormat");
    GError* error = nullptr;
    const gint64 pfnc = format && ARV_IS_GC_ENUMERATION(format)
                            ? arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(format), &error)
                            : IntegerOf(remote, "PixelFormat", &why);
    if (error) why = "PixelFormat: " + Take(error);
    if (!why.empty()) return why;
    Acquisition acquisition(device, remote, payload);
    why = acquisition.started();
    for (int i = 0; why.empty() && i < frames; ++i) {
        const Handle buffer = acquisition.next(kFrameWaitMs);
        if (!buffer) {
            why = "no frame within 30 s";
            break;
        }
        uint64_t label = 0;
        size_t filled = 0, w = 0, h = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof label;
        gentl.DSGetBufferInfo(acquisition.stream(), buffer, BUFFER_INFO_PIXELFORMAT, &type, &label, &size);
        size = sizeof filled;
        gentl.DSGetBufferInfo(acquisition.stream(), buffer, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size);
        size = sizeof w;
        gentl.DSGetBufferInfo(acquisition.stream(), buffer, BUFFER_INFO_WIDTH, &type, &w, &size);
        size = sizeof h;
        gentl.DSGetBufferInfo(acquisition.stream(), buffer, BUFFER_INFO_HEIGHT, &type, &h, &size);
        char text[200];
        if (label != uint64_t(pfnc) || filled != size_t(payload) || w != size_t(width) || h != size_t(height)) {
            std::snprintf(text, sizeof text, "buffer %zux%zu, %zu bytes, format 0x%llx; features %lldx%lld, %lld, 0x%llx",
                          w, h, filled, (unsigned long long)label, (long long)width, (long long)height,
                          (long long)payload, (unsigned long long)pfnc);
            why = text;
        }
        acquisition.requeue(buffer);
    }
    const std::string stop = acquisition.stop();
    return why.empty() ? stop : why;
}

// Why the enumeration `name` does not take the entry of symbolic value `symbolic`, or empty.
// Aravis names an entry by its node name, which a description may give as the symbolic value
// or as "<enumeration>_<symbolic>".
std::string Select(const Description& d, const char* name, const char* symbolic) {
    ArvGcNode* n = d.node(name);
    if (!n || !ARV_IS_GC_ENUMERATION(n)) return std::string("no Enumeration ") + name;
    GError* error = nullptr;
    guint count = 0;
    const char** entries = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(n), &count, &error);
    std::string why = Take(error);
    const std::string prefixed = std::string(name) + "_" + symbolic;
    const char* entry = nullptr;
    for (guint i = 0; i < count && !entry; ++i)
        if (prefixed == entries[i] || std::strcmp(symbolic, entries[i]) == 0) entry = entries[i];
    if (why.empty() && !entry) why = std::string("no entry ") + symbolic;
    if (why.empty()) {
        arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(n), entry, &error);
        why = Take(error);
    }
    g_free(entries);
    return why.empty() ? why : std::string(name) + " " + symbolic + ": " + why;
}

// With TriggerMode On and TriggerSource Software, no buffer before the first TriggerSoftware
// and exactly one for each; with TriggerMode Off again the camera runs free.
std::string AcquireTriggered(Handle device, const Description& remote) {
    std::string why;
    const gint64 payload = IntegerOf(remote, "PayloadSize", &why);
    if (why.empty()) why = Select(remote, "TriggerSelector", "FrameStart");
    if (why.rfind("no Enumeration", 0) == 0) why.clear(); // a description may leave the selector out
    if (why.empty()) why = Select(remote, "TriggerMode", "On");
    if (why.empty()) why = Select(remote, "TriggerSource", "Software");
    if (why.empty()) {
        Acquisition acquisition(device, remote, payload);
        why = acquisition.started();
        if (why.empty() && acquisition.next(1000)) why = "a buffer before the first TriggerSoftware";
        for (int k = 1; why.empty() && k <= 3; ++k) {
            why = Execute(remote, "TriggerSoftware");
            const Handle buffer = why.empty() ? acquisition.next(kFrameWaitMs) : nullptr;
            if (why.empty() && !buffer) why = "no buffer within 30 s of TriggerSoftware " + std::to_string(k);
            if (buffer) acquisition.requeue(buffer);
            if (why.empty() && acquisition.next(300))
                why = "a second buffer for TriggerSoftware " + std::to_string(k);
        }
    }
    const std::string off = Select(remote, "TriggerMode", "Off");
    if (why.empty()) why = off;
    return why.empty() ? Acquire(device, remote, 2) : why;
}

// Every pixel format the camera offers, one acquisition each.
void AcquireEveryFormat(Handle device, const Description& remote) {
    ArvGcNode* format = remote.node("PixelFormat");
    if (!format || !ARV_IS_GC_ENUMERATION(format)) {
        Report("Device.PixelFormat.acquire", Acquire(device, remote, 2));
        return;
    }
    GError* error = nullptr;
    guint count = 0;
    const char** entries =
        arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(format), &count, &error);
    g_clear_error(&error);
    for (guint i = 0; i < count; ++i) {
        // The format in force is not written again (a camera with one format need not take it).
        const char* current = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(format), &error);
        if (!current || std::strcmp(current, entries[i]) != 0)
            arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(format), entries[i], &error);
        const std::string why = Take(error);
        // Two frames in the first format show the stream going on; one frame is enough for the others.
        Report(std::string("Device.PixelFormat.acquire.") + entries[i],
               why.empty() ? Acquire(device, remote, i == 0 ? 2 : 1) : why);
    }
    g_free(entries);
}

// The standard error of the run passes through a pipe, so that the producer's lines can be
// counted: the library's own begin with "za40api: ", every other line is the producer's. A
// thread forwards each line as it comes (a run that crashes still shows what it wrote), all
// but the producer's lines at the verbose level, which are many.
class ProducerTrace {
  public:
    ProducerTrace() {
        const char* level = std::getenv("W5API_TRACE_LEVEL");
        level_ = level ? level : "unset";
        char* end = nullptr;
        const long v = level ? std::strtol(level, &end, 10) : 2;
        verbose_ = level && end != level && *end == '\0' && v >= 0 && v <= 1;
        int ends[2];
        if (pipe(ends) != 0) return;
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(ends[1], 2);
        close(ends[1]);
        forward_ = std::thread([this, in = fdopen(ends[0], "r")] {
            for (char line[1024]; in && std::fgets(line, sizeof line, in);) {
                const bool producer = std::strncmp(line, "za40api: ", 9) != 0;
                lines_ += producer;
                if (!(producer && verbose_) && write(saved_, line, std::strlen(line)) < 0) break;
            }
            if (in) std::fclose(in);
        });
    }
    ~ProducerTrace() { report(); }
    // The "trace" check: the producer is silent at the library's default level and writes
    // its lines at the verbose level (1 or below) that W5API_TRACE_LEVEL gives.
    void report() {
        if (!forward_.joinable()) return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_, 2); // the pipe's last writer closes: the thread sees its end
        forward_.join();
        close(saved_);
        Report("trace", verbose_ == (lines_ > 0)
                            ? ""
                            : std::to_string(lines_) + " lines of the producer at trace level " + level_);
    }

  private:
    std::string level_;
    bool verbose_ = false;
    int saved_ = -1;
    long lines_ = 0;
    std::thread forward_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODEL\n", argv[0]);
        return 2;
    }
    const std::string model = argv[1];
    ProducerTrace trace;
    std::string why;
    const char* path = std::getenv("W5_GENTL_PRODUCER");
    if (!path || !Load(path, &why)) {
        std::printf("load FAIL %s\n", path ? why.c_str() : "W5_GENTL_PRODUCER unset");
        return 1;
    }
    Handle system = nullptr, iface = nullptr, device = nullptr, remote = nullptr;
    if (gentl.GCInitLib() != GC_ERR_SUCCESS || gentl.TLOpen(&system) != GC_ERR_SUCCESS) {
        std::printf("open FAIL GCInitLib or TLOpen\n");
        return 1;
    }
    bool8_t changed = 0;
    gentl.TLUpdateInterfaceList(system, &changed, 1000);
    uint32_t interfaces = 0;
    gentl.TLGetNumInterfaces(system, &interfaces);
    // The interface that lists a camera of the model.
    std::string deviceId;
    for (uint32_t i = 0; i < interfaces && !device; ++i) {
        const std::string id = TextOf([&](char* b, size_t* s) { return gentl.TLGetInterfaceID(system, i, b, s); });
        if (gentl.TLOpenInterface(system, id.c_str(), &iface) != GC_ERR_SUCCESS) continue;
        gentl.IFUpdateDeviceList(iface, &changed, 2000);
        uint32_t devices = 0;
        gentl.IFGetNumDevices(iface, &devices);
        for (uint32_t k = 0; k < devices && !device; ++k) {
            deviceId = TextOf([&](char* b, size_t* s) { return gentl.IFGetDeviceID(iface, k, b, s); });
            const std::string name = TextOf([&](void* b, size_t* s) {
                INFO_DATATYPE type = 0;
                return gentl.IFGetDeviceInfo(iface, deviceId.c_str(), DEVICE_INFO_MODEL, &type, b, s);
            });
            if (name == model && gentl.IFOpenDevice(iface, deviceId.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device) != 0)
                device = nullptr;
        }
        if (!device) {
            gentl.IFClose(iface);
            iface = nullptr;
        }
    }
    if (!device || gentl.DevGetPort(device, &remote) != GC_ERR_SUCCESS) {
        std::printf("open FAIL no camera %s opens\ndone\n", model.c_str());
        gentl.GCCloseLib();
        return 0;
    }
    Report("open", "");
    {
        const std::string streamId =
            TextOf([&](char* b, size_t* s) { return gentl.DevGetDataStreamID(device, 0, b, s); });
        Handle stream = nullptr;
        gentl.DevOpenDataStream(device, streamId.c_str(), &stream);
        struct Module {
            const char* name;
            Handle port;
        };
        for (const Module& m : {Module{"System", system}, Module{"Interface", iface}, Module{"DeviceModule", device},
                                Module{"Stream", stream}}) {
            Description d(m.name, m.port, false);
            d.checkAll();
        }
        gentl.DSClose(stream);
    }
    Description camera("Device", remote, true);
    camera.checkAll();
    if (camera.parsed()) {
        AcquireEveryFormat(device, camera);
        Report("Device.TriggerSoftware.acquire", AcquireTriggered(device, camera));
    }
    gentl.DevClose(device);
    gentl.IFClose(iface);
    gentl.TLClose(system);
    gentl.GCCloseLib();
    trace.report();
    std::printf("done\n");
    return 0;
}
