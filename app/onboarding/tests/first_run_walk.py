#!/usr/bin/python3
"""Drives the running application through its accessibility tree, as a screen-reader user
would: `type <text>` types into the focused field, `erase <n>` deletes n characters before
its end, `press <name>` presses the button of that
accessible name, `text <name>` prints the text of the field of that name, `toggle <name>`
toggles a switch, `shown <name>` waits for a control of that name, `missing <name>` says
whether none of that name is showing, `portal <log> <folder>` serves the desktop portal's folder chooser (recording
each request in <log> and answering with <folder>) until killed."""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_name() in ("tidewick-app", "Tidewick"):
            return child
    return None


def find(node, name, depth=0):
    """The first control of that name on screen, skipping whatever is not showing."""
    if node is None or depth > 40:
        return None
    try:
        showing = depth == 0 or node.get_state_set().contains(Atspi.StateType.SHOWING)
        if not showing:
            return None
        if depth > 0 and node.get_name() == name:
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), name, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


def wait_for(name, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        found = find(application(), name)
        if found is not None:
            return found
        time.sleep(0.2)
    sys.exit(f"no control named {name!r}")


def act(node, wanted):
    for i in range(Atspi.Action.get_n_actions(node)):
        if Atspi.Action.get_action_name(node, i) in wanted:
            Atspi.Action.do_action(node, i)
            return
    sys.exit(f"{node.get_name()!r} offers none of {wanted}")


def serve_portal(log, folder):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    class Portal(dbus.service.Object):
        @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}",
                             out_signature="o", sender_keyword="sender")
        def OpenFile(self, parent, title, options, sender):
            with open(log, "a") as out:
                out.write(f"{title}|directory={bool(options.get('directory', False))}\n")
            token = str(options.get("handle_token", "t"))
            path = ("/org/freedesktop/portal/desktop/request/" +
                    sender[1:].replace(".", "_") + "/" + token)
            uris = dbus.Array([folder], signature="s")

            def answer():
                message = dbus.lowlevel.SignalMessage(path, "org.freedesktop.portal.Request",
                                                      "Response")
                message.append(dbus.UInt32(0), dbus.Dictionary({"uris": uris}, signature="sv"))
                bus.send_message(message)
                return False
            GLib.timeout_add(100, answer)
            return dbus.ObjectPath(path)

    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    Portal(bus, "/org/freedesktop/portal/desktop")
    print("portal ready", flush=True)
    GLib.MainLoop().run()
    del name


def main():
    command, argument = sys.argv[1], sys.argv[2]
    if command == "portal":
        serve_portal(argument, sys.argv[3])
    elif command == "type":
        # One key per character: its keysym is its code for ASCII.
        for character in argument:
            Atspi.generate_keyboard_event(ord(character), None, Atspi.KeySynthType.SYM)
    elif command == "erase":  # <count> backspaces after moving to the end
        Atspi.generate_keyboard_event(0xff57, None, Atspi.KeySynthType.SYM)
        for _ in range(int(argument)):
            Atspi.generate_keyboard_event(0xff08, None, Atspi.KeySynthType.SYM)
    elif command == "press":
        act(wait_for(argument), ("Press", "press", "click"))
    elif command == "toggle":
        act(wait_for(argument), ("Toggle", "toggle", "Press", "press", "click"))
    elif command == "settext":  # settext <name> <text>: replaces the field's text
        field = wait_for(argument)
        if not Atspi.EditableText.set_text_contents(field, sys.argv[3]):
            sys.exit(f"{argument!r} refused the text")
    elif command == "shown":
        wait_for(argument)
    elif command == "missing":
        if find(application(), argument) is not None:
            sys.exit(f"{argument!r} is showing")
    elif command == "text":
        field = wait_for(argument)
        print(Atspi.Text.get_text(field, 0, Atspi.Text.get_character_count(field)))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
