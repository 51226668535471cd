// A worker and a caller thread passing fields through the ring as fast as they can.
#include <gtest/gtest.h>

#include "families/field_ring.h"
#include "families/ring_fixture.h"
#include "support/wait.h"
#include "w5api/w5status.h"
#include "families/family_runtime.h"

namespace {

constexpr int32_t kFields = 100000;
constexpr uint32_t kSamples = 64;

uint16_t Sample(int32_t fieldNumber, uint32_t i) {
    return static_cast<uint16_t>(fieldNumber * 7 + i);
}

struct Handover {
    const char* name;
    int32_t family;
};

// A bound far above the handover's time even in the sanitizer builds.
constexpr int kHandoverMs = 60000;

// The field follows the last one taken and holds what the worker wrote for its number, while
// the worker goes on filling the ring round (the za rule refills the slot behind the tail, the
// ze and zg rules the oldest).
void ExpectWholeField(const FLD& field, int32_t& last) {
    ASSERT_GT(field.fieldNumber, last);
    last = field.fieldNumber;
    ASSERT_EQ(field.xmode.modeIndex, uint32_t(last));
    ASSERT_EQ(field.timeStamp, double(last));
    ASSERT_EQ(field.fillCount, kSamples * 2);
    for (uint32_t i = 0; i < kSamples; ++i)
        ASSERT_EQ(field.data[i], Sample(last, i)) << "field " << last << " sample " << i;
}

class FieldHandover : public testing::TestWithParam<Handover> {};

TEST_P(FieldHandover, EveryTakenFieldIsWhole) {
    RingFixture f(GetParam().family, 4);
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    w5test::Thread worker([&] {
        for (int32_t n = 0; n < kFields; ++n) {
            FLD*& slot = f.link.runtime->field.slots[f.cam->fieldHead];
            ASSERT_TRUE(ProvideFieldBlock(slot, kSamples * 2));
            StartField(*slot, f.cam.get(), IH{0, 0, 12, 0, kMarkerNormal, n}, double(n));
            slot->xmode.modeIndex = static_cast<uint32_t>(n);
            for (uint32_t i = 0; i < kSamples; ++i)
                slot->data[i] = Sample(n, i);
            slot->fillCount = kSamples * 2;
            static_cast<void>(CompleteField(f.link)); // a busy mutex drops the field, as in the worker
        }
    });

    int32_t last = -1, taken = 0;
    // Until the worker has ended and the ring is drained, or a field is wrong.
    const bool drained = w5test::WaitUntil(
        [&] {
            const bool ended = worker.Done();
            WaitForSingleObject(f.link.runtime->field.fieldReady, 10);
            FLD* field = nullptr;
            while (!HasFatalFailure() && TakeField(f.link, field) == ZA_OK) {
                ++taken;
                ExpectWholeField(*field, last);
            }
            return ended || HasFatalFailure();
        },
        kHandoverMs);
    ASSERT_TRUE(drained) << "the worker did not end";
    ASSERT_FALSE(HasFatalFailure());
    worker.Join();
    EXPECT_GT(taken, 0);
    if (GetParam().family == FAMILY_ZE || GetParam().family == FAMILY_ZG) {
        EXPECT_EQ(last, kFields - 1); // these rules never lose the newest
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, FieldHandover,
                         testing::Values(Handover{"zf", FAMILY_ZF}, Handover{"za", FAMILY_ZA},
                                         Handover{"ze", FAMILY_ZE}, Handover{"zg", FAMILY_ZG}),
                         [](const testing::TestParamInfo<Handover>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
