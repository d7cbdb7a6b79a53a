"""A screen reader's review of every signed-in screen the bundle reaches:
the whole accessible tree (each object's name, role, states, children and,
for components, extents) is read right after each navigation, once the
screen has arrived, and right after a live update the backend announces
has rebuilt it. No object a live parent still lists may be defunct, every
listed object answers, one it still holds that is gone says so, no object
is described by its own name (a reader would say it twice), and the
program writes no CRITICAL line.

Screens: the dashboard's devices (grid and list) and groups, a device's
page with its information card, a group's page, the account page with its
plan and its pending orders open, a pending order's summary and its device
order confirmation through its three steps and back (leaving the summary
starts the program over, and a reader that read the summary goes on
reading every 0.3 s through the loading page, asking again what it held),
the pricing page, the support panel, the help page and the licences page. Live updates rename and remove a device,
rename a group, move a device's volume and remove a pending order and the
plan while their screens are shown.

The free-trial and payment set-up pages follow only a new account's
personal data, which this backend's account has; the page tests review
them in-process."""

import json
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

LIVING_ROOM = "00:11:22:33:44:01"
KITCHEN = "00:11:22:33:44:02"
OFFICE = "00:11:22:33:44:05"


class Backend:
    """Changes made elsewhere: a second session of the same account, so the
    program hears them as remote ones."""

    def __init__(self, backend):
        self.base_url = backend.base_url
        self.tokens = backend.login(DEMO_EMAIL, DEMO_PASSWORD)

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base_url + path, data=data, method=method,
                                         headers={"Authorization": self.tokens["access_token"],
                                                  "Session": self.tokens["session"],
                                                  "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            text = reply.read().decode()
            return json.loads(text) if text else None

    def set_volume(self, mac, volume):
        """Sets it and announces AUDIO_UPDATED, which reloads the devices."""
        self.call("POST", "/audio/device/Sonvera", {"device_id": mac, "data": {"volume": volume}})


def press(node):
    """The control's click action, at once: the review that follows is to
    meet the screen as the press leaves it."""
    for i in range(Atspi.Action.get_n_actions(node)):
        if Atspi.Action.get_action_name(node, i) == "click":
            Atspi.Action.do_action(node, i)
            return
    raise AssertionError("%s [%s] has no click action" % (node.get_name(), node.get_role_name()))


class Walker:
    """Reads the program's whole accessible tree over the bus, as a screen
    reader's review does, with nothing but an object's interfaces (which
    never change) taken from the client's cache."""

    def __init__(self, app, log):
        self.app = app
        self.log = log
        self.app.set_cache_mask(Atspi.Cache.INTERFACES)
        self.walks = []  # (where, objects read, CRITICAL lines since the previous walk)
        self.stale = []
        self.repeated = set()  # "role: name" of objects described by their own name
        self.met = []  # what the last walk read
        self.log_seen = 0
        self.seconds = []
        self.at = []

    def log_lines(self):
        """The program's output so far. Read without moving the file's offset,
        which the program shares for its writes."""
        fd = self.log.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace").splitlines()

    def _criticals_since(self):
        lines = self.log_lines()
        new = [line for line in lines[self.log_seen:] if "CRITICAL" in line]
        self.log_seen = len(lines)
        return new

    def _read(self, node):
        """Everything a review asks of one object; raises when it does not answer.
        An object whose description repeats its name is noted: a reader
        would say it twice."""
        name = node.get_name()
        _ = node.get_role()
        if name and node.get_description() == name:
            self.repeated.add("%s: %s" % (node.get_role_name(), name))
        states = node.get_state_set()
        count = node.get_child_count()
        if "Component" in node.get_interfaces():
            Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        return states.contains(Atspi.StateType.DEFUNCT), count

    @staticmethod
    def _still_listed(parent, child):
        try:
            return any(parent.get_child_at_index(i) == child for i in range(parent.get_child_count()))
        except GLib.Error:
            return False

    def walk(self, where):
        started = time.monotonic()
        read = 0
        self.met = []
        suspects = []
        pending = [(self.app, None, 0)]
        while pending:
            node, parent, depth = pending.pop()
            try:
                defunct, count = self._read(node)
            except GLib.Error as e:
                suspects.append((parent, node, "does not answer (%s)" % e.message))
                continue
            read += 1
            self.met.append(node)
            if defunct:
                suspects.append((parent, node, "is defunct"))
                continue
            if depth > 80:
                continue
            for i in reversed(range(count)):
                try:
                    child = node.get_child_at_index(i)
                except GLib.Error:
                    continue  # the list shrank while it was read
                if child is not None:
                    pending.append((child, node, depth + 1))
        # A child gone between its parent's answer and its own is the tree
        # changing under the review; one its parent still lists is stale.
        for parent, child, why in suspects:
            if parent is not None and self._still_listed(parent, child):
                try:
                    described = "%s [%s] under %s [%s]" % (child.get_role_name(), child.get_name(),
                                                           parent.get_role_name(), parent.get_name())
                except GLib.Error:
                    described = "an object under %s" % parent
                self.stale.append("%s: %s %s" % (where, described, why))
        self.walks.append((where, read, self._criticals_since()))
        self.seconds.append(time.monotonic() - started)
        self.at.append(time.monotonic())
        return read

    def keep_reading(self, where, done, every=0.3, after=3, timeout=60):
        """Walks every `every` seconds, as a screen reader's review does,
        until `done` holds and `after` walks more have followed. Before each
        walk it asks again what the walk before the first met, as a reader
        does of what it holds: gone, each must say so without a complaint."""
        held = list(self.met)
        deadline = time.monotonic() + timeout
        reads, left = 0, None
        while left is None or left > 0:
            if time.monotonic() > deadline:
                raise AssertionError("%s: timed out after %d walks" % (where, reads))
            started = time.monotonic()
            reads += 1
            for node in held:
                try:
                    self._read(node)
                except GLib.Error:
                    pass  # gone with its widget, as it may be
            self.walk("%s, walk %d" % (where, reads))
            if left is None and done():
                left = after
            elif left is not None:
                left -= 1
            time.sleep(max(0.0, every - (time.monotonic() - started)))

    def report(self):
        lines = ["%-55s %5d objects, %d CRITICAL, %.1f s at %.1f" % (w, n, len(c), t, a - self.at[0])
                 for (w, n, c), t, a in zip(self.walks, self.seconds, self.at)]
        return "\n".join(lines)


class Screen:
    """Finding, pressing and arriving, each arrival and each live update
    followed by a review of the whole tree."""

    def __init__(self, app, walker, keys):
        self.app, self.walker, self.keys = app, walker, keys

    def find(self, name, role, showing):
        """The object of that name and role; the program is asked in one call
        for the objects of the role."""
        states = Atspi.StateSet.new([Atspi.StateType.SHOWING] if showing else [])
        rule = Atspi.MatchRule.new(states, Atspi.CollectionMatchType.ALL, {}, Atspi.CollectionMatchType.NONE,
                                   [getattr(Atspi.Role, role.upper().replace(" ", "_"))],
                                   Atspi.CollectionMatchType.ANY, [], Atspi.CollectionMatchType.NONE, False)
        for node in Atspi.Collection.get_matches(self.app, rule, Atspi.CollectionSortOrder.CANONICAL, 0, True):
            if node.get_name() == name:
                return node
        return None

    def shown(self, name, role="push button"):
        return self.find(name, role, True)

    def present(self, name, role="push button"):
        """On screen or scrolled out of it."""
        return self.find(name, role, False)

    def arrive(self, where, landmark, role="push button", gone=None, timeout=30):
        """Walks at once (the screen may still be changing), then once the
        landmark is there (and `gone` no longer shows) walks again."""
        self.walker.walk(where + ": right after")
        found = landmark if callable(landmark) else lambda: self.present(landmark, role)
        e2e.wait_for(where, lambda: found() and not (gone and self.shown(*gone)), timeout=timeout, step=0.05)
        self.walker.walk(where)

    def click(self, name, role="push button"):
        press(e2e.wait_for("%s [%s]" % (name, role), lambda: self.present(name, role), timeout=30, step=0.05))

    def activate_tile(self, name):
        """A tile takes Enter like a button."""
        def focused():
            tile = self.shown(name)
            if tile is None:
                return False
            if not tile.get_state_set().contains(Atspi.StateType.FOCUSED):
                # The window must be the active one for its focus to count.
                e2e.xdotool("windowfocus", "--sync", self.keys.window)
                Atspi.Component.grab_focus(tile)
            return tile.get_state_set().contains(Atspi.StateType.FOCUSED)

        e2e.wait_for("the focus on the tile %s" % name, focused, timeout=20)
        self.keys.press("Return")

    def announced(self, where, done):
        """Walks once a live update the program has heard has rebuilt the
        screen, which `done` tells."""
        heard = self.walker.log_seen
        e2e.wait_for("the live update on " + where,
                     lambda: any("[WS] Event:" in line for line in self.walker.log_lines()[heard:]), timeout=20)
        e2e.wait_for("the rebuild of " + where, done, timeout=20)
        self.walker.walk(where + ": rebuilt by a live update")

    def width(self, node):
        return Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN).width


def run():
    en = e2e.translations("en")
    with e2e.Check() as check:
        e2e.Keyring.store_session(check.backend.login(DEMO_EMAIL, DEMO_PASSWORD))
        e2e.Keyring.store("email", DEMO_EMAIL)  # as a sign-in keeps it, for the billing step
        elsewhere = Backend(check.backend)
        # A second pending order, removed later while the account page shows it.
        extra_order = elsewhere.call("POST", "/create_order",
                                     {"payment_provider": "stripe", "devices": {"mini": 1}})["master_order_id"]

        program = check.start_program()
        app = e2e.application()
        walker = Walker(app, check.log)
        screen = Screen(app, walker, e2e.Keyboard(program.pid))
        shown, present, arrive, click = screen.shown, screen.present, screen.arrive, screen.click
        activate_tile, announced, width = screen.activate_tile, screen.announced, screen.width
        try:
            # The dashboard's devices.
            e2e.wait_for("the dashboard", lambda: shown("User menu"), timeout=60)
            arrive("devices", "Living room")

            # A rename and a removal made elsewhere reach the grid.
            elsewhere.call("PUT", "/devices/Sonvera/" + KITCHEN, {"name": "Kitchen two"})
            elsewhere.call("DELETE", "/devices/Sonvera", {"id": OFFICE})
            elsewhere.set_volume(KITCHEN, 5)
            announced("devices", lambda: shown("Kitchen two") and not shown("Office"))

            # The same as a list, and a live update of the list (the view
            # switch's two buttons are toggles, the shown view's checked).
            click(en["Dashboard"]["listView"], "toggle button")
            # A row spans the list, a tile is a column of the grid.
            arrive("devices as a list", lambda: (lambda row: row and width(row) > 400)(present("Kitchen two")))
            elsewhere.call("PUT", "/devices/Sonvera/" + KITCHEN, {"name": "Kitchen three"})
            elsewhere.set_volume(KITCHEN, 6)
            announced("devices as a list", lambda: present("Kitchen three"))
            click(en["Dashboard"]["gridView"], "toggle button")
            arrive("devices as tiles", lambda: (lambda tile: tile and width(tile) < 400)(shown("Living room")))

            # A device's page (its tile clicked through its action, as a
            # screen reader or a switch does), a live change of its volume,
            # its information card.
            click("Living room")
            volume = en["ConfigPage"]["volume"]
            arrive("the device page", volume, role="slider")
            slider = shown(volume, "slider")
            before = Atspi.Value.get_current_value(slider)
            elsewhere.set_volume(LIVING_ROOM, int(before) + 2 if before < 15 else int(before) - 2)
            announced("the device page", lambda: Atspi.Value.get_current_value(slider) != before)
            click("Show Device Info")
            arrive("the information card", "Hide Device Info")
            click("Hide Device Info")
            arrive("the information card closed", "Show Device Info")
            click(en["ConfigPage"]["back"])
            arrive("the devices after the device page", "Living room", gone=(volume, "slider"))

            # The groups, a rename made elsewhere, and a group's page.
            click(en["Dashboard"]["groups"], "toggle button")
            arrive("groups", "Group options: Ground floor")
            elsewhere.call("PATCH", "/groups", {"group_id": "2", "name": "Garden"})
            elsewhere.set_volume(KITCHEN, 7)
            announced("groups", lambda: shown("Group options: Garden"))
            activate_tile("Ground floor")
            arrive("the group page", en["GroupConfigPage"]["banner"], role="label")
            click(en["ConfigPage"]["back"])
            arrive("the groups after the group page", "Group options: Ground floor")

            # The account page: the plan and the pending orders open.
            click("User menu")
            click(en["AppBar"]["userSettings"])
            pending = en["PendingOrders"]["title"]
            arrive("the account page", pending, role="toggle button")
            click(pending, "toggle button")
            arrive("the pending orders", extra_order, role="label")

            # An order's summary, its device order confirmation through its
            # three steps and back, and the summary again.
            click(en["PendingOrders"]["completePaymentOf"].replace("{part}", en["PendingOrders"]["devicesOrder"])
                  .replace("{orderId}", "MO-1000"))
            devices_button = en["PricingPage"]["orderDevicesButton"]
            arrive("the order's summary", devices_button)
            consent = (en["PricingPage"]["checkoutTermsPrefix"] + en["CreateAccount"]["termsAndConditions"]
                       + en["payments"]["stripeConsent"])
            click(consent, "check box")
            e2e.wait_for("the devices button to take a press", lambda: present(devices_button).get_state_set().contains(
                Atspi.StateType.SENSITIVE), timeout=20)
            click(devices_button)
            order = en["DeviceOrder"]
            arrive("the order confirmation", order["addressLabel"], role="text")
            click(order["inShipment"].replace("{control}", en["PricingPage"]["increaseQuantity"].replace(
                "{name}", en["PendingOrders"]["devices"]["box"])).replace("{number}", "1"))
            for field, text in ((order["addressLabel"], "Main 1"), (en["UserData"]["city"], "Warszawa"),
                                (en["UserData"]["postalCode"], "00-950"), (order["phoneLabel"], "500600700")):
                Atspi.EditableText.set_text_contents(e2e.wait_for(field, lambda: present(field, "text")), text)
            e2e.wait_for("the box assigned", lambda: present("1 / 1", "label"), timeout=20)
            click(order["continue"])
            arrive("the billing step", order["taxNumber"], role="text")
            tax = present(order["taxNumber"], "text")
            e2e.wait_for("the billing data read", lambda: Atspi.Text.get_text(tax, 0, -1) == "5260250995", timeout=20)
            click(order["continue"])
            # Its title is a heading, read once: no label repeats it inside.
            arrive("the order's confirmation step", order["orderSummary"], role="heading")
            back = en["PricingPage"]["backButton"]
            click(back)
            arrive("the billing step again", order["taxNumber"], role="text")
            click(back)
            arrive("the shipping step again", order["addressLabel"], role="text")
            click(back)
            arrive("the summary after the order confirmation", devices_button, gone=(order["continue"], "push button"))
            # Leaving an existing order's summary starts the program over. A
            # screen reader that had read the summary goes on reading while
            # the loading page stands in for it.
            click(back)
            walker.keep_reading("the summary left for the loading page", lambda: present("Living room"))
            arrive("the dashboard after the summary", "Living room")
            click("User menu")
            click(en["AppBar"]["userSettings"])
            arrive("the account page again", pending, role="toggle button")
            click(pending, "toggle button")
            arrive("the pending orders again", extra_order, role="label")

            elsewhere.call("DELETE", "/delete-order/" + extra_order)
            announced("the pending orders", lambda: not shown(extra_order, "label"))
            elsewhere.call("DELETE", "/delete-subscription/sub_demo_1")
            announced("the account's plan", lambda: not shown("Basic, Details"))

            # The pricing page and back.
            click(en["UserPage"]["addAnotherPlan"])
            arrive("the pricing page", en["PricingPage"]["title"], role="label")
            click(en["PricingPage"]["backButton"])
            arrive("the account page after the pricing page", pending, role="toggle button")

            # The support panel.
            click(en["UserPage"]["contactBannerOpenButton"])
            arrive("the support panel", en["UserPage"]["contactPanelClose"])
            click(en["UserPage"]["contactPanelClose"])
            arrive("the support panel closed", en["UserPage"]["contactBannerOpenButton"])

            # The help page and the licences.
            click("Help")
            arrive("the help page", en["LicensesPage"]["title"])
            click(en["LicensesPage"]["title"])
            arrive("the licences page", en["LicensesPage"]["back"], gone=(en["LicensesPage"]["title"], "push button"))
            click(en["LicensesPage"]["back"])
            arrive("the help page after the licences", en["LicensesPage"]["title"])

        finally:
            print(walker.report(), flush=True)
        assert program.poll() is None, "the program stopped"
        assert not walker.stale, "%d listed objects were stale, first: %s" % (len(walker.stale), walker.stale[:5])
        assert not walker.repeated, "described by their own names: %s" % sorted(walker.repeated)
        critical = [(w, c) for w, _, cs in walker.walks for c in cs]
        assert not critical, "the program wrote %d CRITICAL lines, first: %s" % (len(critical), critical[:3])
        print("ok: %d walks of %d objects in all, no stale object, no CRITICAL line"
              % (len(walker.walks), sum(n for _, n, _ in walker.walks)), flush=True)


if __name__ == "__main__":
    e2e.main(run, needs_keys=True)
