"""What no command shows, through the test build's hooks on one machine:
vectors without a handler and stray end-of-interrupt commands return and
change nothing while the timer still ticks; the system process and the shell
alternate in their slices; a reaped process leaves nothing behind."""

import screens


def test_ignored_vectors_return_and_processes_share_the_processor(boot, test_image):
    machine = boot(test_image, test="int=15;int=50;int=34;int=40;sleep=10;sched")
    for vector in (15, 50, 34, 40):
        machine.wait_for_test_line(f"int {vector} returned")
    # A sleep ends only on timer ticks: the timer still interrupts after the
    # stray end-of-interrupt commands.
    machine.wait_for_test_line("sleep 10 done")
    # The monitor (slot 2, one tick a turn) sees KVALSYS's 2 ticks and the
    # shell's 7 go by between its turns; the shell's slice count is 6.
    turns = machine.wait_for_test_lines(8, r"turn gap=(\d+) previous=(\d+)")
    assert [(int(t.group(1)), int(t.group(2))) for t in turns] == [(1 + 2 + 7, 6)] * 8
    reaped = machine.wait_for_test_line(r"reaped created=(\d+) frames=(\d+),(\d+) heap=(\d+),(\d+)")
    created, frames_before, frames_after, heap_before, heap_after = map(int, reaped.groups())
    assert created == 0 and (frames_after, heap_after) == (frames_before, heap_before)
    screen = machine.screen()
    problems = screens.welcome_differences(screen, range(18))
    assert not problems, "\n".join(problems[:40]) + f"\n{screen}"
