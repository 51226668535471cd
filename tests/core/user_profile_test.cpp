// A user's profile on top of the model profile: the calibration keys land in their words, the
// default gain is applied at once and again after the hardware initialisation, other "-" rows go
// to the family's row parser, and a refused row stops the reading but not the initialisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/camera_context.h"
#include "virtual_camera_test.h"
#include "w5api/w5status.h"

namespace {

// What the family slots saw, in order: "row:<text>", "init", "defgain:<code>".
std::vector<std::string> seen;
int32_t refuseRowsWith = -1; // a row holding this digit is refused with 23

int32_t RecordRow(_CAMERA*, char* row) {
    seen.push_back(std::string("row:") + row);
    return refuseRowsWith >= 0 && std::string(row).find(char('0' + refuseRowsWith)) != std::string::npos
               ? ZA_ERR_PROFILE_KEY
               : ZA_OK;
}
int32_t RecordInit(DeviceHandle*, _CAMERA*, char* text) {
    seen.push_back(text ? "init:text" : "init");
    return ZA_OK;
}
int32_t RecordDefGain(DeviceHandle*, _CAMERA* cam) {
    seen.push_back("defgain:" + std::to_string(cam->ccdProfile.DefGain));
    return ZA_OK;
}

class UserProfile : public VirtualCameraTest {
  protected:
    void SetUp() override {
        // The virtual camera has no hardware to initialise (12); its family table is built.
        ASSERT_NE(OpenVirtualCamera(), -1);
        seen.clear();
        refuseRowsWith = -1;
        family().ParseLine = RecordRow;
        family().InitHardware = RecordInit;
        family().SetDefGain = RecordDefGain;
    }
};

TEST_F(UserProfile, KeysSetTheirWordsAndOtherRowsGoToTheFamily) {
    char text[] = "# comment\n"
                  "-DefGain = 12\n"
                  "-TCa\t=\t1.5\n"
                  "-TCb=-2.25\n"
                  "-THa = 0.5\n-THb = 7\n"
                  "-VSUB = 11.5\n"
                  "-GainOffset = 6\n"
                  "-Gain = 3\n"
                  "Fields = 2\n"
                  "-TCa\n";
    ASSERT_EQ(zaParseProfile(handle, text), ZA_OK);
    const CcdProfileWords& w = cam()->ccdProfile;
    EXPECT_EQ(w.DefGain, 12);
    EXPECT_EQ(w.TCa, 1.5f); // a row without '=' changes nothing
    EXPECT_EQ(w.TCb, -2.25f);
    EXPECT_EQ(w.THa, 0.5f);
    EXPECT_EQ(w.THb, 7.0f);
    EXPECT_EQ(w.Vsub, 11.5f);
    EXPECT_EQ(cam()->zf.gainOffset, 6u);
    // DefGain applied at once; "Gain" is no key of its own; rows without '-' are not read; the
    // hardware takes the words, then the default gain once more.
    EXPECT_EQ(seen, (std::vector<std::string>{"defgain:12", "row:-Gain = 3", "init", "defgain:12"}));
}

TEST_F(UserProfile, ARefusedRowStopsTheReadingButTheHardwareIsInitialised) {
    refuseRowsWith = 7;
    char text[] = "-Hdummy = 7\n-DefGain = 4\n-Vtotal = 1\n";
    EXPECT_EQ(zaParseProfile(handle, text), ZA_ERR_PROFILE_KEY);
    EXPECT_NE(cam()->ccdProfile.DefGain, 4);
    EXPECT_EQ(seen, (std::vector<std::string>{"row:-Hdummy = 7", "init", "defgain:0"}));
}

TEST_F(UserProfile, WithoutTextOrSlotsOnlyWhatTheFamilyHasIsCalled) {
    EXPECT_EQ(zaParseProfile(handle, nullptr), ZA_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"init", "defgain:0"}));
    seen.clear();
    family().SetDefGain = nullptr;
    family().InitHardware = nullptr;
    char text[] = "-DefGain = 9\n";
    EXPECT_EQ(zaParseProfile(handle, text), ZA_OK);
    EXPECT_EQ(cam()->ccdProfile.DefGain, 9);
    EXPECT_TRUE(seen.empty());
}

TEST(UserProfileHandle, NoContextGives20) {
    char text[] = "-DefGain = 1\n";
    EXPECT_EQ(zaParseProfile(W5_NO_DEVICE, text), ZA_ERR_NO_CONTEXT);
}

} // namespace
