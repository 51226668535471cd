// The camera model's section of the remote-device description.
#include <gtest/gtest.h>

#include <string>

#include "gentl/device_module.h"

namespace gentltest {
namespace {

// Cuts named sections out of a small literal description, which lists A-1 ahead of A so that a
// prefix match would return the wrong section.
TEST(GenTLModelSection, FromItsMarkerToTheNextOrTheEndMarker) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!--Camera model A-1-->\n<A/>\n"
        "<!--Camera model A-->\n<B/>\n"
        "<!--Camera model C-->\n<C/>\n"
        "<!--End of file-->\n";
    EXPECT_EQ(gentl::ModelSection(text, "A-1"), "\n<A/>\n") << "a middle section ends at the next marker";
    EXPECT_EQ(gentl::ModelSection(text, "A"), "\n<B/>\n") << "a name is matched whole, not as a prefix";
    EXPECT_EQ(gentl::ModelSection(text, "C"), "\n<C/>\n") << "the last section ends at the end marker";
    // Absent and empty names both give an empty text, whereas a section that is found keeps the
    // line breaks around its content.
    EXPECT_TRUE(gentl::ModelSection(text, "D").empty());
    EXPECT_TRUE(gentl::ModelSection(text, "").empty());
    EXPECT_EQ(gentl::ModelSection("<!--Camera model E-->\n<E/>", "E"), "\n<E/>") << "no end marker: to the end";
}

} // namespace
} // namespace gentltest
