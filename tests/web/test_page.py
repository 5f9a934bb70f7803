"""The browser page of build/web (make web) in Debian's headless Chromium:
one boot of the release floppy in v86, then the shell as a visitor uses it,
each step waiting for the screen to show its answer."""
import base64
import functools
import http.server
import os
import re
import sys
import threading
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "system"))
from test_pictures import picture_pixels  # noqa: E402

WEB, SHOT = os.path.join(ROOT, "build", "web"), os.path.join(ROOT, "build", "web-welcome.png")
VALE = os.path.join(ROOT, "build", "pictures", "pics", "vale.bmp")
BOOT_LIMIT, STEP_LIMIT = 180, 60  # limits for a loaded machine: each wait ends on the screen's answer


@pytest.fixture(scope="module")
def page():
    Quiet = type("Quiet", (http.server.SimpleHTTPRequestHandler,), {"log_message": lambda *args: None})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=WEB))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    # Root here and in CI: Chromium's sandbox refuses to run as root.
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1000,980"):
        options.add_argument(arg)
    driver = webdriver.Chrome(options=options, service=Service("/usr/bin/chromedriver"))
    driver.set_script_timeout(STEP_LIMIT)
    driver.get(f"http://127.0.0.1:{server.server_port}/")
    yield driver
    driver.quit()
    server.shutdown()


def screen(driver):
    return driver.execute_script("return window.kval?.emulator.screen_adapter ? kval.screenText() : ''")


def wait(driver, check, what, limit=STEP_LIMIT):
    try:
        return WebDriverWait(driver, limit, poll_frequency=0.25).until(lambda d: check())
    except Exception:
        pytest.fail(f"no {what} on the page; its screen:\n{screen(driver)}")


def at_prompt(text):
    return re.search(r"KVAL >\s*$", text)


def step(driver, keys, expected, prompt=True, limit=STEP_LIMIT):
    """Types keys as a person does (the page's kval.type), then waits for the
    pattern expected on the screen, and for the shell's prompt when prompt is set."""
    driver.execute_async_script("kval.type(arguments[0]).then(arguments[1])", keys)

    def shown():
        text = screen(driver)
        return re.search(expected, text) and (not prompt or at_prompt(text)) and text
    return wait(driver, shown, repr(expected), limit)


def canvas_rgb(driver):
    """The 320 x 200 picture the emulator drew, as RGB bytes."""
    data = driver.execute_script("""
        const c = document.querySelector('#screen canvas');
        if (c.style.display === 'none' || c.width !== 320) return '';
        const px = c.getContext('2d').getImageData(0, 0, 320, 200).data;
        let s = '';
        for (let i = 0; i < px.length; i += 4) s += String.fromCharCode(px[i], px[i + 1], px[i + 2]);
        return btoa(s);""")
    return base64.b64decode(data)


def test_the_page_boots_kval_and_the_shell_answers(page):
    started = time.monotonic()
    step(page, "", r"Kestrel Vale \(KVAL\) Version 0\.0\.7 Alpha - 3\s+Developed By", limit=BOOT_LIMIT)
    print(f"KVAL > after {time.monotonic() - started:.1f} s")
    page.save_screenshot(SHOT)  # the handbook's img/web.png

    text = step(page, "help\n", r"Note that the command will be accepted only if you entered it in the lower case\.")
    assert all(name in text for name in ("ldbmp", "upflpy", "shutdown"))

    step(page, "dir\n", r"Please enter the path to dir >", prompt=False)
    text = step(page, "a:\\\n", r"apps\s+<DIR>")
    assert re.search(r"kernel\.bin\s+File", text)

    step(page, "ldapp\n", r"Please enter the application path >", prompt=False)
    # The application's lines and the shell's prompt come in either order.
    step(page, "a:\\apps\\hello.kvx\n", r"(?s)kvx\s(?=.*Hello from a KVAL application!)(?=.*KVAL >)", prompt=False)

    # The picture in the canvas, every pixel of it in its own colour (the
    # DAC keeps 6 bits of each component).
    step(page, "ldbmp\n", r"Please enter the path of the bitmap >", prompt=False)
    step(page, "a:\\pics\\vale.bmp\n", r"", prompt=False)
    _, _, pixels, _ = picture_pixels(VALE)
    want = bytes(v >> 2 for y in range(200) for x in range(320) for v in pixels[x, y])
    wait(page, lambda: bytes(v >> 2 for v in canvas_rgb(page)) == want, "vale.bmp in the canvas")
    step(page, " ", r"Please enter the path of the bitmap >")

    # An application holding the keyboard gives it back on the page's button.
    step(page, "ldapp\n", r"Please enter the application path >", prompt=False)
    step(page, "a:\\apps\\keywait.kvx\n", r"CTRL\+ENTER to take the console back\.\s*$", prompt=False)
    page.find_element("id", "ctrl-enter").click()
    step(page, "", r"console back\.[^>]*KVAL >\s+KVAL >", prompt=False)

    # v86 has no ACPI power-off: KVAL ends on its own line, which the page
    # shows as the PC turned off.
    step(page, "shutdown\n", r"Press \"Enter\" for yes", prompt=False)
    step(page, "\n", r"It is safe to shutdown your computer now\.", prompt=False)
    wait(page, lambda: page.find_element("id", "overlay").is_displayed(), "powered-off state")
