// The image stream on 0x81: the sensor layer's switches start and stop fields,
// each field a header, its samples (packed or not) and the trailer, starting a
// fresh transfer; the pace; stalls, overflows and unplugs as the host sees them.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "sim/usb3_fixture.h"
#include "sim/usb3_stream_host.h"
#include "support/wait.h"

namespace simtest {
namespace {

using w5sim::StreamContent;
using w5sim::StreamFault;
using w5sim::StreamFormat;
using w5sim::StreamPace;

// The result quietRead gives while the stream is silent; 0 would mean that data arrived.
constexpr int kTimeout = LIBUSB_ERROR_TIMEOUT;

// The initializer is positional, so it depends on the order of FieldLayout's members: width,
// height, bits, packed, words.
FieldLayout layoutOf(const StreamFormat& f) {
    return {f.width, f.height, f.bitsPerSample, f.packed, f.wordSamples};
}

// The depth sits in the low four bits and 0x10 marks packing, so 10 bits packed gives 0x1A. The
// header's flags byte is compared with the same value. Samples carried in 16-bit words leave no
// trace in it.
uint8_t formatOf(const StreamFormat& f) {
    return uint8_t(f.bitsPerSample | (f.packed ? 0x10 : 0));
}

// Reads the little-endian field number at header bytes 12 to 15, for tests that see only the start
// of a field and have no whole block for parseField. The transfer must hold at least 16 bytes.
uint32_t numberIn(const std::vector<uint8_t>& firstTransfer) {
    const uint8_t* p = &firstTransfer[12];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t generated(uint32_t field, uint32_t line, uint32_t x) {
    return uint16_t(field * 7 + line * 1000 + x * 3);
}

// Rebuilds a field's samples row by row from its number alone, so a field can be checked wherever
// the count stands. The final mask makes values wrap at the sample depth: counting in 8 bits,
// field 3 has 258 & 255 = 2 at sample 255.
std::vector<uint16_t> expectedSamples(const StreamFormat& f, StreamContent content, uint32_t number) {
    uint32_t mask = (1u << f.bitsPerSample) - 1;
    std::vector<uint16_t> v;
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            uint32_t i = y * f.width + x;
            // The gradient runs from 0 at the left edge to full scale at the right: at 50 samples
            // and 12 bits, x = 1 gives 4095 / 49 = 83 and x = 49 gives 4095. The max keeps a width
            // of 1 from dividing by zero.
            uint32_t value = content == StreamContent::Counting   ? number + i
                             : content == StreamContent::Gradient ? x * mask / std::max(f.width - 1, 1u)
                                                                  : generated(number, y, x);
            v.push_back(uint16_t(value & mask));
        }
    }
    return v;
}

// One asynchronous transfer on 0x81 and its outcome.
struct Pending {
    // libusb writes here while the transfer is out, so the vector must not be resized or destroyed
    // before completion.
    std::vector<uint8_t> buffer;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    int status = -1; // libusb transfer status once complete
    int actual = 0;
    int completion = -1; // the count of completions in this process before it

    explicit Pending(int size) : buffer(size_t(size)) {}
    // libusb requires that a transfer is no longer in flight when it is freed, so a test has to
    // see it complete before the object goes out of scope.
    ~Pending() { libusb_free_transfer(transfer); }
    // The submitted transfer holds this object's address and its buffer's, and a copy would free
    // the transfer twice. Deleting the copies also rules out moves, so containers must build
    // elements in place.
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    // Runs inside libusb's event handling. The counter is shared by every Pending in the process,
    // so only differences between completion values mean something, not the values themselves.
    static void LIBUSB_CALL done(libusb_transfer* t) {
        static int completions = 0;
        auto* p = static_cast<Pending*>(t->user_data);
        p->status = t->status;
        p->actual = t->actual_length;
        p->completion = completions++;
    }
    // The time-out of 0 means none: the transfer waits until data, an error, an unplug or a cancel
    // ends it. The status is not reset here, so an object submitted a second time would look
    // complete at once.
    int submit(libusb_device_handle* h) {
        libusb_fill_bulk_transfer(transfer, h, kStreamEndpoint, buffer.data(), int(buffer.size()), done, this,
                                  0);
        return libusb_submit_transfer(transfer);
    }
};

// Both cameras are open in every test. The older one is on a high-speed link and the newer one on
// SuperSpeed, and a test picks one by passing the fixture's own Camera object.
class SimUsb3Stream : public Usb3Bed {
  protected:
    void SetUp() override {
        Usb3Bed::SetUp();
        openBoth();
    }
    // Compares addresses, so it needs the fixture's own object: a copy of the older camera would
    // be taken for the newer one.
    int idOf(const Camera& cam) const { return &cam == &older ? oldCam : newCam; }
    // The assertion returns from this helper only. After a refused format the calling test goes
    // on, with the failure recorded.
    void configure(Camera& cam, const StreamFormat& f, StreamContent content) {
        ASSERT_TRUE(bed.setStreamFormat(idOf(cam), f));
        if (content == StreamContent::Generator) {
            bed.setStreamGenerator(idOf(cam), [](uint32_t field, uint32_t line, std::span<uint16_t> samples) {
                for (uint32_t x = 0; x < samples.size(); ++x)
                    samples[x] = generated(field, line, x);
            });
        } else {
            bed.setStreamContent(idOf(cam), content);
        }
    }
    // Event handling until `done` holds, for at most `ms` of real time: false when it never did.
    bool handleUntil(const std::function<bool()>& done, int ms = w5test::kPatienceMs) {
        // The steady clock keeps the limit right when the system time is changed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Event handling returns after at most 10 ms, so the condition and the deadline are looked
        // at again even when nothing happens on the bus.
        timeval step{0, 10000};
        while (!done() && std::chrono::steady_clock::now() < end)
            libusb_handle_events_timeout(ctx, &step);
        // Asked once more after the deadline, so a completion handled in the last step still
        // counts.
        return done();
    }
    // Nothing arrives within a short real wait.
    int quietRead(Camera& cam) {
        std::vector<uint8_t> buffer(1024);
        int got = 0;
        // Data that does arrive is taken from the stream and lost to later reads, so this belongs
        // only where silence is expected.
        return libusb_bulk_transfer(cam.handle, kStreamEndpoint, buffer.data(), 1024, &got, 50);
    }
};

// Runs each format over both links and reads four fields in a row. The sizes are chosen for their
// edges: 70 x 29 samples plus 18 bytes are exactly 2 x 1024, and 64 x 16 samples in 16-bit words
// make 2066 bytes, a third transfer of only 18.
TEST_F(SimUsb3Stream, FieldsArriveInOrderWithHeaderSamplesAndTrailer) {
    struct Case {
        const char* name;
        StreamFormat format;
        StreamContent content;
        int transferSize;
    } cases[] = {
        {"8 bits in one short transfer", {64, 16, 8, false}, StreamContent::Counting, 4096},
        {"8 bits in 16-bit words",
         {.width = 64, .height = 16, .bitsPerSample = 8, .wordSamples = true},
         StreamContent::Counting,
         1024},
        {"10 bits over three transfers", {100, 30, 10, false}, StreamContent::Counting, 2048},
        {"12 bits gradient", {50, 20, 12, false}, StreamContent::Gradient, 1024},
        {"10 bits packed, last group partial", {37, 11, 10, true}, StreamContent::Counting, 512},
        {"12 bits packed", {64, 48, 12, true}, StreamContent::Counting, 2048},
        {"14 bits packed from the generator", {30, 10, 14, true}, StreamContent::Generator, 1024},
        {"block of exactly two transfers", {70, 29, 8, false}, StreamContent::Counting, 1024},
        // Larger than the largest URB of a host without scatter-gather: the host's library
        // must not split it, or the next field would go into the rest of this transfer.
        {"one short transfer larger than 16 KiB", {200, 150, 10, true}, StreamContent::Counting, 64 * 1024},
    };
    for (const Case& c : cases) {
        for (Camera* cam : {&older, &newer}) {
            SCOPED_TRACE(std::string(c.name) + (cam == &older ? ", high speed" : ", SuperSpeed"));
            StreamFormat f = c.format;
            // A value other than the header's default in the test's Field, so the check of the
            // levels below shows that it travelled from the format to the header.
            f.inputLevels = 5;
            configure(*cam, f, c.content);
            FieldLayout layout = layoutOf(f);
            // The slot and the format byte sent here are expected back in every field's header.
            ASSERT_TRUE(streamOn(*cam, 7, formatOf(f)));
            uint32_t first = 0;
            for (uint32_t n = 0; n < 4; ++n) {
                std::vector<uint8_t> block;
                std::vector<int> sizes;
                ASSERT_EQ(readField(*cam, layout, c.transferSize, block, sizes), 0);
                // Every transfer but the last is full, and the field ends where its last one does.
                ASSERT_EQ(block.size(), layout.block());
                // Written as i + 1 < size so that an empty list does not wrap around to a huge
                // bound.
                for (size_t i = 0; i + 1 < sizes.size(); ++i)
                    EXPECT_EQ(sizes[i], c.transferSize);
                // The division rounds up: a block of 2048 bytes in transfers of 1024 must take
                // (2048 + 1023) / 1024 = 2, with no empty third transfer after an exact multiple.
                EXPECT_EQ(sizes.size(),
                          (layout.block() + size_t(c.transferSize) - 1) / size_t(c.transferSize));
                Field field = parseField(block, layout);
                // The count goes on across stops, so the first number is taken from the stream
                // instead of being assumed.
                if (n == 0) first = field.number;
                EXPECT_EQ(field.number, first + n);
                EXPECT_EQ(field.firstWord, 0xFE01);
                EXPECT_EQ(field.levels, 5);
                EXPECT_EQ(field.flags, formatOf(f));
                EXPECT_EQ(field.slot, 7);
                EXPECT_EQ(field.marker, 0xDEDA);
                EXPECT_EQ(field.trailer, 0xFFF0);
                EXPECT_EQ(field.samples, expectedSamples(f, c.content, field.number));
            }
            // Stops the stream so that the next case sets its format on a camera at rest.
            ASSERT_TRUE(streamOff(*cam));
        }
    }
}

TEST_F(SimUsb3Stream, FormatsTheCameraCannotSendAreRefused) {
    // A zero width, a zero height, a depth of 9 bits, packing at 16 bits, and a field of 10^10
    // samples, which is past what 32 bits can count.
    for (StreamFormat f :
         {StreamFormat{0, 4, 8, false}, StreamFormat{4, 0, 8, false}, StreamFormat{4, 4, 9, false},
          StreamFormat{4, 4, 16, true}, StreamFormat{100000, 100000, 12, false}})
        EXPECT_FALSE(bed.setStreamFormat(newCam, f));
    // The last argument is a rate in fields per second, which must be above zero under either
    // clock.
    EXPECT_FALSE(bed.setStreamPace(newCam, StreamPace::VirtualTime, 0));
    EXPECT_FALSE(bed.setStreamPace(newCam, StreamPace::RealTime, -1));
}

// Applies each switch in the middle of a field, then starts again and checks the next field's
// number and samples. A field that was cut off uses up its number just like one that was finished.
TEST_F(SimUsb3Stream, EachStopSwitchStopsTheStreamAndARestartContinuesTheCount) {
    struct Stop {
        const char* name;
        std::function<bool(Camera&)> apply;
        bool fieldFinishes; // only new fields stop; the one in progress is sent to its end
    } stops[] = {
        {"request 0xD1", [](Camera& c) { return request(c, 0xD1, 0, 0, {}); }, false},
        {"FPGA register 2", [](Camera& c) { return writeFpga(c, 2, 0); }, false},
        {"FPGA register 4", [](Camera& c) { return writeFpga(c, 4, 0); }, true},
        {"the sensor layer's stop", streamOff, false},
    };
    StreamFormat f{64, 64, 8, false}; // five transfers of 1024 bytes
    FieldLayout layout = layoutOf(f);
    configure(newer, f, StreamContent::Counting);
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(streamOn(newer, 1, 8));
        std::vector<uint8_t> head(1024);
        int got = 0;
        // Taking one transfer of the five makes sure that a field is under way when the switch is
        // applied.
        ASSERT_EQ(libusb_bulk_transfer(newer.handle, kStreamEndpoint, head.data(), 1024, &got, 1000), 0);
        // Read from the first transfer because most of the switches cut the field off before a
        // whole block exists.
        uint32_t number = numberIn(head);
        ASSERT_TRUE(s.apply(newer));
        if (s.fieldFinishes) {
            // After the first 1024 of 4114 bytes, 3090 remain: three full transfers and one of 18
            // bytes. Subtracting the received length ends the loop exactly at the field's end.
            for (int rest = int(layout.block()) - 1024; rest > 0; rest -= got)
                ASSERT_EQ(libusb_bulk_transfer(newer.handle, kStreamEndpoint, head.data(), 1024, &got, 1000),
                          0);
        }
        // For a switch that cuts the field off, this also shows that its remaining bytes are not
        // delivered late.
        EXPECT_EQ(quietRead(newer), kTimeout);
        EXPECT_FALSE(bed.streamStatus(newCam).acquiring);

        ASSERT_TRUE(streamOn(newer, 1, 8));
        std::vector<uint8_t> block;
        std::vector<int> sizes;
        ASSERT_EQ(readField(newer, layout, 1024, block, sizes), 0);
        Field next = parseField(block, layout);
        EXPECT_EQ(next.number, number + 1);
        EXPECT_EQ(next.trailer, 0xFFF0);
        EXPECT_EQ(next.samples, expectedSamples(f, StreamContent::Counting, next.number));
        ASSERT_TRUE(streamOff(newer));
    }
}

TEST_F(SimUsb3Stream, VirtualPaceReleasesFieldsAsTheTestClockAdvances) {
    StreamFormat f{16, 4, 8, false};
    FieldLayout layout = layoutOf(f);
    configure(newer, f, StreamContent::Counting);
    // Ten fields per second put them 100000 microseconds apart on the test clock.
    ASSERT_TRUE(bed.setStreamPace(newCam, StreamPace::VirtualTime, 10));
    ASSERT_TRUE(streamOn(newer, 0, 8));

    // The block is 16 x 4 + 18 = 82 bytes, so the field ends this transfer short of its 1024
    // bytes.
    Pending waiting(1024);
    ASSERT_EQ(waiting.submit(newer.handle), 0);
    // One microsecond before the first field is due, so the wait that follows must run out.
    bed.advanceStreamClock(newCam, 99999);
    EXPECT_FALSE(handleUntil([&] { return waiting.status >= 0; }, 50));
    bed.advanceStreamClock(newCam, 1); // answers the transfer that waits
    ASSERT_TRUE(handleUntil([&] { return waiting.status >= 0; }));
    ASSERT_EQ(waiting.status, LIBUSB_TRANSFER_COMPLETED);
    ASSERT_EQ(size_t(waiting.actual), layout.block());
    EXPECT_EQ(parseField(waiting.buffer, layout).timestamp, 100000u);

    // One jump over three periods must release three separate fields, stamped 200000, 300000 and
    // 400000, and no fourth.
    bed.advanceStreamClock(newCam, 300000);
    for (uint32_t k = 2; k <= 4; ++k) {
        std::vector<uint8_t> block;
        std::vector<int> sizes;
        ASSERT_EQ(readField(newer, layout, 1024, block, sizes), 0);
        EXPECT_EQ(parseField(block, layout).timestamp, k * 100000);
    }
    EXPECT_EQ(quietRead(newer), kTimeout);
}

TEST_F(SimUsb3Stream, RealTimePaceSpacesTheFieldsOnTheSteadyClock) {
    StreamFormat f{16, 4, 8, false};
    FieldLayout layout = layoutOf(f);
    configure(newer, f, StreamContent::Counting);
    ASSERT_TRUE(bed.setStreamPace(newCam, StreamPace::RealTime, 200));
    // Taken before the start, so the span measured at the end cannot come out shorter than the
    // stream's own.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(streamOn(newer, 0, 8));
    for (uint32_t k = 1; k <= 5; ++k) {
        std::vector<uint8_t> block;
        std::vector<int> sizes;
        ASSERT_EQ(readField(newer, layout, 1024, block, sizes), 0);
        // At 200 fields per second the stamps are exact multiples of 5000 microseconds, however
        // late the host reads.
        EXPECT_EQ(parseField(block, layout).timestamp, k * 5000);
    }
    // Five periods of 5 ms. Only a lower bound is checked, so a slow machine does not fail the
    // test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

TEST_F(SimUsb3Stream, StallFailsEveryTransferUntilTheHaltIsCleared) {
    StreamFormat f{64, 64, 8, false};
    FieldLayout layout = layoutOf(f);
    configure(newer, f, StreamContent::Counting);
    ASSERT_TRUE(streamOn(newer, 0, 8));
    // The 1 lets one more transfer through before the stall, which leaves the field's number
    // readable.
    bed.failStream(newCam, StreamFault::Stall, 1);
    std::vector<uint8_t> buffer(1024);
    int got = 0;
    ASSERT_EQ(libusb_bulk_transfer(newer.handle, kStreamEndpoint, buffer.data(), 1024, &got, 1000), 0);
    uint32_t number = numberIn(buffer);
    // Reading twice shows that the halt lasts and is not used up by the first failure.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(libusb_bulk_transfer(newer.handle, kStreamEndpoint, buffer.data(), 1024, &got, 1000),
                  LIBUSB_ERROR_PIPE);
    EXPECT_TRUE(bed.streamStatus(newCam).halted);
    ASSERT_EQ(libusb_clear_halt(newer.handle, kStreamEndpoint), 0);
    // The stalled field is lost; the next one starts a transfer.
    std::vector<uint8_t> block;
    std::vector<int> sizes;
    ASSERT_EQ(readField(newer, layout, 1024, block, sizes), 0);
    Field next = parseField(block, layout);
    EXPECT_EQ(next.number, number + 1);
    EXPECT_EQ(next.samples, expectedSamples(f, StreamContent::Counting, next.number));
}

// The halt ends with a Clear Feature of the endpoint, or with a Set Interface, which resets
// the halt of every endpoint of the interface (also to the setting it has).
TEST_F(SimUsb3Stream, StallFailsTheTransfersThatWaitWithoutData) {
    for (bool bySetInterface : {false, true}) {
        SCOPED_TRACE(bySetInterface ? "Set Interface" : "Clear Halt");
        // The stream is not switched on here, so both transfers wait until the stall ends them.
        Pending a(1024), b(1024);
        ASSERT_EQ(a.submit(newer.handle), 0);
        ASSERT_EQ(b.submit(newer.handle), 0);
        bed.failStream(newCam, StreamFault::Stall);
        ASSERT_TRUE(handleUntil([&] { return a.status >= 0 && b.status >= 0; }));
        EXPECT_EQ(a.status, LIBUSB_TRANSFER_STALL);
        EXPECT_EQ(b.status, LIBUSB_TRANSFER_STALL);
        EXPECT_TRUE(bed.streamStatus(newCam).halted);
        if (bySetInterface)
            ASSERT_EQ(libusb_set_interface_alt_setting(newer.handle, 0, 0), 0);
        else
            ASSERT_EQ(libusb_clear_halt(newer.handle, kStreamEndpoint), 0);
        // The second lap depends on this too, since its transfers are submitted on the same
        // endpoint.
        EXPECT_FALSE(bed.streamStatus(newCam).halted);
    }
}

TEST_F(SimUsb3Stream, OverflowEndsOneTransferAndDropsTheRestOfItsField) {
    StreamFormat f{64, 64, 8, false};
    FieldLayout layout = layoutOf(f);
    configure(newer, f, StreamContent::Counting);
    ASSERT_TRUE(streamOn(newer, 0, 8));
    bed.failStream(newCam, StreamFault::Overflow);
    std::vector<uint8_t> buffer(1024);
    int got = 0;
    EXPECT_EQ(libusb_bulk_transfer(newer.handle, kStreamEndpoint, buffer.data(), 1024, &got, 1000),
              LIBUSB_ERROR_OVERFLOW);
    // The failed transfer still hands over its 1024 bytes, header included, so the number can be
    // read from them. The other 3090 bytes of the field must not show up in the next read.
    ASSERT_EQ(got, 1024);
    uint32_t number = numberIn(buffer);
    std::vector<uint8_t> block;
    std::vector<int> sizes;
    ASSERT_EQ(readField(newer, layout, 1024, block, sizes), 0);
    EXPECT_EQ(parseField(block, layout).number, number + 1);
}

TEST_F(SimUsb3Stream, UnplugMidStreamEndsTheTransfersInFlightAtOnce) {
    struct Way {
        // Each way gets its own camera, because one that has been unplugged cannot serve the next
        // lap.
        bool byFault;
        Camera* cam;
    } ways[] = {{true, &newer}, {false, &older}};
    for (const Way& w : ways) {
        SCOPED_TRACE(w.byFault ? "unplug fault" : "cable pulled");
        bool byFault = w.byFault;
        int id = idOf(*w.cam);
        StreamFormat f{64, 64, 8, false};
        configure(*w.cam, f, StreamContent::Counting);
        // On the test clock no field comes until the test asks for it, so the three transfers are
        // surely waiting when the camera goes.
        ASSERT_TRUE(bed.setStreamPace(id, StreamPace::VirtualTime, 10));
        ASSERT_TRUE(streamOn(*w.cam, 0, 8));
        // The elements are built in place from the temporaries, which works although Pending can
        // be neither copied nor moved.
        Pending t[3] = {Pending(1024), Pending(1024), Pending(1024)};
        for (Pending& p : t)
            ASSERT_EQ(p.submit(w.cam->handle), 0);
        EXPECT_FALSE(handleUntil([&] { return t[0].status >= 0; }, 50)); // no field due yet
        if (byFault) {
            // The fault spares one transfer. The advance by one period then supplies a field whose
            // first 1024 bytes complete t[0], and the unplug ends the other two.
            bed.failStream(id, StreamFault::Unplug, 1);
            bed.advanceStreamClock(id, 100000);
        } else {
            bed.unplug(id);
        }
        ASSERT_TRUE(handleUntil([&] { return t[0].status >= 0 && t[1].status >= 0 && t[2].status >= 0; }));
        EXPECT_EQ(t[0].status, byFault ? LIBUSB_TRANSFER_COMPLETED : LIBUSB_TRANSFER_NO_DEVICE);
        EXPECT_EQ(t[1].status, LIBUSB_TRANSFER_NO_DEVICE);
        EXPECT_EQ(t[2].status, LIBUSB_TRANSFER_NO_DEVICE);
        EXPECT_TRUE(bed.unplugged(id));
        // The submission is refused, so this transfer is not in flight and may be freed at once.
        Pending later(1024);
        EXPECT_EQ(later.submit(w.cam->handle), LIBUSB_ERROR_NO_DEVICE);
    }
}

// The bus test (the data stream switched on without fields): the controller carries the
// transfers queued on it at link rate, however late the host is to take them. Submitting does
// not wait for the link; the transfers complete whole and in order, the last no sooner than the
// high-speed link (384 Mbit/s) carries them all: 10 x 4 MiB x 8 / 384 = 873.8 ms.
TEST_F(SimUsb3Stream, TheBusTestCarriesTheQueuedTransfersAtLinkRate) {
    constexpr int kTransfers = 10, kSize = 4 << 20;
    // 384 Mbit/s are 384 bits per microsecond, so the quotient is already in microseconds:
    // 335544320 / 384 = 873813. The 64-bit factor keeps the product from overflowing if the counts
    // grow.
    constexpr auto kLinkTime = std::chrono::microseconds(uint64_t(kTransfers) * kSize * 8 / 384);
    ASSERT_TRUE(request(older, 0xD2, 0, 0, {}));
    // The buffers are made and touched first: only the submissions count against the link time.
    std::deque<Pending> queued;
    for (int i = 0; i < kTransfers; ++i)
        queued.emplace_back(kSize);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTransfers; ++i)
        ASSERT_EQ(queued[size_t(i)].submit(older.handle), 0) << i;
    // Counts failed transfers as well, so that a failure ends the wait; the loop below then checks
    // each status.
    auto completed = [&] {
        return size_t(std::count_if(queued.begin(), queued.end(), [](const Pending& p) { return p.status >= 0; }));
    };
    // A zero time-out only collects what is already complete. Had the submissions waited for the
    // link, all ten would be counted here.
    timeval none{0, 0};
    libusb_handle_events_timeout(ctx, &none);
    EXPECT_LT(completed(), size_t(kTransfers)) << "the submissions waited for the link";
    ASSERT_TRUE(handleUntil([&] { return completed() == size_t(kTransfers); }));
    const auto took = std::chrono::steady_clock::now() - start;
    for (int i = 0; i < kTransfers; ++i) {
        const Pending& p = queued[size_t(i)];
        EXPECT_EQ(p.status, LIBUSB_TRANSFER_COMPLETED) << i;
        EXPECT_EQ(p.actual, kSize) << i;
        if (i > 0) {
            // Consecutive numbers hold because no other Pending completes in this process during
            // the test.
            EXPECT_EQ(p.completion, queued[size_t(i) - 1].completion + 1) << i; // in order
        }
    }
    EXPECT_GE(took, kLinkTime);
    ASSERT_TRUE(request(older, 0xD3, 0, 0, {}));
}

// Several transfers in flight, resubmitted as they complete, over many laps of the ring:
// completions come in submission order and the fields arrive whole and in order. At the end
// the transfers still out are left to complete, not cancelled: a cancelled one still waiting
// ends at once, ahead of older ones (as a host controller gives it back), and the order would
// say nothing.
TEST_F(SimUsb3Stream, TransfersInFlightReceiveEveryByteInOrder) {
    constexpr int kInFlight = 4, kTransfer = 16 * 1024;
    constexpr uint32_t kFields = 300;
    StreamFormat f{200, 150, 10, true}; // 37518 bytes a field: three transfers, the last partial
    FieldLayout layout = layoutOf(f);
    configure(newer, f, StreamContent::Counting);
    ASSERT_TRUE(streamOn(newer, 3, formatOf(f)));

    // Shared by the callback and the loops below. The callback runs inside the event handling
    // these loops call, on the same thread, so no lock is needed.
    struct Ring {
        std::vector<std::unique_ptr<Pending>> slots;
        std::deque<size_t> inFlight; // slots in submission order
        uint64_t completions = 0;
        bool outOfOrder = false, failed = false, stopping = false;
        std::string firstFault; // what went wrong first, for the failure message
        // Gathers the transfers of one field until it is complete.
        std::vector<uint8_t> block;
        std::vector<Field> fields;
    } ring;
    FieldLayout* lay = &layout;
    for (int i = 0; i < kInFlight; ++i)
        ring.slots.push_back(std::make_unique<Pending>(kTransfer));
    // What the callback gets through user_data: the shared state and which slot completed.
    struct Context {
        Ring* ring;
        FieldLayout* layout;
        size_t slot;
    };
    // Filled completely before any element's address goes to libusb, since growing the vector
    // could move the elements.
    std::vector<Context> contexts;
    for (size_t i = 0; i < kInFlight; ++i)
        contexts.push_back({&ring, lay, i});
    // Captures nothing, so that it converts to the plain function pointer libusb takes. It
    // replaces Pending's own callback, so here the slots' status stays at -1 and only their
    // buffers and transfers are used.
    auto callback = [](libusb_transfer* t) {
        auto* c = static_cast<Context*>(t->user_data);
        Ring& r = *c->ring;
        ++r.completions;
        // Sets the given flag but keeps only the first description, since later faults are often
        // just consequences of it.
        const auto fault = [&](bool& flag, const std::string& what) {
            flag = true;
            if (r.firstFault.empty())
                r.firstFault = "completion " + std::to_string(r.completions) + ", field " +
                               std::to_string(r.fields.size()) + ": " + what;
        };
        const auto at = std::find(r.inFlight.begin(), r.inFlight.end(), c->slot);
        if (at == r.inFlight.end()) {
            fault(r.failed, "slot " + std::to_string(c->slot) + " completed without being out");
            return;
        }
        if (at != r.inFlight.begin())
            fault(r.outOfOrder, "slot " + std::to_string(c->slot) + " completed, slot " +
                                    std::to_string(r.inFlight.front()) + " was next (status " +
                                    std::to_string(t->status) + ", " + std::to_string(t->actual_length) +
                                    " bytes)");
        // Removed even when out of order, so that later completions are compared with what is
        // really still out.
        r.inFlight.erase(at);
        if (t->status != LIBUSB_TRANSFER_COMPLETED) {
            fault(r.failed, "status " + std::to_string(t->status));
            return;
        }
        // Copied before the resubmission below, which lets the next data overwrite the buffer.
        r.block.insert(r.block.end(), t->buffer, t->buffer + t->actual_length);
        // The size grows 16384, 32768, 37518 as a field's three transfers arrive. Going past 37518
        // means that the transfers did not end where the field did.
        if (r.block.size() >= c->layout->block()) {
            if (r.block.size() != c->layout->block())
                fault(r.failed, std::to_string(r.block.size()) + " bytes for a field of " +
                                    std::to_string(c->layout->block()));
            r.fields.push_back(parseField(r.block, *c->layout));
            r.block.clear();
        }
        // Comes after the data is taken and the slot removed, so the last transfers still count
        // and inFlight runs empty.
        if (r.stopping) return;
        if (libusb_submit_transfer(t) != 0) {
            fault(r.failed, "resubmission refused");
            return;
        }
        r.inFlight.push_back(c->slot);
    };
    for (size_t i = 0; i < kInFlight; ++i) {
        libusb_transfer* t = ring.slots[i]->transfer;
        libusb_fill_bulk_transfer(t, newer.handle, kStreamEndpoint, ring.slots[i]->buffer.data(), kTransfer,
                                  callback, &contexts[i], 0);
        ASSERT_EQ(libusb_submit_transfer(t), 0);
        ring.inFlight.push_back(i);
    }
    timeval step{0, 10000};
    // Ends at the first fault, or after 10000 steps of at most 10 ms, so a stream that falls
    // silent cannot hang the test.
    for (int i = 0; i < 10000 && ring.fields.size() < kFields && !ring.failed && !ring.outOfOrder; ++i)
        libusb_handle_events_timeout(ctx, &step);
    ring.stopping = true;
    for (int i = 0; i < 300 && !ring.inFlight.empty(); ++i)
        libusb_handle_events_timeout(ctx, &step);
    for (auto& s : ring.slots) // none is left out unless the test failed
        libusb_cancel_transfer(s->transfer);
    // A cancelled transfer ends only through its callback, so events must be handled before the
    // slots are freed. Its status also sets failed, so a transfer that had to be cancelled fails
    // the test.
    for (int i = 0; i < 300 && !ring.inFlight.empty(); ++i)
        libusb_handle_events_timeout(ctx, &step);

    EXPECT_FALSE(ring.failed) << ring.firstFault;
    EXPECT_FALSE(ring.outOfOrder) << ring.firstFault;
    // More than 300 are possible, because the transfers still out when the loop ended may complete
    // further fields.
    ASSERT_GE(ring.fields.size(), kFields);
    for (size_t n = 0; n < ring.fields.size(); ++n) {
        const Field& field = ring.fields[n];
        // Numbers are compared with the first field's, so a lost or repeated field shows at its
        // place in the sequence.
        ASSERT_EQ(field.number, ring.fields[0].number + n);
        ASSERT_EQ(field.slot, 3);
        ASSERT_EQ(field.trailer, 0xFFF0);
        ASSERT_EQ(field.samples, expectedSamples(f, StreamContent::Counting, field.number));
    }
}

} // namespace
} // namespace simtest
