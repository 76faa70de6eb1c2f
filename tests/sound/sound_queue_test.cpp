// The command queue and the acknowledgement lists between the game thread and the audio side.
#include "sound_fixture.h"

#include <thread>

using namespace soundtest;

namespace {

// Every test starts from `sound_queue_reset(0)`, which leaves the queue empty and disabled, as the
// disabled-queue test shows. So `soundqueueenable` has to follow it. The reset in TearDown hands
// the next test an empty queue.
class Queue : public ::testing::Test {
protected:
    void SetUp() override
    {
        preinit_once();
        // The seed is the last acknowledgement number handed out, so after a seed of 0 the first
        // `sound_ack_alloc` returns 1. The wrap test starts from a seed of 65534 and gets 65535
        // first.
        sound_queue_reset(0);
        soundqueueenable();
    }
    void TearDown() override { sound_queue_reset(0); }
};

// `record` gets no context from `sound_queue_drain`, so it can only reach these vectors at
// namespace scope.
std::vector<sound_cmd> applied;
std::vector<uint32> len_seen; // queue length seen while each command is applied

void record(const sound_cmd& c)
{
    applied.push_back(c);
    len_seen.push_back(sound_queue_len()); // the lock must not be held here
}

// Both vectors are cleared first so they hold the commands of this one drain only.
void drain_recorded()
{
    applied.clear();
    len_seen.clear();
    sound_queue_drain(record);
}

} // namespace

TEST_F(Queue, CommandsAreAppliedInOrderInBatchesOutsideTheLock)
{
    for (int i = 0; i < 200; ++i)
        sound_queue_push(SND_EMERALD, i, i * 0.5, 0);
    EXPECT_EQ(sound_queue_len(), 200u);
    drain_recorded();
    ASSERT_EQ(applied.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(applied[i].type, SND_EMERALD);
        EXPECT_EQ(applied[i].argi, i);
        EXPECT_DOUBLE_EQ(applied[i].argd, i * 0.5);
    }
    // Batches of 64 leave the queue before any of them is applied.
    EXPECT_EQ(len_seen[0], 200u - 64u);
    // The last command of the first batch still sees 136 queued, because the whole batch was taken
    // out before any command in it was applied.
    EXPECT_EQ(len_seen[63], 200u - 64u);
    // The second batch of 64 is taken out before its first command runs, leaving 200 - 128 = 72.
    EXPECT_EQ(len_seen[64], 200u - 128u);
    // 200 = 3 * 64 + 8, so index 192 is the first of the final 8, and by then the queue is empty.
    EXPECT_EQ(len_seen[192], 0u);
    EXPECT_EQ(sound_queue_len(), 0u);
}

TEST_F(Queue, RingWrapsAroundWithoutLosingOrder)
{
    // `next` carries the `argi` values across rounds, so a command replayed or skipped at the
    // ring's end shows up as a wrong value.
    int next = 0;
    for (int round = 0; round < 5; ++round) {
        // Each round starts where the last drain left the read position. Over the five rounds,
        // 15000 commands move the read and write positions through the end of the ring.
        for (int i = 0; i < 3000; ++i)
            sound_queue_push(SND_FIRE, next + i, 0.0, 0);
        drain_recorded();
        ASSERT_EQ(applied.size(), 3000u);
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ(applied[i].argi, next + i);
        next += 3000;
    }
}

TEST_F(Queue, DisabledQueueStoresNothingButReleasesWaiters)
{
    // SetUp enabled the queue, so it is reset again here to test the disabled state.
    sound_queue_reset(0);
    sound_queue_push(SND_STOP, 0, 0.0, 0);
    EXPECT_EQ(sound_queue_len(), 0u);
    uint16 id = sound_ack_alloc();
    // The command is thrown away, but its acknowledgement is posted at once, so a game-thread
    // waiter on `id` is not left hanging.
    sound_queue_push(SND_MUSIC, 2, 1.0, id);
    EXPECT_EQ(sound_queue_len(), 0u);
    EXPECT_TRUE(soundackready(id));
    EXPECT_FALSE(soundackready(id)) << "an acknowledgement is collected only once";
}

TEST_F(Queue, FullQueueDropsWithLogLineAndPostsTheNumber)
{
    // This fills the queue to exactly `SOUND_CMDQ_LEN`, so the next push is one too many.
    for (uint32 i = 0; i < SOUND_CMDQ_LEN; ++i)
        sound_queue_push(SND_EM, 0, 0.0, 0);
    EXPECT_EQ(sound_queue_len(), SOUND_CMDQ_LEN);
    uint16 id = sound_ack_alloc();
    {
        // The capture is scoped so the log goes back to its old file before the checks that
        // follow.
        LogCapture log;
        sound_queue_push(SND_LEVDONE, 0, 0.0, id);
        EXPECT_EQ(log.text(), "sound: command queue full, dropped command 2\n");
    }
    EXPECT_EQ(sound_queue_len(), SOUND_CMDQ_LEN);
    // The dropped command's acknowledgement is still posted, just as on a disabled queue.
    EXPECT_TRUE(soundackready(id));
}

TEST_F(Queue, NumbersSkipZeroWhenTheyWrap)
{
    // Starting at 65534, the counter gives 65535, then wraps past 0 (which means "no
    // acknowledgement") to 1.
    sound_queue_reset(65534);
    EXPECT_EQ(sound_ack_alloc(), 65535);
    EXPECT_EQ(sound_ack_alloc(), 1);
    EXPECT_EQ(sound_ack_alloc(), 2);
}

TEST_F(Queue, CollectCancelAndPostInEitherOrder)
{
    // Id 0 asks for no acknowledgement, so it is always ready.
    EXPECT_TRUE(soundackready(0));

    uint16 a = sound_ack_alloc();
    EXPECT_FALSE(soundackready(a));
    sound_ack_push(a);
    EXPECT_TRUE(soundackready(a));
    EXPECT_FALSE(soundackready(a));

    // Posted, then given up: gone for good.
    uint16 b = sound_ack_alloc();
    sound_ack_push(b);
    // Cancelling after the posting removes the posted entry, and nothing is kept in the cancelled
    // list.
    soundackcancel(b);
    EXPECT_FALSE(soundackready(b));
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);

    // Given up, then posted: the posting is dropped and both lists are empty.
    uint16 c = sound_ack_alloc();
    // Cancelling before the posting leaves an entry in the cancelled list. The later
    // `sound_ack_push` uses that entry up instead of posting.
    soundackcancel(c);
    EXPECT_EQ(sound_ack_canceled_len(), 1u);
    sound_ack_push(c);
    EXPECT_FALSE(soundackready(c));
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);

    // Cancelling 0 is nothing.
    soundackcancel(0);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
}

TEST_F(Queue, OtherNumbersStayWhenOneIsCollected)
{
    uint16 ids[5];
    for (auto& id : ids) {
        id = sound_ack_alloc();
        sound_ack_push(id);
    }
    // Collecting the middle one first, then the rest in a scrambled order, checks that removing
    // one entry leaves the others findable.
    EXPECT_TRUE(soundackready(ids[2]));
    for (int i : {4, 0, 3, 1})
        EXPECT_TRUE(soundackready(ids[i]));
    EXPECT_EQ(sound_ack_posted_len(), 0u);
}

// Numbers that nobody collects must not bring the audio thread down: the oldest goes.
TEST_F(Queue, FullPostedListDropsTheOldestInsteadOfAborting)
{
    std::vector<uint16> ids;
    // Posting six more than the list holds, with nothing collected, drops the six oldest, `ids[0]`
    // to `ids[5]`. Each drop writes a log line, and the test looks for one of them.
    for (uint32 i = 0; i < SOUND_ACK_QUEUE_LEN + 6; ++i)
        ids.push_back(sound_ack_alloc());
    LogCapture log;
    for (uint16 id : ids)
        sound_ack_push(id);
    EXPECT_EQ(sound_ack_posted_len(), SOUND_ACK_QUEUE_LEN);
    EXPECT_NE(log.text().find("sound: acknowledgement list full, dropped 1\n"), std::string::npos);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(soundackready(ids[i]));
    for (std::size_t i = 6; i < ids.size(); ++i)
        EXPECT_TRUE(soundackready(ids[i]));
}

TEST_F(Queue, FullCancelledListForgetsTheOldestInsteadOfAborting)
{
    std::vector<uint16> ids;
    for (uint32 i = 0; i < SOUND_ACK_QUEUE_LEN + 1; ++i)
        ids.push_back(sound_ack_alloc());
    LogCapture log;
    for (uint16 id : ids)
        soundackcancel(id);
    EXPECT_EQ(sound_ack_canceled_len(), SOUND_ACK_QUEUE_LEN);
    EXPECT_NE(log.text().find("sound: cancelled list full, forgot 1\n"), std::string::npos);
    // The newest cancellations still hold.
    sound_ack_push(ids.back());
    EXPECT_FALSE(soundackready(ids.back()));
}

// The game thread pushes and collects while the audio thread drains and posts, as in play.
TEST_F(Queue, ProducerAndConsumerThreads)
{
    constexpr int N = 20000;
    std::atomic<bool> done{false};
    std::vector<int32> seen;
    seen.reserve(N);
    // These are static so the capture-free `apply` lambda can reach them.
    static std::vector<int32>* out;
    static std::atomic<int> posted;
    out = &seen;
    posted.store(0);

    std::thread audio([&] {
        auto apply = [](const sound_cmd& c) {
            out->push_back(c.argi);
            if (c.done_ack_id != 0) {
                sound_ack_push(c.done_ack_id);
                ++posted;
            }
        };
        // This loops until the game side has finished. The drain after the loop applies whatever
        // was pushed just before `done` was set.
        while (!done.load()) {
            sound_queue_drain(apply);
            std::this_thread::yield();
        }
        sound_queue_drain(apply);
    });

    std::vector<uint16> waiting;
    int allocated = 0;
    int collected = 0;
    int cancelled = 0;
    for (int i = 0; i < N; ++i) {
        // Waiting while the queue is nearly full keeps every push from being dropped; one drop
        // would spoil the order check on `seen`.
        while (sound_queue_len() > SOUND_CMDQ_LEN - 16)
            std::this_thread::yield();
        uint16 id = 0;
        // At most 32 numbers in flight, as a game has at most a few.
        if (i % 7 == 0 && allocated - posted.load() < 32) {
            id = sound_ack_alloc();
            waiting.push_back(id);
            ++allocated;
        }
        sound_queue_push(SND_EMERALD, i, 0.0, id);
        // Collect what has come; give some up on the way.
        for (std::size_t k = 0; k < waiting.size();) {
            if (soundackready(waiting[k])) {
                ++collected;
                waiting.erase(waiting.begin() + static_cast<long>(k));
            } else if (i % 97 == 0) {
                soundackcancel(waiting[k]);
                ++cancelled;
                waiting.erase(waiting.begin() + static_cast<long>(k));
            } else
                ++k;
        }
    }
    // Cancelled numbers have already left `waiting`, so this waits only for postings the audio
    // thread has yet to make.
    while (!waiting.empty()) {
        if (soundackready(waiting.back())) {
            ++collected;
            waiting.pop_back();
        } else
            std::this_thread::yield();
    }
    done.store(true);
    audio.join();

    ASSERT_EQ(seen.size(), static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i)
        ASSERT_EQ(seen[i], i);
    EXPECT_GT(allocated, 0);
    // Every allocated number ended either collected or cancelled.
    EXPECT_EQ(collected + cancelled, allocated);
    // Each number is posted once, so a cancellation made before its posting is used up by that
    // posting, and both lists end empty.
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
}
