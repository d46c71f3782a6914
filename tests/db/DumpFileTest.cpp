// The rotating debug dump files in the scratch directory.
#include "TestDatabase.h"

#include "db/DumpFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class DumpFileTest : public ::testing::Test {
  protected:
    // PrepareEnvironment runs first so that slotPath resolves under the scratch root. Slots 0 to
    // 39 are then removed, so every test starts from an empty ring.
    void SetUp() override {
        dbtest::PrepareEnvironment();
        dump.setInstanceName("Slots");
        for (int n = 0; n < 40; ++n)
            unlink(dump.slotPath(n).c_str());
    }

    // Creates each slot from `from` to `to` inclusive, holding "old\n", to mark it taken.
    void Present(int from, int to) {
        for (int n = from; n <= to; ++n)
            dbtest::WriteFile(dump.slotPath(n), "old\n");
    }

    bool Exists(int n) const { return access(dump.slotPath(n).c_str(), F_OK) == 0; }

    CDumpFile dump;
};

TEST_F(DumpFileTest, TakesTheFirstFreeSlotAndFreesTheNext) {
    // Slots 0–5 and 7 are taken, so 6 is the first free one. Writing there removes 7, keeping a
    // free slot right after the newest dump.
    Present(0, 5);
    Present(7, 7);
    dump.write("506 (-2): ");
    dump.write("select 1");
    dump.write("\n");
    EXPECT_EQ(dump.path(), dump.slotPath(6));
    EXPECT_EQ(dbtest::ReadFile(dump.slotPath(6)), "506 (-2): select 1\n");
    EXPECT_FALSE(Exists(7));
    EXPECT_EQ(dbtest::ReadFile(dump.slotPath(5)), "old\n");
    EXPECT_NE(dump.slotPath(6).find("/c/temp/db_Slots_6.txt"), std::string::npos);
}

TEST_F(DumpFileTest, StartsTheRingAgainWhenAllSlotsAreTaken) {
    // With every slot taken the write wraps to slot 0 and frees slot 1; slot 39 is left alone.
    Present(0, 39);
    dump.write("new\n");
    EXPECT_EQ(dump.path(), dump.slotPath(0));
    EXPECT_EQ(dbtest::ReadFile(dump.slotPath(0)), "new\n");
    EXPECT_FALSE(Exists(1));
    EXPECT_TRUE(Exists(39));
}

TEST_F(DumpFileTest, LastSlotFreesTheFirst) {
    // Slot 39 is the only free one; filling it frees slot 0, the next slot round the ring.
    Present(0, 38);
    dump.write("x");
    EXPECT_EQ(dump.path(), dump.slotPath(39));
    EXPECT_FALSE(Exists(0));
}

} // namespace
