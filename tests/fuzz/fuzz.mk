# libFuzzer targets over the kernel sources (tests/fuzz/README.md): make fuzz (FUZZ_SECONDS=1200 each), make
# fuzz-replay (the committed corpus once, in make test); FUZZ_TARGETS='fuzz_bmp fuzz_fat12' selects some.

FUZZ_CXX := clang++
# -m32 where this machine runs 32-bit programs; under qemu-i386 ASan's allocator fails after a few thousand runs and
# libFuzzer finds no files in a folder, so there the targets are -m64 (the host build goes through uintptr_t).
FUZZ_BITS ?= $(shell /lib/ld-linux.so.2 --version >/dev/null 2>&1 && echo 32 || echo 64)
FUZZ_DIR := $(BUILD)/fuzz$(FUZZ_BITS)
FUZZ_SECONDS ?= 1200
FUZZ_SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined
FUZZ_COVERAGE := -fsanitize=fuzzer-no-link
FUZZ_CXXFLAGS = -std=c++20 -m$(FUZZ_BITS) -O1 -g $(WARNINGS) -I. -Itests -Itests/fuzz -DKVAL_HOST \
    -fno-omit-frame-pointer $(FUZZ_SANITIZE) $(FUZZ_COVERAGE)
FUZZ_KERNEL_OBJS := $(patsubst %.cpp,$(FUZZ_DIR)/obj/%.o,$(filter-out drivers/floppy.cpp \
    mm/heap.cpp,$(HOST_KERNEL_CXX)))
FUZZ_SUPPORT_OBJS := $(patsubst %.cpp,$(FUZZ_DIR)/obj/%.o,tests/fuzz/support/harness.cpp $(addprefix \
    tests/fakes/,fake_hw.cpp isr_stubs.cpp fake_vga.cpp kernel_memory.cpp processes.cpp))
FUZZ_TARGETS ?= $(basename $(notdir $(sort $(wildcard tests/fuzz/fuzz_*.cpp))))
# Leaks are the harness's to find: LeakSanitizer and libFuzzer's leak check are off.
FUZZ_ENV := ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:symbolize=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Longer inputs only made the runs slower (a 1 KiB format scrolls the console many times over).
FUZZ_MAX_LEN := fuzz_fat12:20000 fuzz_bmp:20000 fuzz_exe:9000 fuzz_acpi:8192 fuzz_printf:1024
fuzz_run = $(FUZZ_ENV) $(if $(filter 32,$(FUZZ_BITS)),tests/tools/run32.sh) $(FUZZ_DIR)/$(1) -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -detect_leaks=0 $(patsubst $(1):%,-max_len=%,$(filter $(1):%,$(FUZZ_MAX_LEN)))

.PHONY: fuzz fuzz-build fuzz-replay
# No coverage for the support code, nor for lib/string.cpp, whose mem_copy
# and mem_set the fuzz build weakens for the harness's (why there).
$(FUZZ_SUPPORT_OBJS) $(FUZZ_DIR)/obj/lib/string.o: FUZZ_COVERAGE :=
$(FUZZ_DIR)/obj/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(FUZZ_CXX) $(FUZZ_CXXFLAGS) -MMD -MP -c $< -o $@
	$(if $(filter lib/string.cpp,$<),objcopy --weaken-symbol=_Z8mem_copyPvPKvj --weaken-symbol=_Z7mem_setPvhj $@)

$(FUZZ_DIR)/libkval.a: $(FUZZ_KERNEL_OBJS)
	@rm -f $@
	ar rcs $@ $^

$(FUZZ_DIR)/fuzz_%: $(FUZZ_DIR)/obj/tests/fuzz/fuzz_%.o $(FUZZ_SUPPORT_OBJS) $(FUZZ_DIR)/libkval.a
	$(FUZZ_CXX) -m$(FUZZ_BITS) $(FUZZ_SANITIZE) -fsanitize=fuzzer $^ -o $@

fuzz-build: deps
	@$(MAKE) --no-print-directory -j$(shell nproc) $(addprefix $(FUZZ_DIR)/,$(FUZZ_TARGETS))

fuzz-replay: fuzz-build
	@$(foreach t,$(FUZZ_TARGETS),echo "fuzz-replay $(t)" && { $(call fuzz_run,$(t)) -runs=0 \
	    $(wildcard tests/fuzz/corpus/$(t)/*) 2>$(FUZZ_DIR)/$(t).replay.log || { cat $(FUZZ_DIR)/$(t).replay.log; false; }; } &&) true

fuzz: fuzz-build
	@set -o pipefail; $(foreach t,$(FUZZ_TARGETS),mkdir -p $(FUZZ_DIR)/corpus/$(t) $(FUZZ_DIR)/artifacts/$(t) && \
	    echo "fuzz $(t) for $(FUZZ_SECONDS) s (log: $(FUZZ_DIR)/$(t).log)" && \
	    $(call fuzz_run,$(t)) -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_DIR)/artifacts/$(t)/ \
	        $(FUZZ_DIR)/corpus/$(t) tests/fuzz/corpus/$(t) 2>&1 | tee $(FUZZ_DIR)/$(t).log | \
	        grep --line-buffered -E 'pulse|DONE|INITED|ERROR|FINDING|stat::' &&) true

.SECONDARY: $(FUZZ_SUPPORT_OBJS) $(patsubst %,$(FUZZ_DIR)/obj/tests/fuzz/%.o,$(FUZZ_TARGETS))
