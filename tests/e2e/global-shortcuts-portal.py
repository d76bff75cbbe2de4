#!/usr/bin/python3
"""A desktop portal for the tests that offers org.freedesktop.portal.GlobalShortcuts
as its published interface describes it: each method answers with the object path
of a Request whose Response signal (response code, results) follows; sessions live
at their session handle until closed; Activated is emitted for a bound shortcut.

Like a desktop, it keeps the shortcuts an application bound across its sessions, so
ListShortcuts in a new session lists them. The trigger it binds is the preferred
one, unless --trigger names the desktop's own choice or --keep-triggers keeps the
trigger a shortcut already has.

A second interface, io.github.kaviplex.TestPortal, lets the test press a shortcut
(Activate), close every session from the desktop's side (CloseSessions) and read
the calls made so far (Calls, JSON lines). Prints "ready" once its name is owned.

Debian's /usr/bin/python3 with python3-dbus and python3-gi.
"""
import argparse
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "io.github.kaviplex.TestPortal"
STEPS = ["CreateSession", "ListShortcuts", "BindShortcuts"]


def sender_element(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.closed = False

    @dbus.service.method(REQUEST)
    def Close(self):
        self.closed = True
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, portal, path, owner):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path
        self.owner = owner

    @dbus.service.method(SESSION)
    def Close(self):
        self.portal.record({"call": "Session.Close", "session": self.path})
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, PATH)
        self.bus = bus
        self.options = options
        self.sessions = {}
        self.kept = {}  # shortcut id -> its properties, as the desktop keeps them
        self.calls = []

    def record(self, entry):
        self.calls.append(entry)
        if self.options.log:
            with open(self.options.log, "a") as log:
                log.write(json.dumps(entry) + "\n")

    def offered(self):
        if self.options.version == 0:
            raise dbus.exceptions.DBusException(
                "No such interface " + SHORTCUTS, name="org.freedesktop.DBus.Error.UnknownMethod")

    def answer(self, method, sender, token, results):
        """Makes the Request object, and sends its Response once the call has returned its path."""
        self.offered()
        if method in self.options.fail:
            raise dbus.exceptions.DBusException("refused by the test", name="org.freedesktop.portal.Error.Failed")
        path = "%s/request/%s/%s" % (PATH, sender_element(sender), token or "t%d" % len(self.calls))
        request = Request(self.bus, path)
        code = 1 if method in self.options.cancel else 2 if method in self.options.end else 0

        def respond():
            if not request.closed:
                request.Response(dbus.UInt32(code), dbus.Dictionary(results() if code == 0 else {}, signature="sv"))
                request.remove_from_connection()
            return False

        GLib.timeout_add(self.options.delay, respond)
        return dbus.ObjectPath(path)

    def session_of(self, handle, sender):
        session = self.sessions.get(str(handle))
        if session is None or session.owner != sender:
            raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.portal.Error.NotFound")
        return session

    def listed(self, ids=None):
        return dbus.Array([dbus.Struct((i, dbus.Dictionary(p, signature="sv")), signature="sa{sv}")
                           for i, p in self.kept.items() if ids is None or i in ids], signature="(sa{sv})")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        token = str(options.get("session_handle_token", "s%d" % len(self.calls)))
        session = "%s/session/%s/%s" % (PATH, sender_element(sender), token)
        self.record({"call": "CreateSession", "options": {k: str(v) for k, v in options.items()}})

        def results():
            self.sessions[session] = Session(self, session, sender)
            # A string, as the interface's first version sent it.
            return {"session_handle": dbus.String(session)}

        return self.answer("CreateSession", sender, options.get("handle_token"), results)

    @dbus.service.method(SHORTCUTS, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session, options, sender=None):
        self.offered()
        self.session_of(session, sender)
        self.record({"call": "ListShortcuts", "session": str(session)})
        return self.answer("ListShortcuts", sender, options.get("handle_token"),
                           lambda: {"shortcuts": self.listed()})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.offered()
        self.session_of(session, sender)
        wanted = [(str(i), {k: str(v) for k, v in p.items()}) for i, p in shortcuts]
        self.record({"call": "BindShortcuts", "session": str(session), "shortcuts": wanted,
                     "parent_window": str(parent_window)})

        def results():
            if self.options.bind_nothing:
                return {"shortcuts": self.listed([])}
            for shortcut_id, properties in wanted:
                if self.options.keep_triggers and shortcut_id in self.kept:
                    continue
                trigger = self.options.trigger or properties.get("preferred_trigger", "")
                self.kept[shortcut_id] = {"description": properties.get("description", ""),
                                          "trigger_description": trigger}
            return {"shortcuts": self.listed([i for i, _ in wanted])}

        return self.answer("BindShortcuts", sender, options.get("handle_token"), results)

    @dbus.service.method(SHORTCUTS, in_signature="osa{sv}", out_signature="", sender_keyword="sender")
    def ConfigureShortcuts(self, session, parent_window, options, sender=None):
        self.offered()
        if self.options.version < 2:
            raise dbus.exceptions.DBusException("version 1", name="org.freedesktop.DBus.Error.UnknownMethod")
        self.session_of(session, sender)
        self.record({"call": "ConfigureShortcuts", "session": str(session)})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version" and self.options.version > 0:
            return dbus.UInt32(self.options.version)
        raise dbus.exceptions.DBusException("no property %s.%s" % (interface, name),
                                            name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == SHORTCUTS and self.options.version > 0:
            return {"version": dbus.UInt32(self.options.version)}
        return dbus.Dictionary({}, signature="sv")

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def Activate(self, token):
        """Presses every kept shortcut in every session; gives how many signals went out."""
        options = dbus.Dictionary({"activation_token": token} if token else {}, signature="sv")
        sent = 0
        for session in list(self.sessions):
            for shortcut_id in self.kept:
                self.Activated(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(int(time.monotonic() * 1000)),
                               options)
                sent += 1
        return sent

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        for path, session in list(self.sessions.items()):
            session.Closed(dbus.Dictionary({}, signature="sv"))
            session.remove_from_connection()
            del self.sessions[path]

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Calls(self):
        return "".join(json.dumps(call) + "\n" for call in self.calls)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", help="the bus to serve on; the session bus when not given")
    parser.add_argument("--version", type=int, default=2, help="the interface's version; 0: not offered")
    parser.add_argument("--fail", action="append", default=[], choices=STEPS, help="answer this call with an error")
    parser.add_argument("--cancel", action="append", default=[], choices=STEPS, help="respond 1 (cancelled)")
    parser.add_argument("--end", action="append", default=[], choices=STEPS, help="respond 2 (ended otherwise)")
    parser.add_argument("--bind-nothing", action="store_true", help="bind none of the shortcuts asked for")
    parser.add_argument("--keep-triggers", action="store_true", help="keep a trigger a shortcut already has")
    parser.add_argument("--trigger", help="the trigger description the desktop chooses itself")
    parser.add_argument("--delay", type=int, default=10, help="milliseconds before a Response")
    parser.add_argument("--log", help="append each call to this file as a JSON line")
    options = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address) if options.address else dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    Portal(bus, options)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    sys.exit(main())
