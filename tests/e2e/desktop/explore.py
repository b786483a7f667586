import os, subprocess, sys, time
sys.path.insert(0, os.path.dirname(__file__))
import atspi
work = os.environ["WORK"]
home = os.path.join(work, "home"); os.makedirs(home, exist_ok=True)
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
           XDG_RUNTIME_DIR=work + "/runtime", ASAN_OPTIONS="detect_leaks=0")
os.makedirs(work + "/runtime", mode=0o700, exist_ok=True)
log = open(os.environ["OUTPUT_DIR"] + "/app.log", "w")
app = subprocess.Popen([os.environ["TIDEWICK_APP"]], env=env, stdout=log, stderr=subprocess.STDOUT)
atspi.wait_until("app", lambda: atspi.frames())
time.sleep(float(sys.argv[1]) if len(sys.argv) > 1 else 10)
print(atspi.dump())
app.terminate(); app.wait()
