#!/usr/bin/python3
"""The desktop's side of the session bus in the end-to-end tests: a StatusNotifierWatcher of our own (the
registry a tray host keeps of the tray icons) and a client that asks the bus what a test wants to know.

One JSON request per line on standard input, one JSON answer per line on standard output:
    {"id": 1, "op": "items"}  ->  {"id": 1, "ok": [...]}   or   {"id": 1, "error": "text"}

Operations:
    watcher_start, watcher_stop   own or give up org.kde.StatusNotifierWatcher
    items                         the items registered now: [{service, sender, pid}]
    registrations                 every RegisterStatusNotifierItem so far, in order: [{service, sender, pid}]
    owner {name}                  the unique name owning a name, or null
    pid {name}                    the process id of the name's owner, or null
    names {prefix}                the well-known names on the bus that begin with the prefix
    signals {member}              the signals of that name received so far: [{sender, path}]
    get {dest, path, interface, property}
    call {dest, path, interface, method, signature, args}   the reply, unpacked; args as JSON, where
                                  {"variant": TYPE, "value": V} stands for a value of type "v"
    prompter_start                own org.gnome.keyring.SystemPrompter as a user who declines every
                                  unlock dialog of the keyring
    prompts                       the dialogs the keyring began so far
    keyring_lock, keyring_unlock  lock the keyring's default collection (never asks), or unlock it with
                                  the password that scripts/lib/keyring-on-bus gave it
Everything runs on one GLib main loop; the watcher and the prompter answer between requests.
"""
import json
import os
import sys

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""
PROMPTER_NAME = "org.gnome.keyring.SystemPrompter"
PROMPTER_PATH = "/org/gnome/keyring/Prompter"
PROMPTER_XML = """<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/><arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/><arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>"""
SECRETS = "org.freedesktop.secrets"
SECRETS_PATH = "/org/freedesktop/secrets"
# The signals a test may count, from any sender.
WATCHED_SIGNALS = ("NewToolTip", "NewIcon", "NewStatus")


def boxed(value):
    """A JSON argument with {"variant": TYPE, "value": V} turned into the boxed GLib value it stands for."""
    if isinstance(value, dict) and set(value) == {"variant", "value"}:
        return GLib.Variant(value["variant"], boxed(value["value"]))
    if isinstance(value, list):
        return [boxed(item) for item in value]
    return value


class DesktopBus:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.items = []  # {service, sender, pid}, the registered ones
        self.registrations = []  # every registration, also of items gone since
        self.signals = {member: [] for member in WATCHED_SIGNALS}
        self.object_id = 0
        self.own_id = 0
        self.prompter_id = 0
        self.prompts = 0
        self.bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                  "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                                  self.on_name_owner_changed)
        for member in WATCHED_SIGNALS:
            self.bus.signal_subscribe(None, None, member, None, None, Gio.DBusSignalFlags.NONE,
                                      self.on_signal)

    # The watcher.

    def watcher_start(self):
        if self.own_id:
            return True
        self.object_id = self.bus.register_object(WATCHER_PATH, self.node.interfaces[0], self.on_method,
                                                  self.on_get_property, None)
        reply = self.bus_call("RequestName", GLib.Variant("(su)", (WATCHER_NAME, 4)))
        if reply[0] != 1:
            raise RuntimeError("the watcher's name is taken")
        self.own_id = 1
        return True

    def watcher_stop(self):
        if not self.own_id:
            return True
        self.bus_call("ReleaseName", GLib.Variant("(s)", (WATCHER_NAME,)))
        self.bus.unregister_object(self.object_id)
        self.own_id = self.object_id = 0
        self.items = []
        return True

    def on_method(self, _connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            # The protocol allows an object path instead of a name: the item is then the sender's.
            name = sender if service.startswith("/") else service
            item = {"service": name, "sender": sender, "pid": self.pid_of(sender)}
            self.registrations.append(item)
            if all(existing["service"] != name for existing in self.items):
                self.items.append(item)
                self.bus.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                     GLib.Variant("(s)", (name,)))
        invocation.return_value(None)

    def on_get_property(self, _connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [item["service"] for item in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_name_owner_changed(self, _connection, _sender, _path, _interface, _signal, parameters):
        name, _old, new = parameters.unpack()
        if new:
            return
        gone = [item for item in self.items if name in (item["service"], item["sender"])]
        for item in gone:
            self.items.remove(item)
            if self.own_id:
                self.bus.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemUnregistered",
                                     GLib.Variant("(s)", (item["service"],)))

    def on_signal(self, _connection, sender, path, _interface, member, _parameters):
        self.signals[member].append({"sender": sender, "path": path})

    # The keyring's prompter, and the keyring's lock.

    def prompter_start(self):
        if self.prompter_id:
            return True
        node = Gio.DBusNodeInfo.new_for_xml(PROMPTER_XML)
        self.prompter_id = self.bus.register_object(PROMPTER_PATH, node.interfaces[0], self.on_prompter_call,
                                                    None, None)
        reply = self.bus_call("RequestName", GLib.Variant("(su)", (PROMPTER_NAME, 4)))
        if reply[0] != 1:
            raise RuntimeError("the prompter's name is taken")
        return True

    def on_prompter_call(self, _connection, _sender, _path, _interface, method, _parameters, invocation):
        # Refusing to prompt is what the keyring sees of a dialog the user dismissed.
        if method == "BeginPrompting":
            self.prompts += 1
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "the test declines every prompt")

    def default_collection(self):
        return self.call(SECRETS, SECRETS_PATH, "org.freedesktop.Secret.Service", "ReadAlias", "(s)",
                         ["default"])[0]

    def keyring_lock(self):
        return self.call(SECRETS, SECRETS_PATH, "org.freedesktop.Secret.Service", "Lock", "(ao)",
                         [[self.default_collection()]])

    def keyring_unlock(self):
        # gnome-keyring's own interface for a password given without a dialog, in a plain session.
        _, session = self.call(SECRETS, SECRETS_PATH, "org.freedesktop.Secret.Service", "OpenSession", "(sv)",
                               ["plain", {"variant": "s", "value": ""}])
        password = os.environ["MB_TEST_KEYRING_PASSWORD"].encode()
        self.bus.call_sync(SECRETS, SECRETS_PATH, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                           "UnlockWithMasterPassword",
                           GLib.Variant("(o(oayays))", (self.default_collection(),
                                                        (session, b"", password, "text/plain"))),
                           None, Gio.DBusCallFlags.NONE, 10000, None)
        return True

    # The client.

    def bus_call(self, method, parameters):
        return self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  method, parameters, None, Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def owner(self, name):
        try:
            return self.bus_call("GetNameOwner", GLib.Variant("(s)", (name,)))[0]
        except GLib.Error:
            return None

    def pid_of(self, name):
        try:
            return self.bus_call("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)))[0]
        except GLib.Error:
            return None

    def names(self, prefix):
        return sorted(n for n in self.bus_call("ListNames", None)[0] if n.startswith(prefix))

    def get(self, dest, path, interface, prop):
        reply = self.bus.call_sync(dest, path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (interface, prop)), None, Gio.DBusCallFlags.NONE,
                                   10000, None)
        return reply.unpack()[0]

    def call(self, dest, path, interface, method, signature=None, args=None):
        parameters = GLib.Variant(signature, tuple(boxed(arg) for arg in args or [])) if signature else None
        reply = self.bus.call_sync(dest, path, interface, method, parameters, None, Gio.DBusCallFlags.NONE,
                                   10000, None)
        return reply.unpack() if reply is not None else None

    def handle(self, request):
        op = request["op"]
        if op == "watcher_start":
            return self.watcher_start()
        if op == "watcher_stop":
            return self.watcher_stop()
        if op == "items":
            return self.items
        if op == "registrations":
            return self.registrations
        if op == "owner":
            return self.owner(request["name"])
        if op == "pid":
            return self.pid_of(request["name"])
        if op == "names":
            return self.names(request["prefix"])
        if op == "signals":
            return self.signals[request["member"]]
        if op == "get":
            return self.get(request["dest"], request["path"], request["interface"], request["property"])
        if op == "call":
            return self.call(request["dest"], request["path"], request["interface"], request["method"],
                             request.get("signature"), request.get("args"))
        if op == "prompter_start":
            return self.prompter_start()
        if op == "prompts":
            return self.prompts
        if op == "keyring_lock":
            return self.keyring_lock()
        if op == "keyring_unlock":
            return self.keyring_unlock()
        raise ValueError(f"no operation {op}")


def main():
    desktop = DesktopBus()
    if "--watcher" in sys.argv[1:]:
        desktop.watcher_start()
    loop = GLib.MainLoop()
    pending = b""

    def on_input(fd, condition):
        nonlocal pending
        chunk = os.read(fd, 65536) if condition & GLib.IO_IN else b""
        if not chunk:
            loop.quit()
            return False
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if not line.strip():
                continue
            request = json.loads(line)
            try:
                answer = {"id": request.get("id"), "ok": desktop.handle(request)}
            except Exception as e:  # every failure goes back to the test as its text
                answer = {"id": request.get("id"), "error": f"{type(e).__name__}: {e}"}
            sys.stdout.write(json.dumps(answer, default=list) + "\n")
            sys.stdout.flush()
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    # Ready: the watcher (if asked for) is on the bus.
    sys.stdout.write(json.dumps({"id": 0, "ok": "ready"}) + "\n")
    sys.stdout.flush()
    loop.run()


if __name__ == "__main__":
    main()
