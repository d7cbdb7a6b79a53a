"""Signing in with the keyboard alone: the login page opens with the focus
on the e-mail field, Tab from there reaches the password field (and
Shift+Tab goes back), Enter in the password field signs in and the dashboard
opens.

The keys are real key presses through the X server (xdotool, XTest); AT-SPI
only reads where the focus is. With no window manager on the test display,
the check gives the window the input focus itself, as a window manager
would when the program opens."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402



def run():
    en = e2e.translations("en")
    with e2e.Check() as check:

        program = check.start_program()
        app = e2e.application()

        def shown(name, role):
            return e2e.shown(app, name, role)

        e2e.wait_for("the login page", lambda: shown(en["loginPage"]["login"], "push button"), timeout=60)
        email = e2e.wait_for("the e-mail field", lambda: shown(en["loginPage"]["email"], "text"), timeout=10)
        password = e2e.wait_for("the password field", lambda: shown(en["General"]["password"], "password text"),
                                timeout=10)
        keys = e2e.Keyboard(program.pid)

        def focused(node):
            return node.focused

        # The login page opens with the keyboard on its first field, past the
        # banner's link away from the program.
        e2e.wait_for("the login page opening on the e-mail field (%s)" % (keys.where(),), lambda: focused(email),
                     timeout=10)

        keys.type(DEMO_EMAIL)
        e2e.wait_for("the typed e-mail", lambda: email.text == DEMO_EMAIL, timeout=10)

        keys.press("Tab")
        e2e.wait_for("Tab to move from the e-mail field to the password field", lambda: focused(password), timeout=5)
        keys.press("shift+Tab")
        e2e.wait_for("Shift+Tab to move back to the e-mail field", lambda: focused(email), timeout=5)
        keys.press("Tab")
        e2e.wait_for("Tab to reach the password field again", lambda: focused(password), timeout=5)

        keys.type(DEMO_PASSWORD)
        keys.press("Return")

        e2e.wait_for("the dashboard after Enter in the password field", lambda: shown("User menu", "push button"),
                     timeout=60)
        assert e2e.Keyring.lookup("Session"), "no session was stored by the sign-in"
        assert program.poll() is None, "the program stopped"
        print("ok: signed in by keyboard alone; Tab and Shift+Tab moved between the fields", flush=True)


if __name__ == "__main__":
    e2e.main(run, needs_keys=True)
