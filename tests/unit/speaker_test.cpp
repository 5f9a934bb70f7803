// PC speaker against a fake timer channel 2 and system control port B.
#include "drivers/speaker.h"

#include <tuple>
#include <vector>

#include "cpu/timer.h"
#include "fakes/hw_test.h"

namespace {

constexpr uint16_t CHANNEL2 = 0x42, PIT_COMMAND = 0x43, PORT_B = 0x61;

class SpeakerTest : public HardwareTest {
protected:
    uint8_t port_b = 0;      // port B as a register: reads give back the last write
    int ticks_sounding = 0;  // ticks that went by with both speaker bits set

    void SetUp() override
    {
        HardwareTest::SetUp();
        fake::on_read(PORT_B, [this](uint16_t) { return port_b; });
        fake::on_write(PORT_B, [this](uint16_t, uint32_t value) { port_b = static_cast<uint8_t>(value); });
        timers_reset_all();
        fake::on_relax = [this] {  // each turn of a wait lets one 10 ms tick go by
            ticks_sounding += (port_b & 0x03) == 0x03 ? 1 : 0;
            timer_tick(0);
        };
    }
};

// A beep: 500 Hz for 20 ticks, then bits 0 and 1 of port B clear and the others kept; a speaker already
// connected gets no write to connect it. The counter takes 16 bits and mode 3 needs at least 2: other
// tones play the nearest the timer can make, never a wrapped divisor. A tone sounds until speaker_off,
// which returns port B as it was.
TEST_F(SpeakerTest, BeepsKeepTheOtherBitsOfPortBAndToneDivisorsAreClampedToWhatTheTimerCanCount)
{
    using Values = std::vector<uint32_t>;
    // clang-format off
    for (const auto& [before, writes] : {std::pair<uint8_t, Values>{0x4C, {0x4F, 0x4C}}, {0x01, {0x03, 0x00}},
                                         {0x02, {0x03, 0x00}}, {0xFD, {0xFF, 0xFC}}, {0xF3, {0xF0}}, {0xFF, {0xFC}}}) {
        // clang-format on
        fake::port_writes.clear();
        port_b = before;
        ticks_sounding = 0;
        speaker_beep();
        EXPECT_EQ((std::tuple{fake::writes_to(PORT_B), ticks_sounding, fake::writes_to(PIT_COMMAND),
                              fake::writes_to(CHANNEL2)}),
                  (std::tuple{writes, 20, Values{0xB6}, Values{0x52, 0x09}}))  // 1193181 / 500
            << int{before};
    }
    port_b = 0x4C, fake::port_writes.clear(), fake::relax_calls = 0;
    speaker_tone_on(0);
    EXPECT_TRUE(fake::port_writes.empty());
    // clang-format off
    for (const auto& [frequency, divisor] : {std::pair<uint32_t, uint32_t>{1, 0xFFFF}, {18, 0xFFFF}, {19, 62799},
                                             {1000, 1193}, {596590, 2}, {1193181, 2}, {0xFFFFFFFF, 2}}) {
        // clang-format on
        fake::port_writes.clear();
        speaker_tone_on(frequency);
        // It returns at once.
        EXPECT_EQ((std::tuple{fake::writes_to(CHANNEL2), fake::relax_calls, speaker_is_sounding()}),
                  (std::tuple{Values{divisor & 0xFF, divisor >> 8}, 0, true}))
            << frequency << " Hz";
    }
    speaker_off();
    EXPECT_EQ((std::tuple{port_b, speaker_is_sounding()}), (std::tuple{uint8_t{0x4C}, false}));
}

}  // namespace
