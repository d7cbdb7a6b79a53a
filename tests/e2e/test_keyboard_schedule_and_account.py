"""The weekly schedule and the account data by keyboard alone, as a
screen-reader user edits them. From the dashboard Enter on a device's tile
opens its page; Enter on the schedule switch's icon opens the weekly editor
on its first day, Enter on that day opens its dialog, where a new start hour
is typed and saved; "Save schedule" stores the week on the backend and the
keyboard is back on the icon. Through the information card's "Set playing
hours" the editor opens on its first day again, and Escape leaves it with
the keyboard on the card's button. Then, through the user menu, the account
page: "Edit details" shows the form, a wrong tax number is typed and saved,
and the keyboard is taken to the tax field, shown in the window with its
error spoken with it; a right one saved by Enter reaches the backend while
the keyboard stays in that field.

Keys are real key presses through the X server (xdotool); AT-SPI reads
where the focus is. After every key the control that has the focus has a
name, is a control rather than a container, shows, takes input and lies
whole inside the window; the program writes no CRITICAL line."""

import json
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402

DEVICE = "Living room"
DEVICE_MAC = "00:11:22:33:44:01"
# The demo week of the living room: the same hours Monday to Thursday.
WORKDAYS = ("mon", "tue", "wed", "thu")


class Backend:
    """What the backend holds, read through a session of its own."""

    def __init__(self, backend):
        self.base_url = backend.base_url
        self.tokens = backend.login(DEMO_EMAIL, DEMO_PASSWORD)

    def get(self, path):
        request = urllib.request.Request(self.base_url + path, headers={"Authorization": self.tokens["access_token"],
                                                                        "Session": self.tokens["session"]})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read().decode())

    def schedule(self):
        audio = self.get("/device/settings/Sonvera/" + DEVICE_MAC)["audio"]
        return audio["playback_schedule"], audio["playback_schedule_enabled"]

    def tax_number(self):
        return self.get("/user")["user"]["userdata"].get("tax_number")


def run():
    en = e2e.translations("en")
    schedule, user_page = en["DeviceSchedule"], en["UserPage"]
    with e2e.Check() as check:
        e2e.Keyring.store_session(check.backend.login(DEMO_EMAIL, DEMO_PASSWORD))
        e2e.Keyring.store("email", DEMO_EMAIL)  # as the password sign-in keeps it
        backend = Backend(check.backend)
        week_before, _ = backend.schedule()
        assert all(week_before[d] == [{"start": "08:00", "end": "16:00"}] for d in WORKDAYS), week_before

        program = check.start_program()
        app = e2e.application()
        walk = e2e.FocusWalk(app, e2e.Keyboard(program.pid))

        def shown(name, role="push button"):
            return e2e.shown(app, name, role)

        def button(name):
            return lambda at: at == ("push button", name)

        # The device page through its tile.
        e2e.wait_for("the dashboard", lambda: shown(en["AppBar"]["userMenu"]), timeout=60)
        e2e.wait_for("the tile of " + DEVICE, lambda: shown(DEVICE), timeout=30)
        walk.tab_to(button(DEVICE), "the tile of " + DEVICE)
        walk.keys.press("Return")
        volume = en["ConfigPage"]["volume"]
        e2e.wait_for("the device page", lambda: shown(volume, "slider"), timeout=30)
        walk.stays("a control of the device page", lambda at: at != ("push button", DEVICE), "Return on the tile")

        # The editor through the schedule switch's icon, on its first day.
        icon = schedule["setActiveHours"]
        monday = button(schedule["monday"])
        walk.tab_to(button(icon), "the schedule switch's icon")
        walk.press("Return", "the editor's first day", to=monday)
        e2e.wait_for("the editor", lambda: shown(schedule["saveSchedule"]), timeout=10)

        # Monday's dialog: its start hour by keys, then its Save.
        start_hour = schedule["startTime"] + ", " + en["Accessibility"]["hour"]
        walk.press("Return", "the day dialog")
        e2e.wait_for("the day dialog", lambda: shown(schedule["addInterval"]), timeout=10)
        walk.tab_to(lambda at: at == ("text", start_hour), "the start hour of Monday's interval")
        walk.type("07")  # Tab selected the hour: it is typed over
        walk.tab_to(button(en["General"]["save"]), "the dialog's Save")
        walk.press("Return", "Monday again", to=monday)
        e2e.wait_for("the dialog to close", lambda: not shown(schedule["addInterval"]), timeout=10)
        row = shown(schedule["monday"])
        assert row.description.startswith("07:00-16:00"), "Monday's row says %r" % row.description

        # Save schedule: the week reaches the backend, the keyboard the icon.
        walk.tab_to(button(schedule["saveSchedule"]), "Save schedule", key="shift+Tab")
        walk.press("Return", "the schedule switch's icon again", to=button(icon))
        saved = e2e.wait_for("the new week on the backend",
                             lambda: (lambda s: s if s[0]["mon"] != week_before["mon"] else None)(backend.schedule()),
                             timeout=20)
        week, enabled = saved
        for day in WORKDAYS:
            assert week[day] == [{"start": "07:00", "end": "16:00"}], "%s on the backend: %s" % (day, week[day])
        assert enabled is True, "the schedule is on after its save"
        assert week["fri"] == week_before["fri"], "Friday kept its own hours: %s" % week["fri"]
        walk.stays("the schedule switch's icon", button(icon), "the end of the save")

        # The editor through the card's "Set playing hours", left by Escape.
        walk.tab_to(button("Show Device Info"), "the information button")
        walk.press("Return", "the card's button, now to hide it", to=button("Hide Device Info"))
        # The card's own, after its time zone: the schedule switch's icon
        # bears the same name.
        walk.tab_to(button(en["DeviceInfo"]["changeTimezone"]), "the card's time zone")
        walk.tab_to(button(schedule["setActiveHours"]), "Set playing hours")
        walk.press("Return", "the editor's first day", to=monday)
        walk.press("Escape", "the information button", to=button("Show Device Info"))
        e2e.wait_for("the card to close", lambda: not shown(schedule["saveSchedule"]), timeout=10)

        # Back to the dashboard, and the account page through the user menu.
        walk.tab_to(button(en["ConfigPage"]["back"]), "the page's back button", key="shift+Tab")
        walk.keys.press("Return")
        e2e.wait_for("the dashboard again", lambda: shown(DEVICE) and not shown(volume, "slider"), timeout=30)
        walk.stays("a control of the dashboard", lambda at: at != ("push button", en["ConfigPage"]["back"]),
                   "Return on the back button")
        walk.tab_to(button(en["AppBar"]["userMenu"]), "the user menu")
        walk.keys.press("Return")
        settings = en["AppBar"]["userSettings"]
        e2e.wait_for("the user menu to open", lambda: shown(settings), timeout=20)
        walk.stays("a control of the user menu", lambda at: True, "Return on the user menu")
        if walk.now() != ("push button", settings):
            walk.tab_to(button(settings), "the account settings entry")
        walk.keys.press("Return")
        edit = user_page["editData"]
        e2e.wait_for("the account page", lambda: shown(edit), timeout=30)
        walk.stays("a control of the account page", lambda at: at != ("push button", settings),
                   "Return on the account settings entry")

        # The form, and a wrong tax number saved by its Save segment.
        walk.tab_to(button(edit), "Edit details")
        walk.press("Return", "the form's button, now to hide it", to=button(user_page["hideForm"]))
        tax_field = ("text", en["UserData"]["nip"])
        walk.tab_to(lambda at: at == tax_field, "the tax number field")
        walk.type("12-34")
        walk.tab_to(button(user_page["save"]), "the form's Save")
        walk.press("Return", "the tax number field", to=lambda at: at == tax_field)
        error = user_page["invalidTaxNumber"]
        field = walk.focused()
        e2e.wait_for("the error spoken with the field (it says %r)" % field.description,
                     lambda: field.description == error, timeout=10)
        assert backend.tax_number() == "5260250995", "a wrong tax number was sent: %s" % backend.tax_number()

        # A right one, saved by Enter in the field.
        walk.keys.press("ctrl+a")
        walk.type("123-456-78-90")
        walk.press("Return", "the tax number field while it saves", to=lambda at: at == tax_field)
        e2e.wait_for("the tax number on the backend", lambda: backend.tax_number() == "123-456-78-90", timeout=20)
        e2e.wait_for("the form to report the save", lambda: shown(user_page["userDataUpdatedSuccess"], "label"),
                     timeout=20)
        walk.stays("the tax number field after the save", lambda at: at == tax_field, "the end of the save")
        field = walk.focused()
        e2e.wait_for("the field without its error (it says %r)" % field.description,
                     lambda: field.description == "", timeout=10)

        walk.assert_whole(program, check.log)
        print("ok: a schedule and the account data saved by keyboard; %d focus stops, all whole"
              % len(walk.visited), flush=True)


if __name__ == "__main__":
    e2e.main(run, needs_keys=True)
