# KVAL: kernel, boot loader, floppy image, host unit tests and system tests.
#
#   make            the floppy image build/kval.img, applications included
#   make apps       the applications of apps/, built with the SDK in sdk/
#   make run        boot it in QEMU
#   make test       build everything and run every test
#   make debug      QEMU halted with its GDB stub, and a gdb script
#   make screenshots  the handbook's pictures in docs/img, taken in QEMU
#   make test-bochs the main system tests again in Bochs (never part of make test)
#   make docs-check the documents against the code (part of make test)
#   make web        build/web/: a page that boots the floppy in the browser (v86)
#   make web-serve  serve build/web/ on localhost
#   make test-web   the page's test in headless Chromium (never part of make test)
#   make lint       clang-tidy and cppcheck over the kernel sources
#   make bench      benchmarks (never part of make test)
#   make fuzz       libFuzzer over the kernel sources, FUZZ_SECONDS (1200) per target (tests/fuzz)
#   make mutate     mutants of the kernel sources against the host unit tests
#                   (MUTANTS=300 SEED=2026 FILES='mm shell/input.cpp'; ONLY= runs the drawn mutants
#                   of some files alone; SYSTEM=1 re-checks
#                   the survivors with the QEMU system tests; never part of make test)
#   make stats      source lines, and the share of them that is test code
#   make soak       the damaged-disk tests, then 200 application load/kill
#                   cycles, 200 faulting starts,
#                   every processor exception once and 50 stack overflows,
#                   with mem's Used Size before and after (ROUNDS=n and
#                   OVERFLOWS=m to change)

SHELL := /bin/bash
BUILD := build

KERNEL_DIRS := boot display lib cpu mm drivers fs proc shell
KERNEL_CXX := $(sort $(wildcard $(addsuffix /*.cpp,$(KERNEL_DIRS))))
KERNEL_ASM := $(sort $(wildcard $(addsuffix /*.asm,$(KERNEL_DIRS))))

# The hardware primitives: replaced by the fakes of tests/fakes on the host.
HARDWARE_CXX := lib/port.cpp lib/cpu.cpp lib/physmem.cpp lib/compiler_support.cpp
# Code that only exists in the test build of the image.
TEST_KERNEL_CXX := $(sort $(wildcard tests/kernel/*.cpp))

CXX := g++
NASM := nasm
WARNINGS := -Wall -Wextra -Werror
# The oldest processors that answer CPUID, which KVAL needs, are the later
# 486s: kernel and applications keep to the 486's instructions (no CMOV,
# FCOMI or SSE, which came with the Pentium Pro and later), tuned for today's.
TARGET_ARCH := -march=i486 -mtune=generic
KERNEL_CXXFLAGS := -std=c++20 -m32 $(TARGET_ARCH) -O2 -g $(WARNINGS) -I. \
    -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-pie \
    -fno-stack-protector -fno-threadsafe-statics -fno-asynchronous-unwind-tables \
    -mgeneral-regs-only -fno-omit-frame-pointer
# The kernel is one flat image the loader maps writable: one RWX segment is intended.
KERNEL_LDFLAGS := -m32 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments -T boot/kernel.ld

KERNEL_OBJS := $(patsubst %.cpp,$(BUILD)/kernel/%.o,$(KERNEL_CXX)) \
               $(patsubst %.asm,$(BUILD)/kernel/%.asm.o,$(KERNEL_ASM))
TEST_KERNEL_OBJS := $(patsubst %.cpp,$(BUILD)/kernel/%.o,$(TEST_KERNEL_CXX))

IMAGE := $(BUILD)/kval.img
TEST_IMAGE := $(BUILD)/test/kval.img
LOADER := $(BUILD)/loader/boot.bin $(BUILD)/loader/stage2.bin
DISK_FILES := $(shell find disk -type f 2>/dev/null)
# Pictures drawn at build time (the splash and the samples in pics/), copied
# onto the floppy beside the contents of disk/.
PICTURES_DIR := $(BUILD)/pictures
PICTURES := $(BUILD)/pictures.stamp
# Applications built from apps/ with the SDK, copied into a:\apps\.
APPS_DISK := $(BUILD)/apps/disk
APP_SOURCES := $(sort $(wildcard apps/*.cpp apps/*.asm))
APPS := $(patsubst apps/%,$(APPS_DISK)/apps/%.kvx,$(basename $(APP_SOURCES)))
# The system tests' programs (tests/apps), which go onto the tests' own
# floppies, not this one: one per processor exception, and the
# floating-point and stack cases, all from tests/apps/faults/raise.asm.
# (vec15, vec34, vec40 and vec50 have no handler of their own: they return.)
FAULT_CASES := $(addprefix vec,00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19 30 34 40 50) null stkedge
# keep.asm: registers and the floating-point unit kept across task switches.
FAULT_APPS := $(patsubst %,$(BUILD)/apps/faults/%.kvx,$(FAULT_CASES) keep)
DISK_DIRS := disk $(PICTURES_DIR) $(APPS_DISK)

.PHONY: all image apps deps deps-run run debug test unit system test-bochs lint format bench soak clean
.DELETE_ON_ERROR:

all: image
image: deps-run $(IMAGE)
apps: deps-run $(APPS) $(FAULT_APPS)

# Building and booting need a few packages; the tests and linters the rest.
deps:
	@tools/install-deps.sh
deps-run:
	@tools/install-deps.sh run

# --- kernel -----------------------------------------------------------------

# The kernel's objects under $(1)/kernel and its ELF $(1)/kernel.elf, the
# C++ compiled with the extra flags $(2): the release build, and the
# benchmark's build below.
define kernel_rules
$(1)/kernel/%.o: %.cpp
	@mkdir -p $$(dir $$@)
	$$(CXX) $$(KERNEL_CXXFLAGS) $(2) -MMD -MP -c $$< -o $$@

$(1)/kernel/%.asm.o: %.asm
	@mkdir -p $$(dir $$@)
	$$(NASM) -f elf32 -g -F dwarf $$< -o $$@

$(1)/kernel.elf: $$(patsubst $$(BUILD)/kernel/%,$(1)/kernel/%,$$(KERNEL_OBJS)) boot/kernel.ld
	$$(CXX) $$(KERNEL_LDFLAGS) $$(filter %.o,$$^) -lgcc -o $$@
endef
$(eval $(call kernel_rules,$(BUILD),))

$(BUILD)/test/kernel.elf: $(KERNEL_OBJS) $(TEST_KERNEL_OBJS) boot/kernel.ld
	@mkdir -p $(dir $@)
	$(CXX) $(KERNEL_LDFLAGS) $(KERNEL_OBJS) $(TEST_KERNEL_OBJS) -lgcc -o $@

%/kernel.bin: %/kernel.elf
	objcopy -O binary $< $@

# --- boot loader and floppy image --------------------------------------------

$(BUILD)/loader/%.bin: loader/%.asm $(wildcard loader/*.inc)
	@mkdir -p $(dir $@)
	$(NASM) -f bin -I loader/ $< -o $@

$(PICTURES): tools/mkpictures.py
	rm -rf $(PICTURES_DIR)
	/usr/bin/python3 tools/mkpictures.py $(PICTURES_DIR)
	touch $@

# Every image: the one kernel.bin beside it, with the same loader and files.
# The loader and kernel binaries stay, though only this rule names them.
.PRECIOUS: %/kernel.bin $(BUILD)/loader/%.bin
%/kval.img: $(LOADER) %/kernel.bin $(DISK_FILES) $(PICTURES) $(APPS) tools/mkimage.sh
	tools/mkimage.sh $@ $(LOADER) $*/kernel.bin $(DISK_DIRS)

# --- applications -------------------------------------------------------------

# Freestanding, like the kernel: no library but what sdk/start.cpp brings and
# libgcc for 64-bit arithmetic. -g gives the ELF kept for gdb its lines; the
# .kvx, only the loaded bytes, is the same without.
APP_CXXFLAGS := -std=c++20 -m32 $(TARGET_ARCH) -O2 -g $(WARNINGS) -Isdk \
    -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-pie \
    -fno-stack-protector -fno-threadsafe-statics -fno-asynchronous-unwind-tables
APP_LDFLAGS := -m32 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments -T sdk/app.ld
SDK_OBJS := $(BUILD)/apps/sdk/header.o $(BUILD)/apps/sdk/start.o

$(BUILD)/apps/sdk/header.o: sdk/header.asm
	@mkdir -p $(dir $@)
	$(NASM) -f elf32 $< -o $@

$(BUILD)/apps/sdk/start.o: sdk/start.cpp sdk/kval.h
	@mkdir -p $(dir $@)
	$(CXX) $(APP_CXXFLAGS) -c $< -o $@

# C++ programs: build/apps/NAME.kvx from build/apps/obj/NAME.elf, NAME being
# disk/apps/x for apps/x.cpp.
define compile_app
@mkdir -p $(dir $@)
$(CXX) $(APP_CXXFLAGS) -c $< -o $@
endef
$(BUILD)/apps/obj/disk/apps/%.o: apps/%.cpp sdk/kval.h
	$(compile_app)

# Kept for gdb and objdump: the ELF has the symbols the .kvx lacks.
.PRECIOUS: $(BUILD)/apps/obj/disk/apps/%.o $(BUILD)/apps/obj/%.elf
$(BUILD)/apps/obj/%.elf: $(BUILD)/apps/obj/%.o $(SDK_OBJS) sdk/app.ld
	$(CXX) $(APP_LDFLAGS) $(SDK_OBJS) $< -lgcc -o $@

$(BUILD)/apps/%.kvx: $(BUILD)/apps/obj/%.elf sdk/checkkvx.py
	@mkdir -p $(dir $@)
	objcopy -O binary $< $@
	sdk/checkkvx.py $@

# Assembly programs, one source each, or raise.asm once per fault case.
define assemble_app
@mkdir -p $(dir $@)
$(NASM) -f bin -I sdk/ $(1) $< -o $@
sdk/checkkvx.py $@
endef
$(APPS_DISK)/apps/%.kvx: apps/%.asm sdk/kval.inc sdk/checkkvx.py
	$(call assemble_app)

$(BUILD)/apps/faults/keep.kvx: tests/apps/faults/keep.asm sdk/kval.inc sdk/checkkvx.py
	$(call assemble_app)

$(BUILD)/apps/faults/%.kvx: tests/apps/faults/raise.asm sdk/kval.inc sdk/checkkvx.py
	$(call assemble_app,-DFAULT=$*)

# --- host unit tests ----------------------------------------------------------

GTEST_DIR := /usr/src/googletest/googletest
# Kernel sources at -O1, as close to the image's code as the sanitizers
# allow; the tests themselves at -O0, which compiles GoogleTest's templates
# three times faster.
HOST_OPT := -O1
HOST_CXXFLAGS = -std=c++20 -m32 $(HOST_OPT) -g $(WARNINGS) -I. -Itests -DKVAL_HOST \
    -isystem $(GTEST_DIR)/include -fno-omit-frame-pointer \
    -fsanitize=address,undefined -fno-sanitize-recover=undefined
HOST_KERNEL_CXX := $(filter-out $(HARDWARE_CXX),$(KERNEL_CXX))
HOST_KERNEL_OBJS := $(patsubst %.cpp,$(BUILD)/host/%.o,$(HOST_KERNEL_CXX))
UNIT_CXX := $(sort $(wildcard tests/unit/*.cpp tests/fakes/*.cpp))
UNIT_OBJS := $(patsubst %.cpp,$(BUILD)/host/%.o,$(UNIT_CXX))
UNIT_BIN := $(BUILD)/host/unit_tests
$(UNIT_OBJS): HOST_OPT := -O0

$(BUILD)/host/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(CXX) $(HOST_CXXFLAGS) -MMD -MP -c $< -o $@

$(BUILD)/host/gtest/%.o: $(GTEST_DIR)/src/%.cc
	@mkdir -p $(dir $@)
	$(CXX) -std=c++20 -m32 -O0 -g -isystem $(GTEST_DIR)/include -I$(GTEST_DIR) -c $< -o $@

$(BUILD)/host/libgtest.a: $(BUILD)/host/gtest/gtest-all.o $(BUILD)/host/gtest/gtest_main.o
	ar rcs $@ $^

$(BUILD)/host/libkval.a: $(HOST_KERNEL_OBJS)
	@rm -f $@
	ar rcs $@ $^

$(UNIT_BIN): $(UNIT_OBJS) $(BUILD)/host/libkval.a $(BUILD)/host/libgtest.a
	$(CXX) -m32 -fsanitize=address,undefined $(UNIT_OBJS) $(BUILD)/host/libkval.a \
	    $(BUILD)/host/libgtest.a -lpthread -o $@

unit: deps $(UNIT_BIN)
	ASAN_OPTIONS=detect_leaks=0 tests/tools/run32.sh $(UNIT_BIN) $(if $(FILTER),--gtest_filter='$(FILTER)')

# --- mutation testing and the size of the tests -------------------------------

# Each mutant is one kernel .cpp file changed in a scratch copy, compiled with
# the flags above and linked in front of libkval.a (tests/tools/mutate.py).
# SYSTEM=1 then links a kernel and its images with each survivor and runs the
# system tests of its file against them.
MUTANTS := 300
SEED := 2026
.PHONY: mutate stats
mutate: deps $(UNIT_BIN) $(if $(SYSTEM),$(IMAGE) $(TEST_IMAGE) $(FAULT_APPS))
	@/usr/bin/python3 tests/tools/mutate.py $(foreach v,MUTANTS SEED FILES ONLY JOBS TIMEOUT SYSTEM CXX \
	    HOST_CXXFLAGS HOST_KERNEL_CXX HARDWARE_CXX KERNEL_ASM UNIT_OBJS UNIT_BIN BUILD KERNEL_CXXFLAGS \
	    KERNEL_LDFLAGS KERNEL_OBJS TEST_KERNEL_OBJS LOADER DISK_DIRS,'$(v)=$($(v))')

# Test code is everything under tests/.
STATS_FILES = git ls-files -z -- '*.cpp' '*.h' '*.asm' '*.inc' '*.py' '*.sh' '*.ld' '*.mk' '*.js' '*.mjs' '*.html'
stats:
	@total=$$($(STATS_FILES) | xargs -0 cat | wc -l); \
	tests=$$($(STATS_FILES) | grep -zE '^tests/' | xargs -0 cat | wc -l); \
	awk -v t=$$tests -v n=$$total 'BEGIN { printf "source lines: %d, test code: %d (%.1f %%)\n", n, t, 100 * t / n }'

# --- system tests in QEMU -----------------------------------------------------

# Two QEMUs per core: a machine mostly waits (on the timer, the floppy's
# motor, the next key), so twice as many overlap well. Each test module runs
# whole on one worker, so the machines a module shares are booted once. The
# damaged-disk module takes minutes; make soak runs it (make system too).
SOAK_MODULES := test_damaged_disks.py
PYTEST_JOBS := -n $(shell echo $$((2 * $$(nproc)))) --dist loadfile

system: deps $(IMAGE) $(TEST_IMAGE) $(FAULT_APPS)
	cd tests/system && /usr/bin/python3 -m pytest -q $(PYTEST_JOBS) $(if $(K),-k '$(K)') .

# Everything the tests need is built first, one compiler per core.
test: deps
	@$(MAKE) --no-print-directory -j$(shell nproc) $(IMAGE) $(TEST_IMAGE) $(FAULT_APPS) $(UNIT_BIN)
	tests/tools/unit-tests.sh $(UNIT_BIN) --gtest_brief=1
	@$(MAKE) --no-print-directory fuzz-replay
	cd tests/system && /usr/bin/python3 -m pytest -q $(PYTEST_JOBS) $(addprefix --ignore=,$(SOAK_MODULES)) .

# The documents against the code, and the built code against the processor
# they name (tests/tools/docs-check.py); make test runs it first.
.PHONY: docs-check
docs-check: deps-run $(IMAGE)
	/usr/bin/python3 tests/tools/docs-check.py '$(TARGET_ARCH)' $(BUILD)
test: docs-check

# --- system tests in Bochs ----------------------------------------------------

# A second, stricter PC: the release image booted in Bochs with the settings
# of bochsrc.txt (tests/system/bochs.py). -rP shows the boot times.
test-bochs: deps $(IMAGE)
	@tools/install-deps.sh bochs
	cd tests/bochs && /usr/bin/python3 -m pytest -q -rP $(if $(K),-k '$(K)') .

# --- in a web browser ----------------------------------------------------------

# build/web/ is a static folder: the page, the v86 emulator from npm (pinned by
# tools/web/package-lock.json), SeaBIOS and Bochs's VGA BIOS from Debian, the
# floppy image and the handbook. Any static web host serves it; nothing is
# fetched later. (Bochs's own PC BIOS never starts the VGA BIOS under v86: the
# screen stays blank until the kernel sets the VGA up, and its DAC black.)
WEB := $(BUILD)/web
WEB_NPM := $(BUILD)/web-npm
WEB_PAGE := $(addprefix tools/web/,index.html kval.js style.css)
WEB_PORT := 8086
.PHONY: web web-serve test-web

$(WEB_NPM)/node_modules/v86/build/v86.wasm: tools/web/package.json tools/web/package-lock.json
	@tools/install-deps.sh web
	@mkdir -p $(WEB_NPM)
	cp $^ $(WEB_NPM)/
	cd $(WEB_NPM) && npm ci --no-audit --no-fund
	touch $@

web: image $(WEB_NPM)/node_modules/v86/build/v86.wasm
	@tools/install-deps.sh web
	@mkdir -p $(WEB)/v86 $(WEB)/bios
	cp $(WEB_PAGE) $(IMAGE) docs/handbook.md $(WEB)/
	cp $(WEB_NPM)/node_modules/v86/build/libv86.js $(WEB_NPM)/node_modules/v86/build/v86.wasm \
	    $(WEB_NPM)/node_modules/v86/LICENSE $(WEB)/v86/
	cp /usr/share/seabios/bios.bin /usr/share/vgabios/vgabios.bin $(WEB)/bios/

web-serve: web
	@echo "KVAL in the browser: http://localhost:$(WEB_PORT)/ (Ctrl+C stops)"
	/usr/bin/python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB)

test-web: web
	cd tests/web && /usr/bin/python3 -m pytest -q -rP .

# --- running and debugging -----------------------------------------------------

QEMU := qemu-system-i386
QEMU_ARGS := -drive file=$(IMAGE),if=floppy,format=raw -boot a -m 32 \
    -audiodev none,id=snd0 -machine pcspk-audiodev=snd0
QEMU_DISPLAY := $(if $(DISPLAY),,-display curses)

run: image
	@tools/install-deps.sh $(if $(DISPLAY),gui,run)
	$(QEMU) $(QEMU_ARGS) $(QEMU_DISPLAY)

debug: image
	@tools/install-deps.sh debug
	@echo "QEMU waits for gdb on :1234. In another terminal: gdb -x $(BUILD)/kval.gdb"
	@printf 'file %s\ntarget remote :1234\nbreak kernel_main\n' $(abspath $(BUILD)/kernel.elf) > $(BUILD)/kval.gdb
	$(QEMU) $(QEMU_ARGS) $(QEMU_DISPLAY) -s -S

# --- the handbook's screenshots ---------------------------------------------------

# docs/img/*.png, taken from the release image in QEMU by tools/screenshots.py;
# the same system gives the same files byte for byte.
.PHONY: screenshots
screenshots: image
	/usr/bin/python3 tools/screenshots.py $(IMAGE) docs/img

# --- quality -------------------------------------------------------------------

LINT_CXX := $(KERNEL_CXX)
lint: deps
	clang-tidy --quiet $(LINT_CXX) -- $(filter-out -mgeneral-regs-only $(TARGET_ARCH),$(KERNEL_CXXFLAGS))
	cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ -I. \
	    --enable=warning,performance,portability --inline-suppr \
	    --suppress=missingIncludeSystem $(LINT_CXX)

format:
	clang-format -i $(KERNEL_CXX) $(wildcard $(addsuffix /*.h,$(KERNEL_DIRS))) \
	    $(wildcard tests/unit/*.cpp tests/fakes/*.cpp tests/fakes/*.h tests/kernel/*.cpp apps/*.cpp sdk/*.cpp sdk/*.h \
	    tests/fuzz/*.cpp tests/fuzz/support/*.cpp tests/fuzz/support/*.h tools/*.cpp)

# The benchmark's second kernel: the floppy driver without read-ahead, so that
# make bench measures what read-ahead gains on the same machine in the same
# run. Its own objects, so the normal build is never touched.
NO_READ_AHEAD := $(BUILD)/bench-noreadahead
NO_READ_AHEAD_IMAGE := $(NO_READ_AHEAD)/kval.img
$(eval $(call kernel_rules,$(NO_READ_AHEAD),-DKVAL_NO_READ_AHEAD))

HEAP_BENCH := $(BUILD)/host/heap_bench
# The heap reaches fatal_error, and through it the loader and the drivers,
# whose interrupt stubs the host has only as stand-ins.
$(HEAP_BENCH): $(BUILD)/host/tools/heap_bench.o $(BUILD)/host/tests/fakes/fake_hw.o \
    $(BUILD)/host/tests/fakes/isr_stubs.o $(BUILD)/host/libkval.a
	$(CXX) -m32 -fsanitize=address,undefined $^ -o $@

# RUNS (3): runs of each QEMU operation.
bench: deps $(IMAGE) $(NO_READ_AHEAD_IMAGE) $(TEST_IMAGE) $(HEAP_BENCH)
	/usr/bin/python3 tools/bench.py $(RUNS)

soak: deps $(IMAGE) $(FAULT_APPS)
	cd tests/system && /usr/bin/python3 -m pytest -q $(SOAK_MODULES)
	/usr/bin/python3 tests/tools/soak.py $(if $(ROUNDS),--rounds $(ROUNDS)) $(if $(OVERFLOWS),--overflows $(OVERFLOWS))

clean:
	rm -rf $(BUILD)

include tests/fuzz/fuzz.mk

-include $(shell find $(BUILD) -name '*.d' 2>/dev/null)
