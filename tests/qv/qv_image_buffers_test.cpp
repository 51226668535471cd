// The library-owned image buffers of the copy policy, and the refusals of qvGetImage that
// come before any camera is asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qv/qv_image_buffers.h"
#include "qv/qv_runtime.h"
#include "w5api/qv.h"

namespace {

bool ZeroFilled(const QvImageBuffer& record) {
    for (uint32_t i = 0; i < record.size; ++i)
        if (record.data[i] != 0) return false;
    return true;
}

TEST(QvImageBuffers, AppendFindReplaceAndRelease) {
    QvRuntime runtime{};
    std::vector<QvImageBuffer*> records;
    for (uint32_t size : {64u, 1000u, 3u}) {
        QvImageBuffer* record = AddNewBuffer(runtime, size);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->size, size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(record->data) % 16, 0u);
        EXPECT_TRUE(ZeroFilled(*record));
        records.push_back(record);
    }
    // Appended at the end, linked both ways.
    EXPECT_EQ(runtime.buffers, records[0]);
    EXPECT_EQ(records[0]->previous, nullptr);
    EXPECT_EQ(records[0]->next, records[1]);
    EXPECT_EQ(records[1]->previous, records[0]);
    EXPECT_EQ(records[1]->next, records[2]);
    EXPECT_EQ(records[2]->previous, records[1]);
    EXPECT_EQ(records[2]->next, nullptr);

    // Only the exact block and size name a record.
    EXPECT_EQ(FindBuffer(runtime, records[1]->data, 1000), records[1]);
    EXPECT_EQ(FindBuffer(runtime, records[1]->data, 999), nullptr);
    EXPECT_EQ(FindBuffer(runtime, records[1]->data + 1, 1000), nullptr);
    EXPECT_EQ(FindBuffer(runtime, nullptr, 0), nullptr);

    // A larger block replaces the old one in place: the list keeps its shape.
    records[1]->data[0] = 7;
    ASSERT_TRUE(ReallocBuffer(*records[1], 5000));
    EXPECT_EQ(records[1]->size, 5000u);
    EXPECT_TRUE(ZeroFilled(*records[1]));
    EXPECT_EQ(records[0]->next, records[1]);
    EXPECT_EQ(records[2]->previous, records[1]);
    EXPECT_EQ(FindBuffer(runtime, records[1]->data, 5000), records[1]);

    ReleaseBuffers(runtime); // the sanitizer build sees any block left behind
    EXPECT_EQ(runtime.buffers, nullptr);
}

TEST(QvGetImageRefusals, RecordCheckedFirstThenHandle) {
    QV_IMG img{};
    img.size = QV_IMG_SIZE_MIN - 1;
    EXPECT_EQ(qvGetImage(W5_NO_DEVICE, 0, &img), QV_INVALID_ARG) << "short record before the handle";
    EXPECT_EQ(qvGetImage(W5_NO_DEVICE, 0, nullptr), QV_INVALID_ARG);
    img.size = QV_IMG_SIZE_MIN;
    EXPECT_EQ(qvGetImage(W5_NO_DEVICE, 0, &img), QV_INVALID_HANDLE);
    EXPECT_EQ(img.bp, nullptr) << "nothing filled";
    EXPECT_EQ(qvStartAcquisition(W5_NO_DEVICE), QV_INVALID_HANDLE);
    EXPECT_EQ(qvStopAcquisition(W5_NO_DEVICE), QV_INVALID_HANDLE);
}

} // namespace
