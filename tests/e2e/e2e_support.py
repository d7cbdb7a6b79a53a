"""What the end-to-end checks share: the fake backend as a process, the
program under test, the keyring through secret-tool, and AT-SPI look-ups
that wait."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77  # ctest's SKIP_RETURN_CODE for these checks

SCHEMA = "pl.corvel_works.sonvera_user_app.Storage"
APPLICATION = "pl.corvel_works.sonvera_user_app"


def prerequisites_required():
    """True where a missing prerequisite is a fault of the machine, not a
    reason to pass over the check: under CI, and in a run of ./scripts/test,
    whose setup has installed them."""
    return os.environ.get("CI") == "true" or os.environ.get("SONVERA_TEST_PREREQUISITES") == "required"


def skip(reason):
    """Passes over the check for want of `reason`, or fails it where the
    prerequisites are required: ctest does not count a skip as a failure."""
    if prerequisites_required():
        print("FAIL: %s, and this run requires it" % reason, flush=True)
        sys.exit(1)
    print("SKIP: " + reason, flush=True)
    sys.exit(SKIP)


def env(name, default=None):
    value = os.environ.get(name, default)
    if value is None:
        raise SystemExit("the environment lacks " + name)
    return value


def e2e_port():
    """The port of the check's fake backend: SONVERA_E2E_PORT where it is
    set, else 0, for whichever port is free, so that two test runs on one
    machine, or two checks of one run, never meet on the same port."""
    return int(os.environ.get("SONVERA_E2E_PORT", "0"))


class FakeBackend:
    """The fake_backend_server executable with the demo account."""

    def __init__(self, port):
        self.port = port
        self.proc = subprocess.Popen([env("SONVERA_FAKE_BACKEND"), "--port", str(port), "--demo"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("listening on http://127.0.0.1:"):
            self.stop()
            raise SystemExit("the fake backend did not start: " + line)
        self.base_url = line[len("listening on "):]

    def login(self, email, password):
        """The token set the backend answers to a password sign-in."""
        credential = base64.b64encode(("%s:%s" % (email, password)).encode()).decode()
        request = urllib.request.Request(self.base_url + "/login/user/linux", method="POST",
                                         headers={"Authorization": "Bearer " + credential})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read().decode())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class Keyring:
    """This application's items in the Secret Service, as its plug-in keeps them."""

    @staticmethod
    def available():
        if not shutil.which("secret-tool") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            return False
        try:
            Keyring.store("e2e_probe", "1")
            ok = Keyring.lookup("e2e_probe") == "1"
            Keyring.clear("e2e_probe")
            return ok
        except (subprocess.SubprocessError, OSError):
            return False

    @staticmethod
    def _attributes(key):
        return ["xdg:schema", SCHEMA, "application", APPLICATION, "key", key]

    @staticmethod
    def store(key, value):
        subprocess.run(["secret-tool", "store", "--label=" + APPLICATION + " " + key] + Keyring._attributes(key),
                       input=value, text=True, check=True, timeout=10)

    @staticmethod
    def lookup(key):
        done = subprocess.run(["secret-tool", "lookup"] + Keyring._attributes(key), capture_output=True, text=True,
                              timeout=10)
        return done.stdout if done.returncode == 0 and done.stdout else None

    @staticmethod
    def clear(key):
        subprocess.run(["secret-tool", "clear"] + Keyring._attributes(key), timeout=10)

    @staticmethod
    def store_session(tokens):
        Keyring.store("Session", tokens["session"])
        Keyring.store("access_token", tokens["access_token"])
        Keyring.store("refresh_token", tokens["refresh_token"])
        Keyring.store("access_expiration_time", str(tokens["access_expiration_time"]))


class RecordingBrowser:
    """The desktop's web browser for this check: a handler registered for
    http and https in the check's own XDG folders (the program opens links
    through GIO's default handler) that writes every address it is handed
    to a file instead of opening it."""

    DESKTOP_ID = "sonvera-e2e-browser.desktop"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="sonvera-browser-")
        self.record = os.path.join(self.dir, "opened")
        script = os.path.join(self.dir, "browser")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf \'%%s\\n\' "$1" >> "%s"\n' % self.record)
        os.chmod(script, 0o755)
        applications = os.path.join(env("XDG_DATA_HOME"), "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, self.DESKTOP_ID), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recording browser\nNoDisplay=true\n"
                    "Exec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % script)
        config = env("XDG_CONFIG_HOME")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=%s\nx-scheme-handler/https=%s\n"
                    % (self.DESKTOP_ID, self.DESKTOP_ID))

    def opened(self):
        """The addresses handed to the browser so far, in order."""
        try:
            with open(self.record, encoding="utf-8") as f:
                return [line for line in f.read().splitlines() if line]
        except FileNotFoundError:
            return []

    def remove(self):
        applications = os.path.join(env("XDG_DATA_HOME"), "applications")
        for path in (os.path.join(applications, self.DESKTOP_ID), os.path.join(env("XDG_CONFIG_HOME"), "mimeapps.list")):
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


def translations(code="en"):
    path = os.path.join(env("SONVERA_BUNDLE_DIR"), "data", "assets", "translations", code + ".json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


DEMO_EMAIL = "demo@sonvera.test"
DEMO_PASSWORD = "Demo-pass-2026"
APP_NAME = "sonvera_user_app"


SESSION_KEYS = ("Session", "access_token", "refresh_token", "access_expiration_time", "username", "email")


def clear_session():
    """Takes every item a sign-in stores out of the keyring."""
    for key in SESSION_KEYS:
        Keyring.clear(key)


class Check:
    """One check's fake backend and program: it starts with no session in
    the keyring, and however it ends, the program (its output printed after
    a failure) and the backend are stopped and no session is left behind.

        with e2e.Check() as check:
            program = check.start_program()
    """

    def __enter__(self):
        self.backend = FakeBackend(e2e_port())
        self.log = tempfile.TemporaryFile(mode="w+")
        self.program = None
        self.browser = None
        clear_session()
        return self

    def record_browser(self):
        """Stands a recording browser in for the desktop's (before the program starts)."""
        self.browser = RecordingBrowser()
        return self.browser

    def start_program(self):
        self.program = start_program(self.log, self.backend.base_url)
        return self.program

    def __exit__(self, exc_type, exc, tb):
        stop_program(self.program, self.log, exc_type is not None)
        self.backend.stop()
        if self.browser is not None:
            self.browser.remove()
        clear_session()
        if exc_type is None and self.program is not None:
            self.log.seek(0)
            found = toolkit_complaints(self.log.read())
            if found:
                raise AssertionError("the program wrote %d CRITICAL or WARNING lines, first: %s"
                                     % (len(found), found[:3]))
        return False


# How GLib prints a CRITICAL or a WARNING: "(program:pid): Domain-LEVEL **: time: text",
# or "** (program:pid): LEVEL **: time: text" when it has no domain.
COMPLAINT = re.compile(r"^(?:\*\* )?(?:\(\S+:\d+\): )?(?:([\w-]+)-)?(CRITICAL|WARNING) \*\*: ")

# Complaints of the session around the program rather than of the program:
# the accessibility bus's client library speaks of the bus it reaches.
NOT_THE_PROGRAMS = {"dbind", "atk-bridge"}


def toolkit_complaints(output):
    """The lines of the program's output in which GLib, GTK, ATK or another
    library of its own reports a CRITICAL or a WARNING."""
    found = []
    for line in output.splitlines():
        m = COMPLAINT.match(line)
        if m and m.group(1) not in NOT_THE_PROGRAMS:
            found.append(line)
    return found


def assert_named_and_clean(visited, program, log):
    """How a keyboard check ends: every focus stop in `visited` ((role,
    name) pairs) had a name, the program still runs and its output holds no
    CRITICAL line."""
    unnamed = [at for at in visited if not at[1]]
    assert not unnamed, "controls without a name took the focus: %s" % unnamed
    assert program.poll() is None, "the program stopped"
    log.seek(0)
    critical = [line for line in log.read().splitlines() if "CRITICAL" in line]
    assert not critical, "the program wrote %d CRITICAL lines, first: %s" % (len(critical), critical[:3])


DESKTOP_COORDS = 0  # pyatspi.DESKTOP_COORDS

# Roles a focus stop must not have: what takes the keyboard is a control,
# not a container or an object of no kind.
NOT_CONTROLS = ("invalid", "unknown", "filler", "panel", "redundant object")


def box_of(node):
    """The object's extents on the screen: (x, y, width, height)."""
    e = node.queryComponent().getExtents(DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def scrolled_by(node):
    """For a fault: the scrolled area around `node`, where it lies and how
    far its scroll bar stands, or nothing."""
    try:
        pane = node.parent
        while pane is not None and pane.roleName != "scroll pane":
            pane = pane.parent
        if pane is None:
            return ""
        bars = []
        for i in range(pane.childCount):
            bar = pane.getChildAtIndex(i)
            if bar is not None and bar.roleName == "scroll bar":
                value = bar.queryValue()
                bars.append("%g of %g" % (value.currentValue, value.maximumValue))
        return "; its scrolled area at %s, scrolled %s" % (box_of(pane), ", ".join(bars) or "(no bar)")
    except Exception as e:  # gone meanwhile
        return "; its scrolled area unreadable (%s)" % e


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return w > 0 and h > 0 and x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


class FocusWalk:
    """Where the keyboard goes, key by key: real key presses into the
    program's window and, after each, the object that has the focus read
    over AT-SPI. Every stop must be a named control (not a container), shown,
    sensitive and whole inside the window; a scrolled area may glide to it
    first, within a bound. A stop that falls short is kept as a fault, with
    the key that led there, for the check to report at its end.

    With `unlisted`, the walk also follows the focus events a screen reader
    follows, which name a focused object that no parent lists (a toolkit's
    inner button); without, it finds the focus in the tree alone."""

    def __init__(self, app, keys, unlisted=True):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.app, self.keys = app, keys
        self.visited = []  # (role, name) of every stop
        self.faults = []
        self._context, self._focused_state = GLib.MainContext.default(), Atspi.StateType.FOCUSED
        self._heard = None
        self._listener = Atspi.EventListener.new(self._on_focus)
        if unlisted:
            self._listener.register("object:state-changed:focused")

    def _on_focus(self, event):
        if event.detail1:
            self._heard = event.source
        elif self._heard is not None and event.source == self._heard:
            self._heard = None

    def window(self):
        return self.app.findChild(lambda n: n.roleName == "frame", recursive=False, retry=False, requireResult=False)

    def focused(self):
        # Hidden ones too: a focused object that does not report itself
        # showing is a fault to report, not one to wait out.
        listed = self.app.findChild(lambda n: n.focused, retry=False, requireResult=False, showingOnly=False)
        while self._context.pending():
            self._context.iteration(False)
        if listed is not None:
            return listed
        heard = self._heard
        try:
            if heard is not None and heard.getState().contains(self._focused_state):
                return heard
        except Exception:  # gone with its widget
            self._heard = None
        return None

    def now(self):
        node = self.focused()
        return (node.roleName, node.name) if node is not None else None

    def note(self, node, led_by):
        """Records a stop; `led_by` says which key led there, for a fault."""
        at = (node.roleName, node.name)
        self.visited.append(at)
        seen = {}

        def whole():
            # A rebuild may since have handed the focus to the same control
            # made anew: the stop is the one focused now.
            now = self.focused()
            at_now = now if now is not None and (now.roleName, now.name) == at else node
            seen["where"], seen["window"] = box_of(at_now), box_of(self.window())
            seen["showing"], seen["sensitive"] = at_now.showing, at_now.sensitive
            return (at[1] and at[0] not in NOT_CONTROLS and seen["showing"] and seen["sensitive"]
                    and inside(seen["where"], seen["window"]))

        try:
            wait_for("a whole stop", whole, timeout=5, step=0.1)
        except AssertionError:
            self.faults.append("%s: %s %r at %s in the window %s, %s, %s%s" % (
                led_by, at[0], at[1], seen.get("where"), seen.get("window"),
                "showing" if seen.get("showing") else "not showing",
                "sensitive" if seen.get("sensitive") else "insensitive", scrolled_by(node)))
        return at

    def press(self, key, what, to=None, timeout=10):
        """Presses `key` and waits until the focus has moved (to a stop that
        `to` accepts, when given); gives the stop."""
        before = self.now()
        self.keys.press(key)

        def arrived():
            node = self.focused()
            if node is None:
                return None
            at = (node.roleName, node.name)
            return node if (to(at) if to else at != before) else None

        try:
            node = wait_for("the focus", arrived, timeout=timeout)
        except AssertionError:
            raise AssertionError("%s from %s did not take the focus to %s: it is on %s (%s)"
                                 % (key, before, what, self.now(), self.keys.where()))
        return self.note(node, "%s towards %s" % (key, what))

    def tab_to(self, matches, what, key="Tab", presses=80):
        """Presses `key` until the focus is on a stop that `matches`."""
        for _ in range(presses):
            at = self.press(key, what)
            if matches(at):
                return at
        raise AssertionError("%d presses of %s never reached %s (last stops: %s)"
                             % (presses, key, what, self.visited[-presses:]))

    def type(self, text):
        """Types `text` over the focused field's selected text, so that the
        field holds it; the focus stays on the field."""
        at = self.now()
        self.keys.type(text)
        wait_for("%r in %s" % (text, at), lambda: (lambda n: n is not None and n.text == text)(self.focused()),
                 timeout=10)
        return self.stays("the field typed into", lambda now: now == at, "typing %r" % text)

    def stays(self, what, matches, led_by="a key that acts in place"):
        """The focus is (or comes back) on a stop that `matches`."""
        node = wait_for("the focus on %s (now %s)" % (what, self.now()),
                        lambda: (lambda n: n if n is not None and matches((n.roleName, n.name)) else None)(
                            self.focused()), timeout=10)
        return self.note(node, led_by)

    def assert_whole(self, program, log):
        """How a walk ends: no stop fell short, the program still runs and
        wrote no CRITICAL line."""
        assert not self.faults, "%d focus stops fell short: %s" % (len(self.faults), self.faults)
        assert_named_and_clean(self.visited, program, log)


def main(run, needs_keys=False):
    """A check's entry point: `run` with a private accessibility bus (and,
    with `needs_keys`, real key presses through xdotool); a failed
    assertion is printed and ends the check with status 1."""
    if needs_keys and not shutil.which("xdotool"):
        skip("xdotool is not installed (./scripts/setup installs it)")
    try:
        run_with_accessibility(run)
    except AssertionError as e:
        print("FAIL: %s" % e, flush=True)
        sys.exit(1)


def run_with_accessibility(run):
    """Runs `run` with a private accessibility bus; skips where the session
    has no display, no Secret Service or no way to start the bus."""
    if not os.environ.get("DISPLAY"):
        skip("no display")
    if not Keyring.available():
        skip("no Secret Service in this session")
    a11y = AccessibilityBus()
    if not a11y.start():
        a11y.stop()
        skip("no AT-SPI bus and registry can be started here")
    try:
        run()
    finally:
        a11y.stop()


def dogtail():
    """dogtail's `predicate` and `tree`, set up for the session's own bus."""
    from dogtail.config import config
    config.checkForA11y = False  # the session enables it through GTK_A11Y, not through dconf
    config.searchCutoffCount = 2
    config.defaultDelay = 0.2
    from dogtail import predicate, tree
    return predicate, tree


def application(timeout=30):
    """The program's node on the accessibility bus, once it is there."""
    predicate, tree = dogtail()
    return wait_for("the program on the accessibility bus",
                    lambda: tree.root.findChild(predicate.GenericPredicate(name=APP_NAME, roleName="application"),
                                                recursive=False, retry=False, requireResult=False),
                    timeout=timeout)


def shown(app, name, role):
    """The showing control of that name and role, or None."""
    predicate, _ = dogtail()
    return app.findChild(predicate.GenericPredicate(name=name, roleName=role), retry=False, requireResult=False,
                         showingOnly=True)


def stop_program(program, log_file, failed):
    """Ends the program; after a failure its output is printed for the reader."""
    if program is not None:
        if program.poll() is None:
            program.terminate()
            try:
                program.wait(10)
            except Exception:
                program.kill()
        if failed:
            log_file.seek(0)
            print("--- the program's output ---\n" + log_file.read()[-20000:], flush=True)


def start_program(log_file, backend_url):
    """The bundle's program, on the fake backend at `backend_url`; its output
    (the developer log included) goes to `log_file`. The test bundle is built
    for a loopback backend and so takes the one its harness names."""
    child_env = dict(os.environ)
    child_env.update({"NO_AT_BRIDGE": "0", "GTK_A11Y": "atspi", "G_MESSAGES_DEBUG": "sonvera",
                      "SONVERA_TEST_BACKEND_URL": backend_url})
    return subprocess.Popen([os.path.join(env("SONVERA_BUNDLE_DIR"), "sonvera_user_app")], env=child_env,
                            stdout=log_file, stderr=subprocess.STDOUT)


class AccessibilityBus:
    """A private accessibility bus with its registry for this check alone.

    The session's own bus is started on demand with the environment of the
    session daemon, whose runtime directory other sessions on the same
    machine may share; a bus of our own, named through AT_SPI_BUS_ADDRESS
    (read by every AT-SPI client, the program's bridge included), cannot
    collide with theirs."""

    CONFIG = "/usr/share/defaults/at-spi2/accessibility.conf"
    REGISTRY = "/usr/libexec/at-spi2-registryd"

    def __init__(self):
        self.procs = []
        self.dir = tempfile.mkdtemp(prefix="sonvera-a11y-")
        self.address = None

    def start(self):
        """True when the bus and its registry run."""
        if not (shutil.which("dbus-daemon") and os.path.exists(self.CONFIG) and os.path.exists(self.REGISTRY)):
            return False
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + self.CONFIG, "--nofork", "--print-address",
                                "--address=unix:path=" + os.path.join(self.dir, "bus")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        self.address = bus.stdout.readline().strip()
        if not self.address:
            return False
        os.environ["AT_SPI_BUS_ADDRESS"] = self.address
        self.procs.append(subprocess.Popen([self.REGISTRY], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # A busy machine starts the registry late: wait for its name, by the clock.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            done = subprocess.run(["dbus-send", "--bus=" + self.address, "--print-reply", "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                   "string:org.a11y.atspi.Registry"], capture_output=True, text=True, timeout=10)
            if "boolean true" in done.stdout:
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for(what, find, timeout=30.0, step=0.25):
    """Calls `find` until it gives something; fails the check after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            found = find()
            if found:
                return found
        except Exception as e:  # the tree changes under our feet while pages are replaced
            last_error = e
        time.sleep(step)
    raise AssertionError("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))


def xdotool(*args):
    done = subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=20)
    if done.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (" ".join(args), done.stderr.strip()))
    return done.stdout


class Keyboard:
    """Key presses into the program's window. Before each one the window is
    given the input focus again, as a window manager keeps it on the window
    the user works in: other tests open windows on the same display."""

    def __init__(self, pid):
        def visible_window():
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                                  text=True, timeout=20)
            ids = done.stdout.split()
            return ids[0] if ids else None

        self.window = wait_for("the program's window on the display", visible_window, timeout=30)

    def _focus(self):
        xdotool("windowfocus", "--sync", self.window)

    def press(self, key):
        self._focus()
        xdotool("key", "--clearmodifiers", key)

    def type(self, text):
        self._focus()
        xdotool("type", "--delay", "20", text)

    def where(self):
        """For a failure message: which window has the X input focus."""
        done = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, timeout=20)
        return "X focus on %s, the program's window is %s" % (done.stdout.strip() or done.stderr.strip(),
                                                              self.window)
