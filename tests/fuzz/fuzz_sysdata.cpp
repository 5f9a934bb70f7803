// The system data table with fuzzed names and operations, directly and
// through the system-call dispatcher (names in low memory, as a caller's
// string is reached), against a model of sysdata.h's contract: 40 entries,
// names kept to their first five characters, an empty name always present,
// -25 for a name already there, -19 when full, -26 for a name not there.
// Input: records of an operation byte (modulo 5: add, set, remove, find,
// get; bit 3: through syscall_dispatch), a name length byte (modulo 16),
// the name's bytes (to its first NUL), and a 32-bit value.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_hw.h"
#include "lib/status.h"
#include "proc/syscall.h"
#include "proc/sysdata.h"
#include "support/harness.h"

namespace {

struct Entry {
    std::string name;  // free entries hold the empty name
    uint32_t value;
    bool in_use;
};

int32_t call(uint32_t number, const std::string& name, uint32_t value)
{
    constexpr uint32_t NAME_AREA = 0x300000;  // one-to-one mapped low memory
    std::memcpy(fake::phys(NAME_AREA), name.c_str(), name.size() + 1);
    SyscallFrame frame{};
    frame.eax = number;
    frame.ebx = NAME_AREA;
    frame.ecx = value;
    syscall_dispatch(&frame);
    return static_cast<int32_t>(frame.edx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (fuzz::start(true)) {
        fuzz::check(sysdata_init(), "no heap for the table");
    }
    std::vector<Entry> model(SYSDATA_ENTRIES, Entry{"", 0, false});  // empty at the start of every input
    for (size_t at = 0; at + 2 <= size;) {
        const uint8_t op = data[at];
        const size_t length = data[at + 1] % 16;
        if ((at += 2) + length + 4 > size) {
            break;
        }
        std::string name(reinterpret_cast<const char*>(data + at), length);
        name = name.substr(0, name.find('\0'));
        uint32_t value;
        std::memcpy(&value, data + at + length, 4);
        at += length + 4;
        const bool via_call = (op & 8) != 0;
        int found = -1;  // the lowest entry in use with exactly this name
        for (size_t i = model.size(); i-- > 0;) {
            found = model[i].in_use && model[i].name == name ? static_cast<int>(i) : found;
        }
        const int32_t expected = found < 0 ? STATUS_NAME_NOT_FOUND : STATUS_OK;
        switch (op % 5) {
            case 0: {
                int32_t added = STATUS_NO_FREE_SLOT;
                if (std::any_of(model.begin(), model.end(), [&](const Entry& e) { return e.name == name; })) {
                    added = STATUS_NAME_PRESENT;
                } else if (auto slot =
                               std::find_if(model.rbegin(), model.rend(), [](const Entry& e) { return !e.in_use; });
                           slot != model.rend()) {
                    *slot = {name.substr(0, SYSDATA_NAME_MAX), value, true};
                    added = STATUS_OK;
                }
                const int32_t got = via_call ? call(SYS_DATA_ADD, name, value) : sysdata_add(name.c_str(), value);
                fuzz::check(got == added, "sysdata_add disagrees with the model");
                break;
            }
            case 1:
                fuzz::check((via_call ? call(SYS_DATA_SET, name, value) : sysdata_set(name.c_str(), value)) == expected,
                            "sysdata_set disagrees");
                if (found >= 0) {
                    model[found].value = value;
                }
                break;
            case 2:
                fuzz::check((via_call ? call(SYS_DATA_REMOVE, name, 0) : sysdata_remove(name.c_str())) == expected,
                            "sysdata_remove disagrees");
                if (found >= 0) {
                    model[found] = {"", 0, false};
                }
                break;
            case 3:
                fuzz::check((via_call ? call(SYS_DATA_FIND, name, 0) : sysdata_find(name.c_str())) == expected,
                            "sysdata_find disagrees");
                break;
            default:
                fuzz::check((via_call ? static_cast<uint32_t>(call(SYS_DATA_GET, name, 0))
                                      : sysdata_get(name.c_str())) == (found >= 0 ? model[found].value
                                                                       : via_call ? static_cast<uint32_t>(expected)
                                                                                  : 0),
                            "sysdata_get disagrees");
        }
    }
    for (const Entry& e : model) {  // emptied again through the kernel's own remove
        fuzz::check(!e.in_use || sysdata_remove(e.name.c_str()) == STATUS_OK,
                    "an entry the model holds could not be removed");
    }
    return 0;
}
