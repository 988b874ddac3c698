"""The page on a server that needs a token: the one-time link printed at
start, and a page without it."""

import os
import re

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from fleet_setup import free_ports, spawn, stop, wait_for


@pytest.fixture
def guarded(tmp_path, out_dir):
    """hexlane serve on every address, so that it needs a token; no terminals."""
    log = out_dir / "serve-token.log"
    for _ in range(3):  # a port found free may be taken before the server binds it
        wifi, http = free_ports(2)
        p = spawn([os.environ["HEXLANE_CLI"], "serve", "--wifi", str(wifi), "--http", "0.0.0.0:%d" % http],
                  log, tmp_path / "state")
        try:
            wait_for(lambda: p.poll() is not None or "#code=" in log.read_text(), 20, "the page's link")
        except AssertionError:
            pass
        if p.poll() is None:
            break
    code = re.search(r"#code=([0-9A-Za-z]+)", log.read_text()).group(1)
    try:
        yield "http://127.0.0.1:%d/" % http, code, (tmp_path / "state" / "hexlane" / "token").read_text().strip()
    finally:
        stop(p)


def status(driver):
    return driver.find_element(By.ID, "stream-state").text


def test_the_link_gives_this_tab_the_token_once(driver, guarded):
    url, code, token = guarded
    driver.get(url + "#code=" + code)
    WebDriverWait(driver, 20).until(lambda d: status(d) == "Live", "the stream, authorised")
    # The code leaves the address bar at once; the token stays in this tab only.
    assert "code" not in driver.current_url
    assert driver.execute_script("return sessionStorage.getItem('hexlane.token')") == token
    assert driver.execute_script("return document.cookie") == ""
    # Another tab opening the same link finds it used.
    first = driver.current_window_handle
    driver.switch_to.new_window("tab")
    try:
        driver.get(url + "#code=" + code)
        WebDriverWait(driver, 20).until(lambda d: "used already" in status(d), "the refusal")
        assert driver.execute_script("return sessionStorage.getItem('hexlane.token')") is None
        # Without the link, the page says what to do.
        driver.get(url)
        WebDriverWait(driver, 20).until(lambda d: "Not authorised" in status(d), "the refusal")
    finally:
        driver.close()
        driver.switch_to.window(first)
