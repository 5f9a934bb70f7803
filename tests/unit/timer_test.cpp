// The interval timer, the tick's three steps, the software timers and the
// sleep built on them.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "cpu/idt.h"
#include "cpu/timer.h"
#include "fakes/hw_test.h"
#include "fakes/processes.h"
#include "proc/process.h"

namespace {

class TimerTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        pit_init();
        fake::relax_limit = 1000;
    }
    void TearDown() override { scheduler_set_enabled(0); }

    static std::string table()
    {
        return {reinterpret_cast<const char*>(soft_timer_table()), SOFT_TIMER_COUNT * sizeof(SoftTimer)};
    }
    static void ticks(int n)
    {
        while (n-- > 0) {
            timer_tick(0);
        }
    }
    // Every busy-wait turn is one tick of 10 ms; returns the turns `sleep` took.
    template <typename Sleep>
    static int turns_of(Sleep sleep)
    {
        fake::on_relax = [] { timer_tick(0); };
        fake::relax_calls = 0;
        sleep();
        return fake::relax_calls;
    }
};

// A limit stops a timer at that count; ten slots, the sleep timer in one; a
// destroyed slot is the next handed out; ids not allocated are refused.
TEST_F(TimerTest, SoftwareTimersCountToTheirLimitInTenSlotsAndRefuseFreeIds)
{
    const int32_t limited = timer_create(1, 5), endless = timer_create(1, 0), stopped = timer_create(0, 3);
    ticks(5);
    EXPECT_EQ(timer_get_running(limited), 1);
    ticks(995);
    EXPECT_EQ((std::tuple{timer_get_count(limited), timer_get_running(limited), timer_get_count(endless),
                          timer_get_count(stopped)}),
              (std::tuple{5u, 0, 1000u, 0u}));
    timers_reset_all();
    sleep_timer_init();
    EXPECT_EQ(timer_get_running(0), 0) << "the sleep clock stands until a sleep";
    for (int32_t expected = 1; expected <= 9; ++expected) {
        EXPECT_EQ(timer_create(0, 0), expected);
    }
    const std::string before = table();
    EXPECT_EQ(timer_create(1, 7), -1);
    EXPECT_EQ(table(), before);
    EXPECT_TRUE(timer_destroy(4));
    for (int32_t bad : {4, -1, 10, 1000}) {
        EXPECT_EQ((std::tuple{timer_get_count(bad), timer_destroy(bad), timer_set_running(bad, 1), timer_reset(bad),
                              timer_set_limit(bad, 4), timer_is_free(bad)}),
                  (std::tuple{0u, false, false, false, false, 1}))
            << bad;
    }
    ticks(1);
    EXPECT_EQ(soft_timer_table()[4].count, 0u) << "a refused set_running must not start a free slot";
    EXPECT_EQ(timer_create(0, 0), 4);
}

// pit_init programs channel 0 at 100 Hz, opens line 0 and frees every timer.
TEST_F(TimerTest, TickAcknowledgesLineZeroAndAsksForASwitchOnceTheSliceIsUsedUp)
{
    idt_init();
    const int32_t early = timer_create(1, 0);
    fake::port_writes.clear();
    fake::set_default_read(0x21, 0xFF);
    pit_init();
    EXPECT_EQ(fake::port_writes, (Writes{out8(0x43, 0x36), out8(0x40, 0x9B), out8(0x40, 0x2E), out8(0x21, 0xFE)}));
    EXPECT_EQ(timer_is_free(early), 1);
    fake::port_writes.clear();
    EXPECT_EQ(timer_tick(0), 0u);
    EXPECT_EQ(fake::port_writes, (Writes{out8(0x20, 0x20)}));
    ticks(9);
    EXPECT_EQ((std::tuple{timer_ticks_since_switch(), last_slice_ticks_get()}), (std::tuple{10u, 0u}))
        << "counts while switching is off";
    fake::processes::boot();
    ASSERT_EQ(process_add(fake::processes::record("THREE", PROCESS_APPLICATION, 3)), 0);
    ASSERT_EQ(process_add(fake::processes::record("NONE", PROCESS_APPLICATION, 0)), 0);
    fake::processes::run(1);
    scheduler_set_enabled(1);
    pit_init();  // the count starts again from 0
    const int32_t id = timer_create(1, 0);
    std::vector<uint32_t> answers(9);
    std::generate(answers.begin(), answers.end(), [] { return timer_tick(0); });
    // s + 1 ticks per turn: three ticks count, the fourth switches.
    EXPECT_EQ(answers, (std::vector<uint32_t>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ((std::tuple{last_slice_ticks_get(), timer_ticks_since_switch(), timer_get_count(id)}),
              (std::tuple{3u, 1u, 9u}))
        << "software timers advance on switching ticks too";
    fake::processes::run(2);  // time slice 0: one tick per turn
    EXPECT_EQ((std::tuple{timer_tick(0) + timer_tick(0), last_slice_ticks_get()}), (std::tuple{2u, 0u}));
}

// A sleep lasts exactly its ticks, from any state of the timers and whatever short sleeps other processes
// take meanwhile, and halts from tick to tick only when called with interrupts on (a halt with them off
// would never end).
TEST_F(TimerTest, SleepWaitsExactlyTheGivenTicksAndHaltsOnlyWithInterruptsOn)
{
    EXPECT_EQ(turns_of([] { timer_sleep(25); }), 25) << "before sleep_timer_init";
    EXPECT_EQ(turns_of([] { timer_sleep(0); }), 0);
    EXPECT_EQ(turns_of([] { sleep_seconds(2); }), 200);
    // 42949673 s is 4294967300 ticks and 715828 min 4294968000: they must not
    // wrap round to 4 and 704 ticks (the fake stops a loop at 1000 turns).
    EXPECT_THROW(turns_of([] { sleep_seconds(42949673); }), std::runtime_error);
    EXPECT_THROW(turns_of([] { sleep_minutes(715828); }), std::runtime_error);
    for (const bool on : {true, false}) {
        fake::interrupts_on = on;
        fake::halts = 0;
        EXPECT_EQ((std::tuple{turns_of([] { timer_sleep(30); }), fake::halts, fake::interrupts_on}),
                  (std::tuple{30, on ? 30 : 0, on}));
    }
    // The sleep timer's old id, once a reset hands its slot to someone else.
    timers_reset_all();
    const int32_t mine = timer_create(0, 0);
    EXPECT_EQ(turns_of([] { timer_sleep(5); }), 5);
    EXPECT_EQ(timer_get_running(mine) + timer_get_count(mine), 0u);
    // Every slot taken: no clock to wait on, so it returns at once.
    timers_reset_all();
    while (timer_create(0, 0) >= 0) {
    }
    const std::string before = table();
    EXPECT_EQ(turns_of([] { timer_sleep(25); }), 0);
    EXPECT_EQ(table(), before);
    // Between any two turns of a 30-tick sleep, another process sleeps one tick, over and over.
    timers_reset_all();
    bool other_running = false;
    fake::on_relax = [&] {
        timer_tick(0);
        if (!other_running) {
            other_running = true, timer_sleep(1), other_running = false;
        }
    };
    fake::relax_calls = 0;
    timer_sleep(30);
    EXPECT_EQ(fake::relax_calls, 30);
}

}  // namespace
