"""An order and its payment by keyboard alone, as a screen-reader user makes
them: from the account page "Add another plan" opens the pricing page, the
quantity button adds a Sonvera Box, Continue leads to the summary, Space
ticks the terms and Enter confirms the order; the devices' pay button opens
the order confirmation, which opens on the shipment's first field, where
the shipment is typed in and given its box, the billing step takes the
focus on its first field and its data (read from the account) are passed,
the summary opens on its heading, and Enter on "Pay now"
starts the payment: the browser gets the payment page and the overlay takes
the focus; Enter on its Cancel closes it and gives the keyboard back to
"Pay now", where Enter pays again.

Keys are real key presses through the X server (xdotool); AT-SPI reads where
the focus is. Every control that takes the focus on the way has a name, is
a control rather than a container, takes input and lies inside the window
(never scrolled out of sight or beyond its edge), and the program writes no
CRITICAL line."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402

def run():
    en = e2e.translations("en")
    pricing, order_texts = en["PricingPage"], en["DeviceOrder"]
    box = "Sonvera Box"
    with e2e.Check() as check:
        browser = check.record_browser()
        backend, log = check.backend, check.log
        e2e.Keyring.store_session(backend.login(DEMO_EMAIL, DEMO_PASSWORD))
        e2e.Keyring.store("email", DEMO_EMAIL)  # as the password sign-in keeps it

        program = check.start_program()
        app = e2e.application()
        walk = e2e.FocusWalk(app, e2e.Keyboard(program.pid))
        keys, press, tab_to, stays, focused_node = walk.keys, walk.press, walk.tab_to, walk.stays, walk.focused

        def shown(name, role):
            return e2e.shown(app, name, role)

        def anywhere(name, role):
            """The control of that name and role, shown or scrolled out of sight."""
            predicate, _ = e2e.dogtail()
            return app.findChild(predicate.GenericPredicate(name=name, roleName=role), retry=False,
                                 requireResult=False, showingOnly=False)

        def button_named(name):
            return lambda at: at == ("push button", name)

        # The account page through the user menu.
        e2e.wait_for("the dashboard", lambda: shown(en["AppBar"]["userMenu"], "push button"), timeout=60)
        tab_to(button_named(en["AppBar"]["userMenu"]), "the user menu")
        keys.press("Return")
        settings = en["AppBar"]["userSettings"]
        e2e.wait_for("the user menu to open", lambda: shown(settings, "push button"), timeout=20)
        tab_to(button_named(settings), "the account settings entry")
        keys.press("Return")

        another = en["UserPage"]["addAnotherPlan"]
        e2e.wait_for("the account page", lambda: shown(another, "push button"), timeout=30)
        tab_to(button_named(another), "Add another plan")
        keys.press("Return")

        # The pricing page: one box by its quantity button.
        more = pricing["increaseQuantity"].replace("{name}", box)
        quantity = pricing["quantityOf"].replace("{name}", box)
        e2e.wait_for("the pricing page", lambda: anywhere(more, "push button"), timeout=30)
        field = e2e.wait_for("the quantity field of " + box, lambda: anywhere(quantity, "text"), timeout=10)
        tab_to(button_named(more), "the increase button of " + box)
        keys.press("Return")
        e2e.wait_for("one box in the quantity field (it holds %r)" % field.text, lambda: field.text == "1",
                     timeout=10)
        stays("the increase button", button_named(more))
        tab_to(button_named(pricing["continue"]), "Continue")
        keys.press("Return")

        # The summary: the terms by Space, the order by Enter.
        e2e.wait_for("the summary", lambda: shown(pricing["summaryTitle"], "label"), timeout=30)
        confirm = pricing["confirmPlan"]
        tab_to(lambda at: at[0] == "check box", "the terms box")
        keys.press("space")
        e2e.wait_for("the terms to be ticked", lambda: (lambda n: n is not None and n.roleName == "check box"
                                                         and n.checked)(focused_node()), timeout=10)
        stays("the terms box", lambda at: at[0] == "check box")
        e2e.wait_for("the confirm button to be enabled",
                     lambda: (lambda b: b is not None and b.sensitive)(anywhere(confirm, "push button")), timeout=20)
        tab_to(button_named(confirm), "the confirm button")
        keys.press("Return")

        pay_devices = pricing["orderDevices"]
        devices_button = e2e.wait_for(
            "the order to be created with its devices' pay button",
            lambda: app.findChild(lambda n: n.roleName == "push button" and n.name.startswith(pay_devices)
                                  and n.sensitive, retry=False, requireResult=False, showingOnly=False), timeout=30)
        devices_name = devices_button.name
        tab_to(button_named(devices_name), "the devices' pay button", key="shift+Tab")
        keys.press("Return")

        # The shipment by keyboard.
        address = order_texts["addressLabel"]
        e2e.wait_for("the order confirmation", lambda: anywhere(address, "text"), timeout=30)
        # It opens on the first shipment's first field, not on the banner's flag.
        stays("the first shipment's address field", lambda at: at == ("text", address))
        for label, text in ((address, "Main Street 1"), (en["UserData"]["city"], "Krakow"),
                            (en["UserData"]["postalCode"], "30-001"), (order_texts["phoneLabel"], "500600700")):
            if walk.now() != ("text", label):
                tab_to(lambda at, label=label: at == ("text", label), "the field " + label)
            keys.type(text)
            entry = anywhere(label, "text")
            e2e.wait_for("%r in %s (it holds %r)" % (text, label, entry.text), lambda: entry.text == text, timeout=10)
        def in_shipment(control):
            return order_texts["inShipment"].replace("{control}", control).replace("{number}", "1")
        tab_to(button_named(in_shipment(more)), "the shipment's increase button of " + box)
        keys.press("Return")
        fewer = in_shipment(pricing["decreaseQuantity"].replace("{name}", box))
        e2e.wait_for("the box in the shipment",
                     lambda: (lambda b: b is not None and b.sensitive)(anywhere(fewer, "push button")), timeout=10)
        # The last box is given: its own button is spent, and the focus waits
        # on it rather than go on by itself; Tab goes on from there.
        tab_to(button_named(order_texts["continue"]), "Continue")
        keys.press("Return")
        # The billing step takes the focus on its first field once its form
        # has come (the account is read meanwhile).
        stays("the billing step's first field", lambda at: at == ("text", order_texts["email"]))

        # Billing data come from the account; Continue again.
        e2e.wait_for("the billing step with the account's data",
                     lambda: (lambda f: f is not None and f.text == "Demo")(anywhere(order_texts["name"], "text")),
                     timeout=30)
        e2e.wait_for("the e-mail of the account", lambda: (lambda f: f is not None and f.text == DEMO_EMAIL)(
            anywhere(order_texts["email"], "text")), timeout=10)
        tab_to(button_named(order_texts["continue"]), "Continue of the billing step")
        keys.press("Return")
        stays("the summary's heading", lambda at: at == ("heading", order_texts["orderSummary"]))

        # The payment by Enter.
        pay_now = order_texts["payNow"]
        pay = e2e.wait_for("the summary's enabled pay button",
                           lambda: app.findChild(lambda n: n.roleName == "push button" and n.name.startswith(pay_now)
                                                 and n.sensitive, retry=False, requireResult=False,
                                                 showingOnly=False), timeout=30)
        pay_name = pay.name
        tab_to(button_named(pay_name), "Pay now")
        keys.press("Return")
        opened = e2e.wait_for("the browser to get the payment page", browser.opened, timeout=30)
        assert len(opened) == 1 and "/checkout/" in opened[0] and opened[0].endswith("/payment"), \
            "the browser got %s" % opened
        assert opened[0].startswith(backend.base_url), "the payment page is the backend's: %s" % opened
        e2e.wait_for("the payment overlay",
                     lambda: shown(order_texts["paymentInProgress"], "dialog"), timeout=20)
        cancel = order_texts["cancel"]
        conclude = order_texts["concludeOrder"]
        stays("the overlay's buttons", lambda at: at in (("push button", cancel), ("push button", conclude)))

        # Tab keeps to the overlay; Enter on Cancel closes it.
        in_overlay = []
        for _ in range(3):
            in_overlay.append(press("Tab", "the overlay's other button"))
        assert set(in_overlay) <= {("push button", cancel), ("push button", conclude)}, \
            "Tab left the overlay: %s" % in_overlay
        if walk.now() != ("push button", cancel):
            tab_to(button_named(cancel), "the overlay's Cancel", presses=2)
        keys.press("Return")
        e2e.wait_for("the overlay to close", lambda: not shown(order_texts["paymentInProgress"], "dialog"),
                     timeout=20)
        # The keyboard is back on the pay button, and Enter pays again.
        stays("the pay button", button_named(pay_name))
        assert browser.opened() == opened, "Cancel opened nothing more: %s" % browser.opened()
        keys.press("Return")
        e2e.wait_for("the browser to get the payment page again", lambda: len(browser.opened()) == 2, timeout=30)
        e2e.wait_for("the overlay again", lambda: shown(order_texts["paymentInProgress"], "dialog"), timeout=20)

        walk.assert_whole(program, log)
        print("ok: account page to a payment and its cancel by keyboard; %d focus stops, all whole"
              % len(walk.visited), flush=True)


if __name__ == "__main__":
    e2e.main(run, needs_keys=True)
