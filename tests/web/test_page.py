"""The browser page of build/web (make web) in Debian's headless Chromium: one
boot of the release floppy in v86, then the shell as a visitor uses it, each
step waiting for the screen to show its answer."""
import base64
import functools
import http.server
import os
import re
import sys
import threading
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "system"))
from test_pictures import picture_pixels  # noqa: E402

# Every wait ends on the screen's answer; the limits are for a loaded machine.
CANVAS = """const c = document.querySelector('#screen canvas');
    if (c.style.display === 'none' || c.width !== 320) return '';
    const px = c.getContext('2d').getImageData(0, 0, 320, 200).data; let s = '';
    for (let i = 0; i < px.length; i += 4) s += String.fromCharCode(px[i], px[i + 1], px[i + 2]);
    return btoa(s);"""


@pytest.fixture(scope="module")
def page():
    Quiet = type("Quiet", (http.server.SimpleHTTPRequestHandler,), {"log_message": lambda *args: None})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=f"{ROOT}/build/web"))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    # Root here and in CI: Chromium's sandbox refuses to run as root.
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1000,980"):
        options.add_argument(arg)
    driver = webdriver.Chrome(options=options, service=Service("/usr/bin/chromedriver"))
    driver.set_script_timeout(60)
    driver.get(f"http://127.0.0.1:{server.server_port}/")
    yield driver
    driver.quit()
    server.shutdown()


def wait(driver, check, what, limit=60):
    try:
        return WebDriverWait(driver, limit, poll_frequency=0.25).until(lambda d: check())
    except Exception:
        pytest.fail(f"no {what} on the page; its screen:\n{screen(driver)}")


def screen(driver):
    return driver.execute_script("return window.kval?.emulator.screen_adapter ? kval.screenText() : ''")


def step(driver, keys, expected, prompt=False, limit=60):
    """Types keys as a person does (the page's kval.type), then waits for the pattern
    expected on the screen, and for the shell's prompt at its end when prompt is set."""
    driver.execute_async_script("kval.type(arguments[0]).then(arguments[1])", keys)
    shown = lambda: (t := screen(driver)) and re.search(expected, t) and (not prompt or re.search(r"KVAL >\s*$", t)) and t  # noqa: E731
    return wait(driver, shown, repr(expected), limit)


def test_the_page_boots_kval_and_the_shell_answers(page):
    step(page, "", r"Kestrel Vale \(KVAL\) Version 0\.0\.7 Alpha - 3\s+Developed By", True, limit=180)
    page.save_screenshot(f"{ROOT}/build/web-welcome.png")  # the handbook's img/web.png
    text = step(page, "help\n", r"Note that the command will be accepted only if you entered it in the lower case\.", True)
    assert all(name in text for name in ("ldbmp", "upflpy", "shutdown"))
    step(page, "dir\n", r"Please enter the path to dir >")
    assert re.search(r"kernel\.bin\s+File", step(page, "a:\\\n", r"apps\s+<DIR>", True))
    step(page, "ldapp\n", r"Please enter the application path >")
    # The application's lines and the shell's prompt come in either order.
    step(page, "a:\\apps\\hello.kvx\n", r"(?s)kvx\s(?=.*Hello from a KVAL application!)(?=.*KVAL >)")
    # The picture in the canvas, every pixel in its own colour (the DAC keeps 6 bits a component).
    step(page, "ldbmp\n", r"Please enter the path of the bitmap >")
    step(page, "a:\\pics\\vale.bmp\n", r"")
    _, _, pixels = picture_pixels(Path(ROOT, "build", "pictures", "pics", "vale.bmp"))
    want = bytes(v >> 2 for y in range(200) for x in range(320) for v in pixels[x, y])
    wait(page, lambda: bytes(v >> 2 for v in base64.b64decode(page.execute_script(CANVAS))) == want, "vale.bmp")
    step(page, " ", r"Please enter the path of the bitmap >", True)
    # An application holding the keyboard gives it back on the page's button.
    step(page, "ldapp\n", r"Please enter the application path >")
    step(page, "a:\\apps\\keywait.kvx\n", r"CTRL\+ENTER to take the console back\.\s*$")
    page.find_element("id", "ctrl-enter").click()
    step(page, "", r"console back\.[^>]*KVAL >\s+KVAL >")
    # v86 has no ACPI power-off: KVAL ends on its own line, which the page shows as the PC turned off.
    step(page, "shutdown\n", r"Press \"Enter\" for yes")
    step(page, "\n", r"It is safe to shutdown your computer now\.")
    wait(page, lambda: page.find_element("id", "overlay").is_displayed(), "powered-off state")
