"""The fleet page in headless Chromium against hexlane serve and five
simulated terminals."""

import os

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from fleet_setup import MESSAGE, TERMINALS, address, serial, set_viewport

WAIT = 30


def wait(driver, check, what, seconds=WAIT):
    return WebDriverWait(driver, seconds, poll_frequency=0.1).until(lambda d: check(d), what)


def rows(driver):
    return driver.find_elements(By.CSS_SELECTOR, "#terminal-rows tr")


def row(driver, k):
    return driver.find_element(By.CSS_SELECTOR, '#terminal-rows tr[data-id="%s"]' % address(k))


def cells(r):
    return {c.get_attribute("class"): c.text for c in r.find_elements(By.TAG_NAME, "td")}


def table_filled(driver):
    return wait(driver, lambda d: len(rows(d)) == TERMINALS and all(cells(r)["serial"] for r in rows(d)),
                "the five terminals in the table")


def push(driver, fleet, tmp_path, picks, name, content):
    """Selects terminals `picks` (checkbox by click, the last by Space) and
    pushes `content` to them as `name`; returns the progress items once every
    one has ended."""
    for k in picks[:-1]:
        row(driver, k).find_element(By.CSS_SELECTOR, "td.pick input").click()
    last = row(driver, picks[-1]).find_element(By.CSS_SELECTOR, "td.pick input")
    ActionChains(driver).move_to_element(last).perform()
    driver.execute_script("arguments[0].focus()", last)
    last.send_keys(Keys.SPACE)
    local = tmp_path / name.rsplit("\\", 1)[-1].lower()
    local.write_bytes(content)
    driver.find_element(By.ID, "push-file").send_keys(str(local))
    path = driver.find_element(By.ID, "push-path")
    path.clear()
    path.send_keys(name)
    button = driver.find_element(By.ID, "push-button")
    assert button.text == "Push to %d selected terminal%s" % (len(picks), "s" if len(picks) > 1 else "")
    button.send_keys(Keys.ENTER)

    def ended(d):
        items = d.find_elements(By.CSS_SELECTOR, "#push-progress li")
        return len(items) == len(picks) and all(i.get_attribute("data-code") is not None for i in items) and items

    return wait(driver, ended, "every push to end", 60)


def test_table_shows_the_terminals_and_filters_them(page, fleet):
    table_filled(page)
    served = {t["address"]: t for t in fleet.terminals()}
    for k in range(1, TERMINALS + 1):
        c = cells(row(page, k))
        t = served[address(k)]
        assert (c["name"], c["serial"], c["state"]) == (address(k), serial(k), "idle")
        assert c["model"] == t["model"] and c["model"]
        assert c["firmware"] == t["firmware"] and c["firmware"]
    # Any column filters; what is selected while filtered out stays selected.
    page.find_element(By.ID, "filter").send_keys(serial(3))
    wait(page, lambda d: len(rows(d)) == 1, "one row for the serial")
    page.find_element(By.ID, "select-all").send_keys(Keys.SPACE)
    page.find_element(By.ID, "filter").send_keys(Keys.CONTROL, "a", Keys.DELETE)
    wait(page, lambda d: len(rows(d)) == TERMINALS, "every row again")
    checked = [r.get_attribute("data-id") for r in rows(page) if r.find_element(By.TAG_NAME, "input").is_selected()]
    assert checked == [address(3)]
    assert page.find_element(By.ID, "terminal-count").text == "5 terminals, 1 selected"


def test_push_to_three_shows_three_bars_and_their_results(page, fleet, tmp_path):
    table_filled(page)
    content = os.urandom(150 * 1024 + 77)
    items = push(page, fleet, tmp_path, [1, 3, 5], "\\PAGE.BIN", content)
    assert sorted(i.get_attribute("data-terminal") for i in items) == [address(1), address(3), address(5)]
    for i in items:
        assert i.find_element(By.TAG_NAME, "progress").get_attribute("value") == "100"
        assert i.find_element(By.CLASS_NAME, "pct").text == "100%"
        assert i.find_element(By.CLASS_NAME, "result").text == "Done — 0: success"
    for k in range(1, TERMINALS + 1):
        stored = fleet.storage(k, "PAGE.BIN")
        if k in (1, 3, 5):
            assert stored.read_bytes() == content
        else:
            assert not stored.exists()


def test_a_refused_push_shows_its_code_and_sentence(page, fleet, tmp_path):
    table_filled(page)
    # Not an 8.3 name: the terminal refuses it.
    (item,) = push(page, fleet, tmp_path, [4], "\\MUCH-TOO-LONG.NAME", b"x" * 100)
    text = item.find_element(By.CLASS_NAME, "result").text
    assert text.startswith("Failed — 26"), text
    code = int(item.get_attribute("data-code"))
    assert 2600 <= code <= 2799
    assert text.split(": ", 1)[1], "the code's sentence"
    assert item.find_element(By.TAG_NAME, "progress").get_attribute("value") != "100"
    assert "failed" in item.get_attribute("class")


def test_firmware_goes_to_the_selected_terminal_without_a_name(page, fleet, tmp_path):
    table_filled(page)
    row(page, 2).find_element(By.CSS_SELECTOR, "td.pick input").click()
    page.find_element(By.CSS_SELECTOR, 'input[name="kind"][value="file"]').send_keys(Keys.ARROW_RIGHT)
    assert page.find_element(By.CSS_SELECTOR, 'input[name="kind"][value="firmware"]').is_selected()
    assert not page.find_element(By.ID, "push-path").is_displayed()
    image = tmp_path / "image.bin"
    image.write_bytes(os.urandom(20 * 1024))
    page.find_element(By.ID, "push-file").send_keys(str(image))
    button = page.find_element(By.ID, "push-button")
    assert button.text == "Install firmware on 1 selected terminal"
    button.send_keys(Keys.ENTER)
    wait(page, lambda d: d.find_elements(By.CSS_SELECTOR, "#push-progress li[data-code]"), "the install to end", 60)
    item = page.find_element(By.CSS_SELECTOR, "#push-progress li")
    assert item.get_attribute("data-terminal") == address(2)
    assert item.find_element(By.CLASS_NAME, "result").text == "Done — 0: success"


def test_inbox_shows_terminal_messages_as_they_arrive(page, fleet):
    table_filled(page)
    texts = " · ".join(MESSAGE)

    def entries(d):
        return [li for li in d.find_elements(By.CSS_SELECTOR, "#inbox-list li") if texts in li.text]

    before = len(entries(page))
    fleet.send_messages()
    wait(page, lambda d: len(entries(d)) == before + TERMINALS, "a message from each terminal")
    senders = sorted(li.find_element(By.CLASS_NAME, "meta").text.split(" · ")[1].split(",")[0]
                     for li in entries(page)[:TERMINALS])
    assert senders == sorted(address(k) for k in range(1, TERMINALS + 1))
    wait(page, lambda d: all(cells(r)["last"] == texts for r in rows(d)), "each row's last message")


def test_folder_view_opens_folders_and_goes_up(page, fleet):
    table_filled(page)
    row(page, 2).find_element(By.CSS_SELECTOR, "td.open button").send_keys(Keys.ENTER)

    def listing(d):
        # Read at once: a new listing replaces every row.
        return d.execute_script("""
            if (document.getElementById('folder-table').hidden) return null;
            return [...document.querySelectorAll('#folder-rows tr')]
              .map(r => [...r.cells].map(c => c.textContent).join(' '));""")

    wait(page, lambda d: listing(d) and any(line.startswith("DATA\\ folder") for line in listing(d)), "the top folder")
    page.find_element(By.XPATH, '//*[@id="folder-rows"]//button[text()="DATA\\"]').send_keys(Keys.ENTER)
    wait(page, lambda d: listing(d) and listing(d)[0].startswith("ITEMS.CSV 1,100 B"), "the DATA folder")
    assert page.find_element(By.ID, "folder-path").get_attribute("value") == "\\DATA"
    page.find_element(By.ID, "folder-up").send_keys(Keys.ENTER)
    wait(page, lambda d: listing(d) and any(line.startswith("DATA\\") for line in listing(d)), "the top folder again")
    # A folder that is not there: the mapped error, not an empty listing.
    path = page.find_element(By.ID, "folder-path")
    path.clear()
    path.send_keys("\\NOPE", Keys.ENTER)
    wait(page, lambda d: d.find_element(By.ID, "folder-problem").text, "the refusal")
    assert not page.find_element(By.ID, "folder-table").is_displayed()


def test_tab_reaches_every_control_with_a_visible_focus(page):
    table_filled(page)
    # From the first control on, the way a keyboard user goes.
    page.execute_script("document.getElementById('filter').focus()")
    seen = []
    for _ in range(60):
        ActionChains(page).send_keys(Keys.TAB).perform()
        focused = page.switch_to.active_element
        name = page.execute_script(
            "const e = arguments[0]; return e.id || e.getAttribute('aria-label') || e.textContent.trim() || e.value;",
            focused)
        if name == "filter":
            break
        outline = page.execute_script(
            "const s = getComputedStyle(arguments[0]); return [s.outlineStyle, s.outlineWidth];", focused)
        seen.append((name, outline))
    names = ["filter"] + [n for n, _ in seen]
    expected = ["filter", "select-all"]
    for k in range(1, TERMINALS + 1):
        expected += ["Select " + address(k), "Open the folder of " + address(k)]
    expected += ["file", "push-file", "push-path", "push-button", "folder-terminal", "folder-path", "List", "folder-up"]
    # The document's order is the order of the work (choose, push, look), on
    # every width: the narrow layout must not reorder what Tab follows.
    assert [n for n in names if n in expected] == expected
    for name, (style, width) in seen:
        if name in expected:
            assert style != "none" and width != "0px", (name, style, width)


def test_layout_fits_wide_and_narrow_windows(driver, fleet, out_dir, tmp_path):
    """Screenshots of a page at work: after a push, with messages and a folder."""
    set_viewport(driver, 1280, 800)
    driver.get(fleet.url)
    table_filled(driver)
    push(driver, fleet, tmp_path, [1, 2, 4], "\\STOCK.DAT", os.urandom(40 * 1024))
    fleet.send_messages()
    wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#inbox-list li")) >= TERMINALS, "messages")
    row(driver, 2).find_element(By.CSS_SELECTOR, "td.open button").click()
    wait(driver, lambda d: d.find_element(By.ID, "folder-table").is_displayed(), "the folder")
    driver.execute_script("window.scrollTo(0, 0)")
    for width, height in ((1280, 800), (400, 800)):
        set_viewport(driver, width, height)
        overflow = driver.execute_script("""
            const w = document.documentElement.clientWidth;
            return [...document.querySelectorAll('section, section *')]
              .filter(e => e.getClientRects().length && e.getBoundingClientRect().right > w + 0.5)
              .map(e => e.tagName + '#' + e.id + '.' + e.className);""")
        assert overflow == [], (width, overflow)
        assert driver.execute_script("return document.documentElement.scrollWidth") <= width
        if width < 800:
            # The whole of the narrow page, as a phone shows it scrolled.
            set_viewport(driver, width, driver.execute_script("return document.documentElement.scrollHeight"))
        driver.save_screenshot(str(out_dir / ("fleet-%dx%d.png" % (width, height))))
    # On a narrow window each terminal is a card: its cells stack under the name.
    set_viewport(driver, 400, 800)
    r = row(driver, 1)
    name, model = r.find_element(By.CLASS_NAME, "name"), r.find_element(By.CLASS_NAME, "model")
    assert model.location["y"] > name.location["y"]
    assert abs(model.location["x"] - name.location["x"]) < 2
