"""Debian's Firefox ESR, headless, driven through its own Marionette port (Debian
has no geckodriver), with the few calls of Selenium's WebDriver that the page
test makes: get, execute_script, find_element and an element's send_keys,
click, clear, get_property, get_attribute and text.

The protocol: each message is `LENGTH:JSON`; the server first says hello,
then answers each command `[0, id, name, params]` with `[1, id, error, result]`.

What the page wrote to its console and what it asked for are seen by
Firefox's own privileged code (Marionette's chrome context in the parent
process, and a process script in every content process), not from inside the
page, so that nothing the page does, before a test looks or to the test's
own scripts, can hide them:
- errors: Firefox's console service in the parent, which gets every uncaught
  exception, unhandled rejection, CSP violation and other error that a
  page's process reports; and the console API (console.error and failed
  console.assert), which each content process keeps to itself, forwarded by
  the process script.
- requests: the observer topics for every HTTP(S) channel opened
  (`http-on-opening-request`) and every file: channel (`file-channel-opened`),
  watched in the parent and in every content process, and kept when they
  load into the tab or were started by a page rather than by Firefox itself.
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # WebDriver's element reference key

# A fresh profile's preferences: Marionette on a port of Firefox's choosing
# (written to MarionetteActivePort in the profile), and nothing of Firefox's
# own that reaches for the network or waits on it. Marionette's own list of
# "recommended" preferences is off: it changes how file: pages may load each
# other, and the page is to be seen as a person's Firefox shows it.
PREFERENCES = {
    "marionette.port": 0,
    "remote.prefs.recommended": False,
    "app.normandy.enabled": False,
    "app.normandy.api_url": "",
    "app.shield.optoutstudies.enabled": False,
    "app.update.auto": False,
    "app.update.disabledForTesting": True,
    "browser.aboutwelcome.enabled": False,
    "browser.backup.enabled": False,
    "browser.discovery.enabled": False,
    "browser.ml.enable": False,
    "browser.newtabpage.enabled": False,
    "browser.newtabpage.activity-stream.feeds.system.topstories": False,
    "browser.newtabpage.activity-stream.testing.shouldInitializeFeeds": False,
    "browser.pagethumbnails.capturing_disabled": True,
    "browser.ping-centre.telemetry": False,
    "browser.region.network.url": "",
    "browser.region.update.enabled": False,
    "browser.safebrowsing.blockedURIs.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.update.enabled": False,
    "browser.search.update": False,
    "browser.sessionstore.resume_from_crash": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.tabs.warnOnClose": False,
    "browser.topsites.contile.enabled": False,
    "browser.translations.enable": False,
    "browser.urlbar.merino.endpointURL": "",
    "browser.urlbar.suggest.searches": False,
    "datareporting.healthreport.uploadEnabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.policy.dataSubmissionPolicyBypassNotification": True,
    "datareporting.usage.uploadEnabled": False,
    "dom.push.connection.enabled": False,
    "extensions.blocklist.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.getAddons.discovery.api_url": "data:, ",
    "extensions.systemAddon.update.enabled": False,
    "extensions.update.enabled": False,
    "geo.provider.network.url": "",
    "identity.fxaccounts.enabled": False,
    "media.gmp-manager.updateEnabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.dns.disablePrefetch": True,
    "network.http.speculative-parallel-limit": 0,
    "network.prefetch-next": False,
    "security.remote_settings.intermediates.enabled": False,
    "services.settings.server": "data:,#remote-settings-dummy/v1",
    "signon.rememberSignons": False,
    "startup.homepage_welcome_url": "about:blank",
    "toolkit.startup.max_resumed_crashes": -1,
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.server": "data:,",
    "toolkit.telemetry.unified": False,
}

# Run in every content process, those started later included: what the
# parent does not see of a page there. Each call of console.error (or failed
# console.assert) by a page, and each file: or HTTP(S) channel that the
# process opens itself for a page (where a channel is opened, in the parent
# or in the page's process, depends on Firefox's process settings; the
# parent's watchers below see those it opens). (The parent's own process,
# which shows no pages, refuses a data: script and says so on the console,
# as chrome: not counted.)
CONTENT_WATCH = """
Cc["@mozilla.org/consoleAPI-storage;1"].getService(Ci.nsIConsoleAPIStorage).addLogEventListener(m => {
  if ((m.level === "error" || m.level === "assert") && !m.chromeContext)
    sendAsyncMessage("gauge-test:console-error",
                     (m.filename || "") + ": " + m.arguments.map(a => { try { return String(a); } catch { return "?"; } }).join(" "));
}, Services.scriptSecurityManager.getSystemPrincipal());
const requests = { observe(subject) {
  const channel = subject.QueryInterface(Ci.nsIChannel), info = channel.loadInfo;
  if (info.browsingContextID || info.workerAssociatedBrowsingContextID || !info.triggeringPrincipal?.isSystemPrincipal)
    sendAsyncMessage("gauge-test:request", channel.URI.spec);
}};
Services.obs.addObserver(requests, "http-on-opening-request");
Services.obs.addObserver(requests, "file-channel-opened");
"""

# Run once in the parent: the watchers, their findings kept on the chrome window.
WATCH = """
const seen = window.gaugeTest = { errors: [], requests: [] };
const tab = gBrowser.selectedBrowser;
Services.console.registerListener({ observe(message) {
  if (!(message instanceof Ci.nsIScriptError) || message.isFromChromeContext) return;
  if (message.flags & (Ci.nsIScriptError.warningFlag | Ci.nsIScriptError.infoFlag)) return;
  seen.errors.push(message.sourceName + ": " + message.errorMessage);
}});
Services.ppmm.addMessageListener("gauge-test:console-error", m => seen.errors.push(m.data));
Services.ppmm.addMessageListener("gauge-test:request", m => seen.requests.push(m.data));
Services.ppmm.loadProcessScript("data:," + encodeURIComponent(arguments[0]), true);
const requests = { observe(subject) {
  const channel = subject.QueryInterface(Ci.nsIChannel), info = channel.loadInfo;
  const context = BrowsingContext.get(info.browsingContextID || info.workerAssociatedBrowsingContextID);
  if (context?.top?.browserId === tab.browserId || !info.triggeringPrincipal?.isSystemPrincipal)
    seen.requests.push(channel.URI.spec);
}};
Services.obs.addObserver(requests, "http-on-opening-request");
Services.obs.addObserver(requests, "file-channel-opened");
"""


class MarionetteError(Exception):
    pass


class CannotStart(MarionetteError):
    """Firefox is not installed, or ends by itself before it listens."""


def _die_with_parent():
    """In the child before exec: killed if the test process dies first."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Element:
    def __init__(self, browser, uuid):
        self.browser, self.uuid = browser, uuid

    def _call(self, command, /, **params):
        return self.browser.command(command, id=self.uuid, **params)

    def send_keys(self, *keys):
        self._call("WebDriver:ElementSendKeys", text="".join(keys))

    def click(self):
        self._call("WebDriver:ElementClick")

    def clear(self):
        self._call("WebDriver:ElementClear")

    def get_property(self, name):
        return self._call("WebDriver:GetElementProperty", name=name)["value"]

    def get_attribute(self, name):
        return self._call("WebDriver:GetElementAttribute", name=name)["value"]

    @property
    def text(self):
        return self._call("WebDriver:GetElementText")["value"]


class Firefox:
    name = "Firefox"
    cannot_start = CannotStart

    def __init__(self, binary=None, width=1000, height=1200, timeout=300):
        """Starts `binary`: by default $FIREFOX, else Debian's firefox-esr.
        `timeout` guards against a hang (for the start and each command), far
        beyond what a loaded machine needs; it measures nothing."""
        binary = binary or os.environ.get("FIREFOX") or "firefox-esr"
        self.process = self.sock = None
        self.profile = tempfile.mkdtemp(prefix="gauge-firefox-")
        self.log = os.path.join(self.profile, "firefox.log")
        try:
            self._start(binary, width, height, timeout)
        except BaseException:
            self.quit()
            raise

    def _start(self, binary, width, height, timeout):
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in PREFERENCES.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        env = dict(os.environ, MOZ_HEADLESS="1", MOZ_HEADLESS_WIDTH=str(width),
                   MOZ_HEADLESS_HEIGHT=str(height), MOZ_CRASHREPORTER_DISABLE="1",
                   # Firefox's own switch for test runs: no connection beyond this
                   # machine, and remote settings take the server named above.
                   MOZ_DISABLE_NONLOCAL_CONNECTIONS="1")
        with open(self.log, "wb") as log:
            # A process group of its own, so that quitting ends every process it
            # started; system access, for the chrome context.
            try:
                self.process = subprocess.Popen(
                    [binary, "--marionette", "--headless", "--no-remote", "-remote-allow-system-access",
                     "-profile", self.profile, "about:blank"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env,
                    start_new_session=True, preexec_fn=_die_with_parent)
            except OSError as err:
                raise CannotStart(f"{binary}: {err.strerror}") from err
        port_file = os.path.join(self.profile, "MarionetteActivePort")
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise CannotStart(f"{binary} exited with {self.process.returncode}: {self.log_tail()}")
            if time.monotonic() > deadline:
                raise MarionetteError(f"no Marionette port within {timeout} s: {self.log_tail()}")
            try:
                with open(port_file) as f:
                    port = int(f.read())
                break
            except (OSError, ValueError):
                time.sleep(0.05)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer, self.last_id = b"", 0
        hello = self._receive()
        if hello.get("marionetteProtocol") != 3:
            raise MarionetteError(f"unexpected hello {hello}")
        self.command("WebDriver:NewSession",
                     capabilities={"alwaysMatch": {"timeouts": {"pageLoad": timeout * 1000, "script": timeout * 1000}}})
        self.command("WebDriver:SetWindowRect", width=width, height=height)
        self.in_chrome(WATCH, CONTENT_WATCH)

    def log_tail(self):
        try:
            with open(self.log, "rb") as f:
                return f.read()[-600:].decode("utf-8", "replace").strip() or "(no output)"
        except OSError:
            return "(no log)"

    def _receive(self):
        while b":" not in self.buffer:
            self._read()
        length, _, rest = self.buffer.partition(b":")
        length = int(length)
        self.buffer = rest
        while len(self.buffer) < length:
            self._read()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return json.loads(body)

    def _read(self):
        data = self.sock.recv(1 << 16)
        if not data:
            raise MarionetteError(f"Firefox closed the connection: {self.log_tail()}")
        self.buffer += data

    def command(self, command, /, **params):
        self.last_id += 1
        body = json.dumps([0, self.last_id, command, params]).encode()
        self.sock.sendall(b"%d:%s" % (len(body), body))
        while True:
            kind, msg_id, error, result = self._receive()
            if kind == 1 and msg_id == self.last_id:
                break
        if error:
            raise MarionetteError(f"{command}: {error.get('error')}: {error.get('message')}")
        return result

    # The calls of Selenium's WebDriver that the test makes.
    def get(self, url):
        self.command("WebDriver:Navigate", url=url)

    def execute_script(self, script, *args):
        return self.command("WebDriver:ExecuteScript", script=script, args=list(args))["value"]

    def find_element(self, by, value):
        if by == "id":  # as Selenium does
            by, value = "css selector", f'[id="{value}"]'
        return Element(self, self.command("WebDriver:FindElement", using=by, value=value)["value"][ELEMENT])

    # Firefox's own: its parent process, for what no page can see.
    def in_chrome(self, script, *args):
        self.command("Marionette:SetContext", value="chrome")
        try:
            return self.execute_script(script, *args)
        finally:
            self.command("Marionette:SetContext", value="content")

    def take_findings(self):
        """Console errors and requested URLs since the last call. A script in
        the page first: its answer comes back after whatever the page's
        process had reported before it."""
        self.execute_script("return 0")
        return self.in_chrome("""
            const seen = window.gaugeTest, found = [seen.errors.splice(0), seen.requests.splice(0)];
            return found;""")

    def set_device_scale(self, scale):
        """Device pixels per CSS pixel, or None for the screen's own: Firefox's
        own preference for it, which applies at once."""
        if scale:
            self.in_chrome('Services.prefs.setStringPref("layout.css.devPixelsPerPx", String(arguments[0]))', scale)
        else:
            self.in_chrome('Services.prefs.clearUserPref("layout.css.devPixelsPerPx")')

    def quit(self):
        """Ends Firefox and every process it started, and removes the profile;
        safe to call more than once and after any failure."""
        if self.sock is not None:
            try:
                self.sock.settimeout(5)
                self.command("Marionette:Quit")
            except (OSError, MarionetteError, ValueError):
                pass
            self.sock.close()
            self.sock = None
        if self.process is not None:
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(self.process.pid, signal.SIGKILL)  # whatever is left of its group
            except ProcessLookupError:
                pass
            self.process.wait()
            self.process = None
        shutil.rmtree(self.profile, ignore_errors=True)
