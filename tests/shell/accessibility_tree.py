"""The dialog's tree as assistive technology reads it over AT-SPI: every control's role, name
and state in the main window, the help window and a Compare Methods window.

Run by accessibility_tree_test.bash with the dialog already started on a private display and
accessibility bus; argv[1] is a small source file the dialog was started with."""
import subprocess
import sys
import time

import pyatspi


def wait_for(find, what, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        try:
            found = find()
        except Exception:  # an object went away while the tree was read: read it again
            found = None
        if found is not None:
            return found
        time.sleep(0.1)
    sys.exit(f"not found within {seconds} s: {what}")


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Zorvak":
            return app
    return None


def window(app, title):
    for child in app:
        if child is not None and child.name == title:
            return child
    return None


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def walk(node):
    yield node
    try:
        children = [child for child in node if child is not None]
    except Exception:  # a row of a table being refilled
        children = []
    for child in children:
        yield from walk(child)


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def settled(read, tries=25):
    """What read() gives once it reads the tree whole: an object that goes away while the tree
    is read (a window that is still filling in its results) makes it read the tree again."""
    for _ in range(tries):
        try:
            return read()
        except Exception:
            time.sleep(0.2)
    return read()


def no_focusable_labels(top, where):
    labels = settled(lambda: [(node.name, states(node)) for node in walk(top)
                              if node.getRoleName() == "label"])
    for name, label_states in labels:
        check("focusable" not in label_states, f"{where}: the label {name!r} is focusable")


app = wait_for(application, "the application Zorvak on the accessibility bus")
main = wait_for(lambda: window(app, "Zorvak"), "the main window")
check(main.getRoleName() == "dialog", f"main window role {main.getRoleName()}")

# The main window's controls in order: role, name, and states they must and must not have
# (the dialog at rest, with a source given and LZSS chosen).
expected = [
    ("panel", "Files", set(), set()),
    ("label", "Source File:", set(), {"focusable"}),
    ("text", "Source file", {"editable", "focusable", "enabled"}, set()),
    ("push button", "Browse for the source file", {"focusable", "enabled"}, set()),
    ("label", "Dest. File:", set(), {"focusable"}),
    ("text", "Destination file", {"editable", "focusable", "enabled"}, set()),
    ("push button", "Browse for the destination file", {"focusable", "enabled"}, set()),
    ("panel", "Algorithm", set(), set()),
    ("label", "Method:", set(), {"focusable"}),
    ("combo box", "Method", {"focusable", "enabled"}, set()),
    ("label", "Password:", set(), {"focusable"}),
    ("password text", "Password", {"editable"}, {"enabled"}),
    ("push button", "Load the password from a file", set(), {"enabled"}),
    ("panel", "Coding", set(), set()),
    ("label", "Status:", set(), {"focusable"}),
    ("label", "Status: Idle", {"read only"}, {"focusable"}),
    ("label", "Read:", set(), {"focusable"}),
    ("label", "Read: 0", {"read only"}, {"focusable"}),
    ("label", "Written:", set(), {"focusable"}),
    ("label", "Written: 0", {"read only"}, {"focusable"}),
    ("push button", "Close", {"focusable", "enabled"}, set()),
    ("push button", "Encode", {"focusable"}, set()),
    ("push button", "Decode", {"focusable"}, set()),
    ("push button", "Help", {"focusable", "enabled"}, set()),
    ("progress bar", "Progress", set(), {"focusable"}),
    ("label", "Ratio:", set(), {"focusable"}),
    ("label", "Ratio: 0%", {"read only"}, {"focusable"}),
]
controls = [child for child in main if child is not None]
check(len(controls) == len(expected), f"{len(controls)} controls, not {len(expected)}")
for node, (role, name, present, absent) in zip(controls, expected):
    where = f"main window, {name!r}"
    check(node.getRoleName() == role, f"{where}: role {node.getRoleName()!r}, not {role!r}")
    check(node.name == name, f"{where}: named {node.name!r}")
    have = states(node)
    check(present <= have, f"{where}: lacks {sorted(present - have)}")
    check(not (absent & have), f"{where}: has {sorted(absent & have)}")
    if role != "panel" and not name.endswith(":"):
        check(node.description != "", f"{where}: no description")
by_name = {node.name: node for node in controls}
check("saving any changes" not in by_name["Close"].description,
      f"Close is described as {by_name['Close'].description!r}")
no_focusable_labels(main, "main window")


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    sys.exit(f"{node.name!r} has no press action")


# The help window: a document, its text readable.
press(by_name["Help"])
help_window = wait_for(lambda: window(app, "Zorvak Help"), "the help window")
check(help_window.getRoleName() == "document frame",
      f"help window role {help_window.getRoleName()!r}")
text = help_window.queryText()
check("Encode" in text.getText(0, min(text.characterCount, 20000)), "the help's text is not readable")

# A Compare Methods window (Ctrl+M in the main window), once its run has ended.
subprocess.run(["xdotool", "search", "--name", "^Zorvak$", "windowfocus", "--sync", "key", "ctrl+m"],
               check=True)
compare = wait_for(lambda: next((w for w in app if w is not None and
                                 w.name.endswith(" - Compare Methods")), None),
                   "the Compare Methods window")
check(compare.getRoleName() == "frame", f"compare window role {compare.getRoleName()!r}")
rerun = wait_for(lambda: next((n for n in walk(compare) if n.getRoleName() == "push button"
                               and n.name == "Run Again"), None),
                 "the comparison's end", seconds=60)
check(rerun.description == "Compares the methods again.",
      f"Run Again is described as {rerun.description!r}")
roles = {}
for node in walk(compare):
    roles.setdefault(node.getRoleName(), []).append(node.name)
check("Methods compared" in roles.get("table", []), f"no table named Methods compared: {roles.get('table')}")
check(any(name.startswith("Charts of") for name in roles.get("image", [])),
      f"no picture of the charts: {roles.get('image')}")
no_focusable_labels(compare, "compare window")

# An Identify Method window (Ctrl+I in the main window), once its run has ended.
subprocess.run(["xdotool", "search", "--name", "^Zorvak$", "windowfocus", "--sync", "key", "ctrl+i"],
               check=True)
identify = wait_for(lambda: next((w for w in app if w is not None and
                                  w.name.endswith(" - Identify Method")), None),
                    "the Identify Method window")
check(identify.getRoleName() == "frame", f"identify window role {identify.getRoleName()!r}")
use = wait_for(lambda: next((n for n in walk(identify) if n.getRoleName() == "push button"
                             and n.name == "Use This Method"), None), "the Use This Method button")
check(use.description.startswith("Selects the chosen row's method"),
      f"Use This Method is described as {use.description!r}")
check(settled(lambda: any(n.getRoleName() == "table" and n.name == "Methods that decode the file"
                          for n in walk(identify))), "no table named Methods that decode the file")
no_focusable_labels(identify, "identify window")

if failures:
    print("\n".join(f for f in failures if f))
    sys.exit(1)
print("the accessibility tree is as expected")
