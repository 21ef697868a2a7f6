// The runners that take long work off the owner thread: where work and messages run, and that
// every message has run, in order, when Run returns.
#include "update/WorkRunner.h"
#include "update/SlotRun.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace nimbrel::test {
namespace {

struct Seen {
    std::thread::id thread;
    int value;
};

// The work posts 0..49 itself and 100..149 from a thread it starts, then returns.
std::vector<Seen> RunWith(WorkRunner& runner, std::thread::id& workThread) {
    std::vector<Seen> seen; // owner thread only
    runner.Run([&] {
        workThread = std::this_thread::get_id();
        std::thread helper([&] {
            for (int i = 100; i < 150; ++i) {
                runner.Post([&seen, i] { seen.push_back({std::this_thread::get_id(), i}); });
            }
        });
        for (int i = 0; i < 50; ++i) {
            runner.Post([&seen, i] { seen.push_back({std::this_thread::get_id(), i}); });
        }
        helper.join();
    });
    return seen;
}

void ExpectAllOnOwnerInOrderPerThread(const std::vector<Seen>& seen) {
    ASSERT_EQ(seen.size(), 100u);
    int lastOwn = -1;
    int lastHelper = 99;
    for (const Seen& s : seen) {
        EXPECT_EQ(s.thread, std::this_thread::get_id());
        int& last = s.value < 100 ? lastOwn : lastHelper;
        EXPECT_EQ(s.value, last + 1);
        last = s.value;
    }
}

TEST(WorkRunner, ThreadRunnerWorksAwayAndRunsEveryMessageOnTheOwner) {
    ThreadWorkRunner runner;
    for (int round = 0; round < 3; ++round) {
        std::thread::id workThread;
        const std::vector<Seen> seen = RunWith(runner, workThread);
        EXPECT_NE(workThread, std::this_thread::get_id());
        ExpectAllOnOwnerInOrderPerThread(seen);
    }
}

TEST(WorkRunner, InlineRunnerWorksOnTheOwnerAndStillRunsEveryMessageThere) {
    InlineWorkRunner runner;
    std::thread::id workThread;
    const std::vector<Seen> seen = RunWith(runner, workThread);
    EXPECT_EQ(workThread, std::this_thread::get_id());
    ExpectAllOnOwnerInOrderPerThread(seen);

    // Posted from the owner itself, a message runs at once.
    int ran = 0;
    runner.Run([&] {
        runner.Post([&] { ++ran; });
        EXPECT_EQ(ran, 1);
    });
}

TEST(SlotProgress, TextAndThrottle) {
    EXPECT_EQ(SlotProgressText({FlashPhase::Program, 45, 100}), "Programming 45%");
    EXPECT_EQ(SlotProgressText({FlashPhase::Erase, 0, 0}), "Erasing 0%");
    EXPECT_EQ(SlotProgressText({FlashPhase::Verify, 600, 512}), "Verifying 100%");
    EXPECT_EQ(SlotProgressText({FlashPhase::BackingUp, 65536, 131072}), "Backing up 50%");
    EXPECT_EQ(SlotProgressText({FlashPhase::BlankCheck, 0xFFFFFFFFu, 0xFFFFFFFFu}),
              "Blank check 100%");

    ProgressThrottle throttle;
    std::vector<std::string> passed;
    for (std::uint32_t done = 0; done <= 65536; done += 256) {
        const FlashProgress report{FlashPhase::Program, done, 65536};
        if (throttle.Take(report)) {
            passed.push_back(SlotProgressText(report));
        }
    }
    // One report per whole percent, each once.
    ASSERT_EQ(passed.size(), 101u);
    EXPECT_EQ(passed.front(), "Programming 0%");
    EXPECT_EQ(passed.back(), "Programming 100%");
    EXPECT_TRUE(throttle.Take({FlashPhase::Verify, 0, 65536}));
    EXPECT_FALSE(throttle.Take({FlashPhase::Verify, 1, 65536}));
}

} // namespace
} // namespace nimbrel::test
