import os
from pathlib import Path

import pytest

from fleet_setup import Fleet, browser, set_viewport


def _path(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit(name + " must name the program (make test-browser sets it)", 2)
    return value


@pytest.fixture(scope="session")
def out_dir():
    out = Path(os.environ.get("HEXLANE_BROWSER_OUT", "build/browser")).resolve()
    out.mkdir(parents=True, exist_ok=True)
    return out


@pytest.fixture(scope="session")
def fleet(tmp_path_factory, out_dir):
    f = Fleet(_path("HEXLANE_CLI"), _path("HEXLANE_SIM"), tmp_path_factory.mktemp("fleet"), out_dir)
    # A folder to look at, put in place before the terminal starts.
    data = f.storage(2, "DATA")
    data.mkdir(parents=True)
    (data / "ITEMS.CSV").write_bytes(b"sku;count\r\n" * 100)
    try:
        f.start()
        yield f
    finally:
        f.stop()


@pytest.fixture(scope="session")
def driver():
    d = browser()
    try:
        yield d
    finally:
        d.quit()


@pytest.fixture
def page(driver, fleet):
    """The page freshly loaded at 1280x800, its table filled."""
    set_viewport(driver, 1280, 800)
    driver.get(fleet.url)
    yield driver
    # Answers of 4xx are the server's refusals, which some tests ask for; any
    # other error in the console is the page's own.
    problems = [e for e in driver.get_log("browser") if e["level"] == "SEVERE" and e.get("source") != "network"]
    assert not problems, problems
