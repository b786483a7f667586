# The Python Quick Share phone for the desktop tests: the application's Quick Share port as
# avahi-daemon announces it, and the phone started against it.
import json
import os
import subprocess

PHONE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                     "kit", "quickshare", "tests", "qs_phone.py"))


def port():
    """The application's Quick Share port from avahi's listing, or None while it is not there."""
    listing = subprocess.run(["avahi-browse", "-rpt", "_FC9F5ED42C8A._tcp"], capture_output=True,
                             text=True, timeout=60).stdout
    for line in listing.splitlines():
        fields = line.split(";")
        if fields[0] == "=" and len(fields) > 8:
            return int(fields[8])
    return None


def send(config, log):
    """The phone offering what `config` names (qs_phone.py's "send"); its reports go to `log`."""
    return subprocess.Popen(["/usr/bin/python3", PHONE, "send", json.dumps(config)],
                            stdout=open(log, "w"), stderr=subprocess.STDOUT)
