"""The interrupt table and controllers as the processor sees them after
start-up: what no screen shows until an interrupt goes wrong."""

import re
import struct

KERNEL = range(0xC0000000, 0xC0100000)
EXCEPTION_VECTORS = [v for v in range(0, 20) if v not in (8, 15)] + [30]
SYSCALL_VECTOR = 60
IGNORED_VECTORS = [15] + list(range(20, 30)) + [31] + [v for v in range(48, 256) if v != SYSCALL_VECTOR]
MASTER_DEFAULT_VECTORS = [34, 35, 36, 37, 39]
SLAVE_DEFAULT_VECTORS = list(range(40, 48))
DRIVER_VECTORS = [32, 33, 38]  # timer, keyboard, floppy


def test_interrupt_gates_handlers_and_controllers(welcomed):
    machine = welcomed[0]
    base, limit = machine.registers()["IDT"]
    assert limit == 0x7FF and base in KERNEL, f"IDT {base:#x}/{limit:#x}"
    raw = machine.memsave(base, limit + 1)
    gates = [struct.unpack_from("<HHBBH", raw, v * 8) for v in range(256)]
    offset = [high << 16 | low for low, _, _, _, high in gates]
    # The double fault goes to its own task; every other gate is an interrupt
    # gate (interrupts off on entry) into the kernel.
    assert gates[8] == (0, 0x20, 0, 0x85, 0), gates[8]
    bad = [v for v, (_, selector, zero, kind, _) in enumerate(gates)
           if v != 8 and (selector, zero, kind) != (0x08, 0, 0x8E) or v != 8 and offset[v] not in KERNEL]
    assert not bad, f"gates that are not 0x08/0x8E into the kernel: {bad}"
    # cli; cld; push imm8: each exception stub hands exception_dispatch its own vector.
    wrong = [v for v in EXCEPTION_VECTORS if machine.memsave(offset[v], 4) != bytes([0xFA, 0xFC, 0x6A, v])]
    assert not wrong, wrong
    ignore, master, slave = offset[15], offset[34], offset[40]
    assert len({ignore, master, slave}) == 3, "the three default handlers are not distinct"
    assert {offset[v] for v in IGNORED_VECTORS} == {ignore}
    assert {offset[v] for v in MASTER_DEFAULT_VECTORS} == {master}
    assert {offset[v] for v in SLAVE_DEFAULT_VECTORS} == {slave}
    own = [offset[v] for v in EXCEPTION_VECTORS + DRIVER_VECTORS + [SYSCALL_VECTOR]]
    assert len(set(own)) == len(own) and not set(own) & {ignore, master, slave}, "vectors share handlers"
    text = machine.hmp("info pic")
    pics = {name: (int(imr, 16), int(base, 16)) for name, imr, base in
            re.findall(r"(pic[01]): .*?imr=([0-9a-f]+) .*?irq_base=([0-9a-f]+)", text)}
    assert pics == {"pic0": (0xFF & ~0b1000011, 0x20), "pic1": (0xFF, 0x28)}, text
