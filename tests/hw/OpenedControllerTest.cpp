#include "hw/OpenedController.h"
#include "hw/BenchSetup.h"
#include "hw/SpiAccess.h"
#include "support/AccessCountingIo.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace nimbrel::test {
namespace {

// Latencies that make the three-second grant waits cost few polls.
constexpr const char* kSlowBus =
    R"("latency":{"configReadUs":200,"configWriteUs":200,"mmioReadUs":200,"mmioWriteUs":200})";

struct Machine {
    explicit Machine(std::string_view extra = {}, std::string_view topLevel = {})
        : bench(LoadBench(BenchJson(ControllerJson("01:00.0", extra), topLevel))) {
        if (bench) {
            io.emplace(*bench);
            hw.emplace(HwAccess{*io, *bench, true});
        }
    }
    void ExpectNothingHeld(const ControllerRecord& rec) const {
        EXPECT_EQ(bench->OpenMappings(), 0u);
        EXPECT_EQ(bench->OutstandingGrantRequests(), 0u);
        EXPECT_EQ(bench->SelectedChips(), 0u);
        EXPECT_EQ(rec.window, 0u);
        EXPECT_FALSE(rec.pmCache.enabled);
        EXPECT_FALSE(rec.pmCache.found);
    }
    std::unique_ptr<sim::Bench> bench;
    std::optional<AccessCountingIo> io;
    std::optional<HwAccess> hw;
};

struct OpenCase {
    const char* name;
    std::string extra;
    OpenStage stage;
    std::uint64_t maps;
};

class OpenedControllerExits : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenedControllerExits, FinishesOnceAfterAnOpenAndNeverAfterAFailedOne) {
    const OpenCase& tc = GetParam();
    Machine m(tc.extra, kSlowBus);
    ASSERT_TRUE(m.bench);
    ControllerRecord rec = RecordAt(1, 0, 0);
    const bool opened = tc.stage != OpenStage::NotOpened;
    {
        const OpenedController access(*m.hw, rec);
        EXPECT_EQ(access.Stage(), tc.stage);
        EXPECT_EQ(access.Granted(), tc.stage == OpenStage::Granted);
        EXPECT_EQ(&access.Record(), &rec);
        // Held for the whole scope: nothing given back before it ends.
        EXPECT_EQ(m.bench->OpenMappings(), opened ? 1u : 0u);
        EXPECT_EQ(m.bench->OutstandingGrantRequests(), access.Granted() ? 1u : 0u);
        EXPECT_EQ(m.io->unmaps, 0u);
        EXPECT_EQ(rec.window != 0, opened);
        if (!opened) {
            EXPECT_EQ(m.io->registerAccesses, 0u);
        }
    }
    EXPECT_EQ(m.io->maps, tc.maps);
    EXPECT_EQ(m.io->unmaps, opened ? 1u : 0u);
    m.ExpectNothingHeld(rec);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenedControllerExits,
    ::testing::Values(OpenCase{"BarZero", R"("bar0":"0x0")", OpenStage::NotOpened, 0},
                      OpenCase{"MapFails", R"("mapFails":true)", OpenStage::NotOpened, 1},
                      OpenCase{"NeverGranted", R"("grant":"never")", OpenStage::NotGranted, 1},
                      OpenCase{"GrantedOnFourthRequestOnly", R"("grant":{"fromRequest":4})",
                               OpenStage::NotGranted, 1},
                      OpenCase{"GrantedOnThirdRequest", R"("grant":{"fromRequest":3})",
                               OpenStage::Granted, 1},
                      OpenCase{"GrantedAtOnce", "", OpenStage::Granted, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenedController, AFunctionThatIsNotTheOneTheScanFoundIsNeverFinished) {
    Machine m;
    ASSERT_TRUE(m.bench);
    ControllerRecord rec = RecordAt(1, 0, 0);
    rec.foundDeviceId = 0xC511;
    {
        const OpenedController access(*m.hw, rec);
        EXPECT_EQ(access.Stage(), OpenStage::NotOpened);
    }
    EXPECT_EQ(m.io->maps, 0u);
    EXPECT_EQ(m.io->unmaps, 0u);
    EXPECT_EQ(m.io->registerAccesses, 0u);
    m.ExpectNothingHeld(rec);
}

TEST(OpenedController, AnExceptionThroughItGivesBackChipSelectGrantAndWindowOnce) {
    Machine m;
    ASSERT_TRUE(m.bench);
    ControllerRecord rec = RecordAt(1, 0, 0);
    EXPECT_THROW(
        {
            const OpenedController access(*m.hw, rec);
            ASSERT_TRUE(access.Granted());
            SelectFlash(*m.hw, rec);
            ASSERT_EQ(m.bench->SelectedChips(), 1u);
            throw std::runtime_error("work broke off");
        },
        std::runtime_error);
    EXPECT_EQ(m.io->unmaps, 1u);
    m.ExpectNothingHeld(rec);
}

TEST(OpenedController, AFinishedScopeLeftNormallyLeavesTheChipSelectAsTheWorkLeftIt) {
    // Only work that broke off has its chip select given back: a normal exit adds no access.
    Machine plain;
    Machine other;
    ASSERT_TRUE(plain.bench && other.bench);
    ControllerRecord a = RecordAt(1, 0, 0);
    ControllerRecord b = RecordAt(1, 0, 0);
    { const OpenedController access(*plain.hw, a); }
    try {
        const OpenedController access(*other.hw, b);
        throw std::runtime_error("work broke off");
    } catch (const std::runtime_error&) {
    }
    // The broken-off exit costs one read-modify-write of the control register more.
    EXPECT_EQ(other.io->registerAccesses, plain.io->registerAccesses + 2);
    plain.ExpectNothingHeld(a);
    other.ExpectNothingHeld(b);
}

// The open's own register accesses: the config read-modify-write, then the grant request's
// read-modify-write and its first poll.
class OpenBrokenOff : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(OpenBrokenOff, AnOpenThatThrowsAfterTheMappingLeavesNothingMapped) {
    Machine m;
    ASSERT_TRUE(m.bench);
    ControllerRecord rec = RecordAt(1, 0, 0);
    m.io->ThrowAtRegisterAccess(GetParam());
    EXPECT_THROW({ const OpenedController access(*m.hw, rec); }, BrokenOff);
    EXPECT_EQ(m.io->maps, 1u);
    EXPECT_EQ(m.io->unmaps, 1u);
    m.ExpectNothingHeld(rec);
}

INSTANTIATE_TEST_SUITE_P(EachAccess, OpenBrokenOff, ::testing::Values(1, 2, 3, 4, 5));

TEST(OpenedController, EveryOpenStartsItsOwnAccessCycle) {
    Machine m;
    ASSERT_TRUE(m.bench);
    ControllerRecord rec = RecordAt(1, 0, 0);
    for (int round = 1; round <= 3; ++round) {
        {
            const OpenedController access(*m.hw, rec);
            ASSERT_TRUE(access.Granted()) << round;
            EXPECT_TRUE(rec.pmCache.enabled) << round;
        }
        EXPECT_EQ(m.io->maps, static_cast<std::uint64_t>(round));
        EXPECT_EQ(m.io->unmaps, static_cast<std::uint64_t>(round));
        m.ExpectNothingHeld(rec);
    }
}

} // namespace
} // namespace nimbrel::test
