// KVAL's floppy booted in v86, a PC emulated in the browser: the page's
// buttons, the screen's size, and typing through scan codes.
"use strict";

const $ = (id) => document.getElementById(id);
const screenBox = $("screen");
const MIB = 1024 * 1024;
// KVAL's last line when the PC has no ACPI power-off, which v86 lacks.
const OFF_LINE = "It is safe to shutdown your computer now.";

const emulator = new V86({
    wasm_path: "v86/v86.wasm",
    memory_size: 32 * MIB,
    vga_memory_size: 2 * MIB,
    bios: { url: "bios/bios.bin" }, // SeaBIOS
    vga_bios: { url: "bios/vgabios.bin" }, // Bochs's LGPL VGA BIOS
    fda: { url: "kval.img" },
    boot_order: 0x321, // floppy first
    screen: { container: screenBox },
    disable_mouse: true,
    autostart: true,
});

// --- the screen: the text is the page's own monospace font (style.css);
// pictures are drawn at a whole multiple of their pixels, 320 x 200 at
// twice that, as tall as the text, and crisp. A narrow phone shrinks them.
function fitScreen() {
    const canvas = screenBox.querySelector("canvas");
    const room = $("frame").clientWidth;
    let scale = Math.max(1, Math.floor(640 / canvas.width));
    if (canvas.width * scale > room) scale = room / canvas.width;
    screenBox.style.setProperty("--w", `${Math.floor(canvas.width * scale)}px`);
    screenBox.style.setProperty("--h", `${Math.floor(canvas.height * scale)}px`);
}
emulator.add_listener("screen-set-size", () => setTimeout(fitScreen));
window.addEventListener("resize", fitScreen);

// --- the keyboard goes to KVAL only while the screen has the focus.
emulator.add_listener("emulator-loaded", () => emulator.keyboard_set_enabled(false));
screenBox.addEventListener("focus", () => emulator.keyboard_set_enabled(true));
screenBox.addEventListener("blur", () => emulator.keyboard_set_enabled(false));
screenBox.addEventListener("click", () => screenBox.focus());

// Scan codes (set 1) of a US keyboard: each row's first code, its keys
// unshifted and shifted.
const ROWS = [
    [0x02, "1234567890-=", "!@#$%^&*()_+"],
    [0x10, "qwertyuiop[]", "QWERTYUIOP{}"],
    [0x1e, "asdfghjkl;'`", 'ASDFGHJKL:"~'],
    [0x2b, "\\zxcvbnm,./", "|ZXCVBNM<>?"],
];
const SHIFT = 0x2a, CTRL = 0x1d, ENTER = 0x1c, RELEASE = 0x80;

function keyOf(ch) {
    if (ch === "\n") return [ENTER, false];
    if (ch === " ") return [0x39, false];
    for (const [first, plain, shifted] of ROWS) {
        if (plain.includes(ch)) return [first + plain.indexOf(ch), false];
        if (shifted.includes(ch)) return [first + shifted.indexOf(ch), true];
    }
    throw new Error(`no key for ${JSON.stringify(ch)}`);
}

// KVAL keeps one key until its reader takes it, and reads Shift when it
// takes it, so keys go one at a time as a person types them: the modifier
// held down around the key, and the next key only once KVAL has echoed this
// one (or a while later, for keys it does not echo), however slowly the
// emulated PC runs on a busy machine.
const GAP_MS = 40, ECHO_LIMIT_MS = 5000;
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const send = (code) => emulator.keyboard_send_scancodes([code]);
function nextEcho() {
    return new Promise((done) => {
        const seen = () => {
            clearTimeout(timer);
            emulator.remove_listener("screen-put-char", seen);
            done();
        };
        const timer = setTimeout(seen, ECHO_LIMIT_MS);
        emulator.add_listener("screen-put-char", seen);
    });
}
async function press(code, modifier) {
    if (modifier !== undefined) {
        send(modifier);
        await pause(GAP_MS);
    }
    const echoed = nextEcho();
    send(code);
    await echoed;
    send(code | RELEASE);
    await pause(GAP_MS);
    if (modifier !== undefined) {
        send(modifier | RELEASE);
        await pause(GAP_MS);
    }
}
async function type(text) {
    for (const ch of text) {
        const [code, shifted] = keyOf(ch);
        await press(code, shifted ? SHIFT : undefined);
    }
}

// --- the buttons.
const status = (text) => { $("status").textContent = text; };
// A PC that is off starts afresh: a new page, the release floppy in the drive.
function powerOn() {
    if (document.body.classList.contains("off")) {
        location.reload();
        return;
    }
    emulator.restart();
    status("Restarted.");
    screenBox.focus();
}
$("ctrl-enter").addEventListener("click", () => {
    press(ENTER, CTRL);
    screenBox.focus();
});
$("restart").addEventListener("click", powerOn);
$("power-on").addEventListener("click", powerOn);
$("floppy").addEventListener("change", async (event) => {
    const file = event.target.files[0];
    if (!file) return;
    await emulator.set_fda({ buffer: await file.arrayBuffer() });
    status(`${file.name} is in the drive: type upflpy so that KVAL reads its tables again.`);
    event.target.value = "";
    screenBox.focus();
});

// --- the machine's state, read from its text screen.
function screenText() {
    return emulator.screen_adapter.get_text_screen().join("\n");
}
emulator.add_listener("emulator-ready", () => status("Running. Click the screen to type."));
// v86 has no task gates: the double fault of an application's stack
// overflow, which KVAL handles in a task of its own, stops the emulator.
window.addEventListener("error", () => status("The emulator has stopped on an error of its own: press Restart."));
emulator.add_listener("screen-put-char", ([row]) => {
    if (document.body.classList.contains("off")) return;
    if (emulator.screen_adapter.get_text_row(row).includes(OFF_LINE)) {
        emulator.stop();
        document.body.classList.add("off");
        $("overlay").hidden = false;
        status("Powered off.");
    }
});

// For the page's test and the curious: the emulator, typing and the screen.
window.kval = { emulator, type, screenText };
