#include "flash/FlashProgress.h"
#include "flash/FlashSetup.h"
#include "update/DeviceProcedures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel {
namespace {

using test::ControllerJson;
using test::Image;
using test::Rig;

enum class Op { Erase, Update };

// One phase from its start to its end, with its total in bytes. A retry gives a new entry even if
// the phase and total are the same.
struct PhaseRun {
    FlashPhase phase;
    std::uint32_t total;
    bool operator==(const PhaseRun&) const = default;
};

std::ostream& operator<<(std::ostream& os, const PhaseRun& r) {
    return os << FlashPhaseText(r.phase) << "/" << r.total;
}

// Rows for Op::Erase leave choices and imageSize empty, since only an update reads them.
struct ProgressCase {
    const char* name;
    std::string flash;
    Op op;
    UpdateChoices choices;
    std::uint32_t imageSize;
    bool noBuffers; // every scratch buffer refused: byte-by-byte reads
    StatusCode result;
    std::vector<PhaseRun> phases;
};

struct Outcome {
    // No case expects this value, so a run that ends early because the rig did not come up fails
    // the code comparison.
    StatusCode code = StatusCode::NoOperation;
    std::vector<FlashProgress> reports;
    sim::BusCounters counters;
    std::vector<std::uint8_t> flash;
};

Outcome RunProcedure(const ProgressCase& tc, bool listen) {
    Outcome out;
    Rig rig(ControllerJson("01:00.0", "", tc.flash));
    EXPECT_EQ(rig.table.count, 1);
    if (!rig.bench || rig.table.count != 1) {
        return out;
    }
    FlashProgressSink sink;
    if (listen) {
        sink = [&out](const FlashProgress& p) { out.reports.push_back(p); };
    }
    FlashBufferAllocator allocate;
    if (tc.noBuffers) {
        allocate = [](std::uint32_t) { return std::unique_ptr<std::uint8_t[]>(); };
    }
    if (tc.op == Op::Erase) {
        out.code = EraseDeviceFlash(*rig.hw, rig.table, 0, {}, allocate, sink).code;
    } else {
        auto image = Image(tc.imageSize);
        out.code = UpdateDeviceFlash(*rig.hw, rig.table, image.data(), tc.imageSize, 0, tc.choices,
                                     allocate, sink)
                       .code;
    }
    rig.ExpectNothingHeld();
    out.counters = rig.bench->Counters();
    out.flash = rig.bench->FlashMemory(0);
    return out;
}

// The largest number of bytes one step of the flash work adds: a sector erase.
constexpr std::uint32_t kLargestWorkStep = 4096;

// Splits reports into phase runs, checking each run: it starts at done 0, keeps its phase and
// total, goes up by a whole percent or more between reports (never more than one work step
// past the next whole percent), and ends at its total.
std::vector<PhaseRun> PhaseRuns(const std::vector<FlashProgress>& reports) {
    // The list is built from the starts alone: a report with done at 0 opens a run, and later ones
    // are checked against it and against the report before them.
    std::vector<PhaseRun> runs;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const FlashProgress& r = reports[i];
        if (r.done == 0) {
            if (i > 0) {
                // A new phase may begin only once the previous one has reached its total.
                EXPECT_EQ(reports[i - 1].done, reports[i - 1].total) << "report " << i - 1;
            }
            runs.push_back({r.phase, r.total});
            continue;
        }
        EXPECT_FALSE(runs.empty()) << "report " << i << " before any phase start";
        // Leaving here avoids back() on an empty list. Past this point an earlier report exists,
        // so i - 1 is a valid index.
        if (runs.empty()) {
            return runs;
        }
        const FlashProgress& prev = reports[i - 1];
        EXPECT_EQ(r.phase, runs.back().phase) << "report " << i;
        EXPECT_EQ(r.total, runs.back().total) << "report " << i;
        EXPECT_GT(r.done, prev.done) << "report " << i;
        EXPECT_LE(r.done, r.total) << "report " << i;
        EXPECT_GT(WholePercent(r.done, r.total), WholePercent(prev.done, prev.total))
            << "report " << i;
        // Sent at the first step that reached a new whole percent, not later.
        const std::uint64_t nextPercentStart =
            (std::uint64_t{WholePercent(prev.done, prev.total)} + 1) * r.total / 100;
        // With a total of 131072 and 0 percent sent, the next percent starts at 1310, so the next
        // report may be at 5406 at most. The final report is exempt, because a chip erase goes
        // from 0 to its total in one step.
        if (r.done != r.total) {
            EXPECT_LE(r.done, nextPercentStart + kLargestWorkStep) << "report " << i;
        }
    }
    // The last phase has no following start to check its end, so that is done here.
    if (!reports.empty()) {
        EXPECT_EQ(reports.back().done, reports.back().total);
    }
    return runs;
}

class FlashProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(FlashProgressTest, PhasesInOrderEachEndingAtItsTotal) {
    const ProgressCase& tc = GetParam();
    const Outcome out = RunProcedure(tc, true);
    EXPECT_EQ(out.code, tc.result);
    EXPECT_EQ(PhaseRuns(out.reports), tc.phases);
    // Cases that describe the part by its ID bytes use an unlisted part, which is erased by
    // sectors; those that give a part name use one chip erase.
    const bool chipErase = tc.flash.find(R"("id")") == std::string::npos;
    // Upper bound on the number of reports, added up by phase. A known-part erase gets 2 + 101 =
    // 103, while the 512 KB sector erase has 128 sectors, capped at 100, plus its start.
    std::size_t mostReports = 0;
    for (const PhaseRun& run : tc.phases) {
        if (run.phase == FlashPhase::Erase && chipErase) {
            mostReports += 2; // one command: its start and its end
        } else if (run.phase == FlashPhase::Erase) {
            // The start and one per sector, fewer when a sector is above a percent.
            mostReports += 1 + std::min<std::size_t>(100, run.total / kLargestWorkStep);
        } else {
            // The start and one per whole percent.
            mostReports += 101;
        }
    }
    EXPECT_LE(out.reports.size(), mostReports);
    // A verify reads a few bytes at a time: every whole percent is reported once.
    std::vector<std::uint32_t> verifyPercents;
    for (const FlashProgress& r : out.reports) {
        // At 400 bytes one percent is four bytes. Smaller totals, such as the 256 of
        // RegisterTableOnly, can skip percents and are left out.
        if (r.phase == FlashPhase::Verify && r.total >= 400) {
            if (r.done == 0) {
                // A retry starts the verify again, so what remains at the end is the last verify.
                verifyPercents.clear();
            }
            verifyPercents.push_back(WholePercent(r.done, r.total));
        }
    }
    if (!verifyPercents.empty()) {
        ASSERT_EQ(verifyPercents.size(), 101u);
        for (std::uint32_t k = 0; k <= 100; ++k) {
            EXPECT_EQ(verifyPercents[k], k);
        }
    }
}

TEST_P(FlashProgressTest, ListeningChangesNoBusAccess) {
    const ProgressCase& tc = GetParam();
    const Outcome quiet = RunProcedure(tc, false);
    const Outcome heard = RunProcedure(tc, true);
    EXPECT_TRUE(quiet.reports.empty());
    // Shows that the second run really had a listener; otherwise the comparisons below would prove
    // nothing.
    EXPECT_FALSE(heard.reports.empty());
    EXPECT_EQ(heard.code, quiet.code);
    EXPECT_EQ(heard.counters, quiet.counters);
    EXPECT_TRUE(heard.flash == quiet.flash);
}

constexpr std::uint32_t k128K = 128 * 1024;
constexpr std::uint32_t k512K = 512 * 1024;
constexpr const char* kW25X10 = R"({"part":"W25X10CL","content":{"fill":"0x00"}})";

const std::vector<PhaseRun> kEraseThenCheck128K = {{FlashPhase::Erase, k128K},
                                                   {FlashPhase::BlankCheck, k128K}};

// Phases of one write attempt on the 128 KB part: the chip erase covers the whole part, the other
// three only the bytes written.
std::vector<PhaseRun> ImageWrite(std::uint32_t count) {
    return {{FlashPhase::Erase, k128K},
            {FlashPhase::BlankCheck, count},
            {FlashPhase::Program, count},
            {FlashPhase::Verify, count}};
}

// Flattens the phase lists of several steps or attempts into one sequence.
std::vector<PhaseRun> Join(std::vector<std::vector<PhaseRun>> parts) {
    std::vector<PhaseRun> all;
    for (auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The second choice adds 0x100 bytes to the table reading phase and the third up to 0x1000, which
// an image of 0x1800 bytes clips to 0x800. With only the first choice set, 0x100 bytes of the
// 0x3000 image are written and no table is read beforehand, yet the chip erase still covers the
// whole part.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashProgressTest,
    ::testing::Values(
        ProgressCase{"EraseKnownPart",
                     kW25X10,
                     Op::Erase,
                     {},
                     0,
                     false,
                     StatusCode::ErasePass,
                     kEraseThenCheck128K},
        ProgressCase{"EraseUnlistedPartBySectors",
                     R"({"id":"C2 20 15","content":{"fill":"0x00"}})",
                     Op::Erase,
                     {},
                     0,
                     false,
                     StatusCode::ErasePass,
                     {{FlashPhase::Erase, k512K}, {FlashPhase::BlankCheck, k512K}}},
        ProgressCase{
            "EraseNeverBlankRepeatsPhases",
            R"({"part":"W25X10CL","faults":{"stuckBits":[{"address":"0x300","mask":"0x01"}]}})",
            Op::Erase,
            {},
            0,
            false,
            StatusCode::EraseFail,
            Join({kEraseThenCheck128K, kEraseThenCheck128K, kEraseThenCheck128K})},
        ProgressCase{"UpdateKeepingBothTables", kW25X10, Op::Update,
                     UpdateChoices{false, true, true}, 0x3000, false, StatusCode::UpdatePass,
                     Join({{{FlashPhase::ReadingTables, 0x100 + 0x1000}}, ImageWrite(0x3000)})},
        ProgressCase{"UpdateRetriedAfterFailedProgram",
                     R"({"part":"W25X10CL","faults":{"failFirstPrograms":1}})", Op::Update,
                     UpdateChoices{}, 0x2345, false, StatusCode::UpdatePass,
                     Join({ImageWrite(0x2345), ImageWrite(0x2345)})},
        ProgressCase{"UpdateByteByByte", kW25X10, Op::Update, UpdateChoices{false, true, false},
                     0x2100, true, StatusCode::UpdatePass,
                     Join({{{FlashPhase::ReadingTables, 0x100}}, ImageWrite(0x2100)})},
        ProgressCase{"UpdateKeptTableClippedToImage", kW25X10, Op::Update,
                     UpdateChoices{false, true, true}, 0x1800, false, StatusCode::UpdatePass,
                     Join({{{FlashPhase::ReadingTables, 0x100 + 0x800}}, ImageWrite(0x1800)})},
        ProgressCase{"RegisterTableOnly", kW25X10, Op::Update, UpdateChoices{true, false, false},
                     0x3000, false, StatusCode::UpdatePass, ImageWrite(0x100)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel
