// The system data table with fuzzed names and operations, directly and through the system-call dispatcher, against a
// model of sysdata.h's contract (input layout: README.md).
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
    SyscallFrame frame{.ebx = NAME_AREA, .ecx = value, .eax = number};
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
    for (fuzz::Input in{data, size}; in.left() >= 2;) {
        const uint32_t op = in.number(1), length = in.number(1) % 16;
        if (in.left() < length + 4) {
            break;
        }
        const std::string name = in.text(length);
        const uint32_t value = in.number(4), kind = op % 5;  // kind: add, set, remove, find, get
        int found = -1;                                      // the lowest entry in use with exactly this name
        for (size_t i = model.size(); i-- > 0;) {
            found = model[i].in_use && model[i].name == name ? static_cast<int>(i) : found;
        }
        int32_t expected = found < 0 ? STATUS_NAME_NOT_FOUND : STATUS_OK;
        if (kind == 0 && std::any_of(model.begin(), model.end(), [&](const Entry& e) { return e.name == name; })) {
            expected = STATUS_NAME_PRESENT;
        } else if (kind == 0) {
            const auto slot = std::find_if(model.rbegin(), model.rend(), [](const Entry& e) { return !e.in_use; });
            expected = slot == model.rend() ? STATUS_NO_FREE_SLOT : STATUS_OK;
            if (slot != model.rend()) {
                *slot = {name.substr(0, SYSDATA_NAME_MAX), value, true};
            }
        } else if (kind == 4) {
            expected = found >= 0 ? static_cast<int32_t>(model[found].value) : (op & 8) != 0 ? expected : 0;
        }
        const char* c = name.c_str();
        const uint32_t numbers[] = {SYS_DATA_ADD, SYS_DATA_SET, SYS_DATA_REMOVE, SYS_DATA_FIND, SYS_DATA_GET};
        const int32_t got = (op & 8) != 0 ? call(numbers[kind], name, kind <= 1 ? value : 0)
                            : kind == 0   ? sysdata_add(c, value)
                            : kind == 1   ? sysdata_set(c, value)
                            : kind == 2   ? sysdata_remove(c)
                            : kind == 3   ? sysdata_find(c)
                                          : static_cast<int32_t>(sysdata_get(c));
        const char* what[] = {"sysdata_add", "sysdata_set", "sysdata_remove", "sysdata_find", "sysdata_get"};
        fuzz::check(got == expected, what[kind]);  // disagrees with the model
        if (found >= 0 && kind == 1) {
            model[found].value = value;
        } else if (found >= 0 && kind == 2) {
            model[found] = {"", 0, false};
        }
    }
    for (const Entry& e : model) {  // emptied again through the kernel's own remove
        fuzz::check(!e.in_use || sysdata_remove(e.name.c_str()) == STATUS_OK,
                    "an entry the model holds could not be removed");
    }
    return 0;
}
