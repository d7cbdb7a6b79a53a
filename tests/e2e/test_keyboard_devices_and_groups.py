"""The signed-in screens by keyboard alone, as a screen-reader user meets
them: from the dashboard Tab reaches a device's tile and Enter opens its
page; the arrow key moves the volume and the device gets it; Enter opens and
closes the information card; the page's back button leads back; the
sidebar's groups tile shows the groups, a group's own options button opens
its menu and Escape closes it with the focus back on that button.

Keys are real key presses through the X server (xdotool); AT-SPI reads where
the focus is. Every control that takes the focus on the way has a name, and
the program writes no CRITICAL line while the tree is read."""

import json
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402

DEVICE = "Living room"
DEVICE_MAC = "00:11:22:33:44:01"
GROUP = "Ground floor"


def device_volume(backend, tokens):
    """The volume the backend holds for the device."""
    request = urllib.request.Request(backend.base_url + "/audio/device/Sonvera/" + DEVICE_MAC,
                                     headers={"Authorization": tokens["access_token"], "Session": tokens["session"]})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read().decode())["audio"]["volume"]


def run():
    en = e2e.translations("en")
    with e2e.Check() as check:
        backend, log = check.backend, check.log
        tokens = backend.login(DEMO_EMAIL, DEMO_PASSWORD)
        e2e.Keyring.store_session(tokens)

        program = check.start_program()
        app = e2e.application()
        keys = e2e.Keyboard(program.pid)

        def shown(name, role):
            return e2e.shown(app, name, role)

        def focus_now():
            node = app.findChild(lambda n: n.focused, retry=False, requireResult=False, showingOnly=True)
            return (node.roleName, node.name) if node is not None else None

        visited = []

        def walk(node, depth=0):
            """Reads every object of the tree the way a screen reader's review
            does; a defunct one shows as a CRITICAL line of the program."""
            count = 1
            _ = (node.name, node.roleName, node.showing)
            if depth < 60:
                for child in node.children:
                    if child is not None:
                        count += walk(child, depth + 1)
            return count

        def press(key, what):
            """Presses `key` and waits until the focus has moved."""
            before = focus_now()
            keys.press(key)
            at = e2e.wait_for("the focus to move on %s towards %s from %s (%s)" % (key, what, before, keys.where()),
                              lambda: (lambda now: now if now and now != before else None)(focus_now()), timeout=10)
            visited.append(at)
            return at

        def tab_to(matches, what, key="Tab", presses=60):
            for _ in range(presses):
                at = press(key, what)
                if matches(at):
                    return at
            raise AssertionError("%d presses of %s never reached %s (visited: %s)" % (presses, key, what, visited))

        e2e.wait_for("the dashboard", lambda: shown("User menu", "push button"), timeout=60)
        e2e.wait_for("the device tile", lambda: shown(DEVICE, "push button"), timeout=30)

        # The device page through its tile.
        tab_to(lambda at: at == ("push button", DEVICE), "the tile of " + DEVICE)
        volume_before = device_volume(backend, tokens)
        keys.press("Return")
        slider = e2e.wait_for("the volume slider of the device page",
                              lambda: shown(en["ConfigPage"]["volume"], "slider"), timeout=30)
        e2e.wait_for("the slider to take input", lambda: slider.sensitive, timeout=20)
        tab_to(lambda at: at[0] == "slider", "the volume slider")
        keys.press("Right")
        e2e.wait_for("the device to get the new volume",
                     lambda: device_volume(backend, tokens) == volume_before + 1, timeout=20)

        # The information card opens and closes on the same button.
        tab_to(lambda at: at == ("push button", "Show Device Info"), "the information button")
        keys.press("Return")
        e2e.wait_for("the card to open", lambda: shown("Hide Device Info", "push button"), timeout=20)
        e2e.wait_for("the focus to stay on the button",
                     lambda: focus_now() == ("push button", "Hide Device Info"), timeout=10)
        keys.press("Return")
        e2e.wait_for("the card to close", lambda: shown("Show Device Info", "push button"), timeout=20)
        assert device_volume(backend, tokens) == volume_before + 1, "one movement, one volume"

        # Back through the page's own button.
        tab_to(lambda at: at == ("push button", "Back"), "the back button", key="shift+Tab")
        keys.press("Return")
        walk(app)  # right after leaving the page
        e2e.wait_for("the dashboard again", lambda: shown(DEVICE, "push button") and not shown(
            en["ConfigPage"]["volume"], "slider"), timeout=30)

        # The groups page, and a group's options through its own button.
        groups = en["Dashboard"]["groups"]
        tab_to(lambda at: at[1] == groups, "the sidebar's groups tile")
        keys.press("Return")
        options = "Group options: " + GROUP
        e2e.wait_for("the groups page", lambda: shown(options, "push button"), timeout=30)
        tab_to(lambda at: at == ("push button", options), "the options of " + GROUP)
        keys.press("Return")
        e2e.wait_for("the group's menu", lambda: shown("Manage Devices", "push button"), timeout=20)
        keys.press("Escape")
        e2e.wait_for("the menu to close", lambda: not shown("Manage Devices", "push button"), timeout=20)
        walk(app)
        e2e.wait_for("the focus back on the options button", lambda: focus_now() == ("push button", options),
                     timeout=10)

        e2e.assert_named_and_clean(visited, program, log)
        print("ok: device page, volume, card, back, groups and a group's menu by keyboard; %d focus stops, all named"
              % len(visited), flush=True)


if __name__ == "__main__":
    e2e.main(run, needs_keys=True)
