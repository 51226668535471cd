// What the families hand down to the USB 3.0 sensor layer: the temperature slot, the new-mode
// event and the input levels of the field handed out last, all found through the handle.
#include <gtest/gtest.h>

#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/ring_fixture.h"
#include "families/sensor_hooks.h"
#include "w5api/w5status.h"

namespace {

struct HookBed : RingFixture {
    DeviceHandle h{};
    HookBed() : RingFixture(FAMILY_ZG, 4) {
        h.link = &link;
        FillSensorFamilyHooks(h.familyHooks);
    }
};

TEST(SensorHooks, TemperatureComesFromTheFamilySlot) {
    HookBed b;
    float first = -1.0f, second = -1.0f;
    EXPECT_EQ(b.h.familyHooks.readTemperature(&b.h, &first, &second), ZA_ERR_NOT_SUPPORTED);
    b.runtime.family.GetTemperatureEx = [](DeviceHandle*, float* housing, float* chip) -> int32_t {
        *housing = 41.5f;
        *chip = 7.0f;
        return 0;
    };
    EXPECT_EQ(b.h.familyHooks.readTemperature(&b.h, &first, &second), 0);
    EXPECT_EQ(first, 41.5f);
    EXPECT_EQ(second, 7.0f);
    DeviceHandle unlinked{};
    FillSensorFamilyHooks(unlinked.familyHooks);
    EXPECT_EQ(unlinked.familyHooks.readTemperature(&unlinked, &first, &second), ZA_ERR_NOT_SUPPORTED);
}

TEST(SensorHooks, InputLevelsOfTheFieldHandedOutAndTheNewModeEvent) {
    HookBed b;
    EXPECT_EQ(b.h.familyHooks.newestInputLevels(&b.h), 0u); // no ring yet
    b.h.familyHooks.resetNewModeEvent(&b.h);                 // no event yet: nothing to reset
    ASSERT_EQ(OpenFieldRing(b.link), ZA_OK);
    FLD*& slot = b.runtime.field.slots[b.cam->fieldHead];
    ASSERT_TRUE(ProvideFieldBlock(slot, 64));
    StartField(*slot, b.cam.get(), IH{0, 0, 12, 0, kMarkerNormal, 1}, 0.0);
    slot->inputLevels = 5;
    ASSERT_EQ(CompleteField(b.link), ZA_OK);
    EXPECT_EQ(b.h.familyHooks.newestInputLevels(&b.h), 0u); // queued, not yet handed out
    FLD* field = nullptr;
    ASSERT_EQ(TakeField(b.link, field), ZA_OK);
    EXPECT_EQ(b.h.familyHooks.newestInputLevels(&b.h), 5u);

    SetEvent(b.runtime.field.newMode);
    b.h.familyHooks.resetNewModeEvent(&b.h);
    EXPECT_EQ(WaitForSingleObject(b.runtime.field.newMode, 0), WAIT_TIMEOUT);
}

} // namespace
