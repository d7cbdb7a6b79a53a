"""The signed-in path through the real program: with a session in the keyring
the program opens the dashboard; logging out through the user menu leads to
the login page and leaves no session behind."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402


def run():
    predicate, _ = e2e.dogtail()

    en = e2e.translations("en")
    with e2e.Check() as check:
        backend = check.backend
        e2e.Keyring.store_session(backend.login(DEMO_EMAIL, DEMO_PASSWORD))

        program = check.start_program()
        app = e2e.application()

        def button(name):
            return e2e.shown(app, name, "push button")

        # The dashboard: the app bar with its user menu button.
        menu = e2e.wait_for("the dashboard's user menu button", lambda: button("User menu"), timeout=60)
        e2e.wait_for("the dashboard title",
                     lambda: app.findChild(predicate.GenericPredicate(name=en["Dashboard"]["dashboard"], roleName="label"),
                                           retry=False, requireResult=False), timeout=15)
        menu.doActionNamed("click")

        logout = e2e.wait_for("the menu's logout entry", lambda: button(en["AppBar"]["logout"]), timeout=15)
        logout.doActionNamed("click")

        e2e.wait_for("the login page", lambda: button(en["loginPage"]["login"]), timeout=60)
        e2e.wait_for("the session to leave the keyring",
                     lambda: e2e.Keyring.lookup("Session") is None and e2e.Keyring.lookup("access_token") is None,
                     timeout=20)
        assert program.poll() is None, "the program stopped"
        print("ok: dashboard reached, logged out, login page shown", flush=True)


if __name__ == "__main__":
    e2e.main(run)
